"""A made-up device database as the kernel and udev lay it out, for the programs' QAVEL_TEST_ROOT:
ROOT/sys (class/tty links into devices/, the USB device's attributes, driver and subsystem
links, as Debian 12's kernel shows them) and ROOT/dev (the nodes, and udev's serial/by-id and
serial/by-path links). The devices: two FTDI FT232R adapters, a CP2102, a CH340 (no serial
number, no manufacturer string), an Arduino on cdc_acm, a built-in 16550A on ttyS0, a
placeholder ttyS1 with no UART, a UART on the platform bus (ttyAMA0), and the virtual ttys that
have no device behind them.

    fake_sysfs.py ROOT [NAME=TARGET ...]

makes the tree; each NAME=TARGET makes ROOT/dev/NAME a link to TARGET (a pty, so that an open
really happens), the other nodes are empty files. The C++ tests run it so; Python tests import
make_tree.
"""

import os
import sys

PCI = "pci0000:00/0000:00:14.0"
HUB = PCI + "/usb1"

# (name, USB port on the root hub, vendor, product id, manufacturer, product, serial, driver,
#  usb-serial (ttyUSB) or cdc_acm (ttyACM), by-id name)
USB_DEVICES = [
    ("ttyUSB0", "1", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", "ftdi_sio",
     "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"),
    ("ttyUSB1", "2", "10c4", "ea60", "Silicon Labs", "CP2102 USB to UART Bridge Controller",
     "0001", "cp210x", "usb-Silicon_Labs_CP2102_USB_to_UART_Bridge_Controller_0001-if00-port0"),
    ("ttyUSB2", "3", "1a86", "7523", None, "USB Serial", None, "ch341",
     "usb-1a86_USB_Serial-if00-port0"),
    ("ttyUSB3", "5", "0403", "6001", "FTDI", "FT232R USB UART", "AB0LX3QZ", "ftdi_sio",
     "usb-FTDI_FT232R_USB_UART_AB0LX3QZ-if00-port0"),
    ("ttyACM0", "4", "2341", "0043", "Arduino (www.arduino.cc)", None, "75335313437351E0D1A1",
     "cdc_acm", "usb-Arduino__www.arduino.cc__0043_75335313437351E0D1A1-if00"),
]
NODES = ["ttyS0", "ttyS1", "ttyAMA0"] + [d[0] for d in USB_DEVICES]


def _write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text + "\n")


def _link(path, target):
    """A relative link at path to target (both under the same root), as sysfs makes them."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    os.symlink(os.path.relpath(target, os.path.dirname(path)), path)


def _tty(root, folder, name, major, minor):
    """The tty's own folder below folder, its class link and its device link."""
    sys_dir = os.path.join(root, "sys")
    tty = os.path.join(folder, "tty", name)
    _write(os.path.join(tty, "dev"), "%d:%d" % (major, minor))
    _write(os.path.join(tty, "uevent"), "MAJOR=%d\nMINOR=%d\nDEVNAME=%s" % (major, minor, name))
    _link(os.path.join(tty, "subsystem"), os.path.join(sys_dir, "class", "tty"))
    _link(os.path.join(tty, "device"), folder)
    _link(os.path.join(sys_dir, "class", "tty", name), tty)
    return tty


def _bus_links(root, folder, bus, driver):
    sys_dir = os.path.join(root, "sys")
    bus_dir = os.path.join(sys_dir, "bus", bus)
    os.makedirs(os.path.join(bus_dir, "drivers", driver), exist_ok=True)
    _link(os.path.join(folder, "subsystem"), bus_dir)
    _link(os.path.join(folder, "driver"), os.path.join(bus_dir, "drivers", driver))


def make_tree(root, nodes=None):
    """Makes the tree under root; nodes maps a node's name to what ROOT/dev/NAME links to."""
    nodes = nodes or {}
    sys_dir = os.path.join(root, "sys")
    devices = os.path.join(sys_dir, "devices")
    os.makedirs(os.path.join(sys_dir, "class", "tty"), exist_ok=True)

    hub = os.path.join(devices, HUB)
    for name, value in (("idVendor", "1d6b"), ("idProduct", "0002"),
                        ("manufacturer", "Linux 6.1.0-18-amd64 xhci-hcd"),
                        ("product", "xHCI Host Controller"), ("serial", "0000:00:14.0")):
        _write(os.path.join(hub, name), value)
    _bus_links(root, hub, "usb", "usb")

    minors = {"ttyUSB": 0, "ttyACM": 0}
    for (name, port, vendor, product_id, manufacturer, product, serial, driver,
         by_id) in USB_DEVICES:
        usb = os.path.join(hub, "1-" + port)
        for attr, value in (("idVendor", vendor), ("idProduct", product_id),
                            ("manufacturer", manufacturer), ("product", product),
                            ("serial", serial), ("bcdDevice", "0600"), ("busnum", "1"),
                            ("devpath", port)):
            if value is not None:
                _write(os.path.join(usb, attr), value)
        _bus_links(root, usb, "usb", "usb")
        interface = os.path.join(usb, "1-%s:1.0" % port)
        _write(os.path.join(interface, "bInterfaceNumber"), "00")
        _bus_links(root, interface, "usb", driver)
        family = name.rstrip("0123456789")
        minor = minors[family]
        minors[family] += 1
        if family == "ttyUSB":
            port_dir = os.path.join(interface, name)
            _write(os.path.join(port_dir, "port_number"), "0")
            _bus_links(root, port_dir, "usb-serial", driver)
            _tty(root, port_dir, name, 188, minor)
            by_path = "pci-0000:00:14.0-usb-0:%s:1.0-port0" % port
        else:
            _tty(root, interface, name, 166, minor)
            by_path = "pci-0000:00:14.0-usb-0:%s:1.0" % port
        for kind, link in (("by-id", by_id), ("by-path", by_path)):
            path = os.path.join(root, "dev", "serial", kind, link)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            os.symlink("../../" + name, path)

    # A 16550A on the ISA bus as ACPI lists it, behind the serial core's controller and port
    # devices as Linux 6.5 and later show it; the serial core's placeholder port with no UART, as
    # Linux 6.1 shows it; and a UART on the platform bus.
    pnp = os.path.join(devices, "pnp0", "00:04")
    _bus_links(root, pnp, "pnp", "serial")
    controller = os.path.join(pnp, "00:04:0")
    _bus_links(root, controller, "serial-base", "ctrl")
    serial_port = os.path.join(controller, "00:04:0.0")
    _bus_links(root, serial_port, "serial-base", "port")
    _write(os.path.join(_tty(root, serial_port, "ttyS0", 4, 64), "type"), "4")
    placeholders = os.path.join(devices, "platform", "serial8250")
    _bus_links(root, placeholders, "platform", "serial8250")
    _write(os.path.join(_tty(root, placeholders, "ttyS1", 4, 65), "type"), "0")
    amba = os.path.join(devices, "platform", "soc", "fe201000.serial")
    _bus_links(root, amba, "amba", "uart-pl011")
    _tty(root, amba, "ttyAMA0", 204, 64)

    # Virtual ttys: no device behind them.
    for name, major, minor in (("tty0", 4, 0), ("console", 5, 1), ("ptmx", 5, 2)):
        tty = os.path.join(devices, "virtual", "tty", name)
        _write(os.path.join(tty, "dev"), "%d:%d" % (major, minor))
        _link(os.path.join(sys_dir, "class", "tty", name), tty)

    for name in NODES:
        path = os.path.join(root, "dev", name)
        if name in nodes:
            os.symlink(nodes[name], path)
        else:
            open(path, "w").close()


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    make_tree(sys.argv[1], dict(arg.split("=", 1) for arg in sys.argv[2:]))
