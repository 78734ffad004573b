"""Finding the device, through the real programs: --list and --list --json (qavel-capture and
qavel-viewer print the same, from the same code, with no display), ports named by their USB
identity, and the advice for a port an ordinary user may not open. All against a made-up device
database (tests/support/fake_sysfs.py, through QAVEL_TEST_ROOT) whose nodes are ptys, so that
every open really happens.

    QAVEL_CAPTURE=build/qavel-capture QAVEL_VIEWER=build/qavel-viewer \\
        /usr/bin/python3 tests/ports/test_port_finding.py -v
"""

import grp
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import unittest

import jsonschema

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "capture"))
sys.path.insert(0, os.path.join(SOURCE_ROOT, "tests", "support"))
from capture_harness import (CAPTURE, Capture, Device, frame, leftovers,  # noqa: E402
                             read_png, stream, wait_open)
from fake_sysfs import HUB, NODES, make_tree  # noqa: E402

VIEWER = os.environ.get("QAVEL_VIEWER", os.path.join(SOURCE_ROOT, "build", "qavel-viewer"))
SCHEMA = os.path.join(SOURCE_ROOT, "docs", "port-list.schema.json")
FTDI = "usb:0403:6001:A50285BI"
FTDI_BY_ID = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
RULE = ('a udev rule must give it to a group, e.g. the line SUBSYSTEM=="tty", '
        'ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", GROUP="dialout", MODE="0660" in '
        '/etc/udev/rules.d/70-qavel.rules, then sudo udevadm control --reload and sudo udevadm '
        'trigger')


def run(program, args, env, **kwargs):
    """Runs a program to its end with no display: (status, stdout text, stderr text)."""
    child_env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    child_env["SDL_VIDEODRIVER"] = "x11"  # a viewer that tried to open a window would fail
    child_env.update(env)
    result = subprocess.run([os.path.abspath(program), *args], env=child_env,
                            stdin=subprocess.DEVNULL, capture_output=True, timeout=30, **kwargs)
    return (result.returncode, result.stdout.decode(errors="replace"),
            result.stderr.decode(errors="replace"))


def blocks(text):
    """The list's text as {first word of a port's line: (that line, [the lines below it])}."""
    found = {}
    key = None
    for line in text.splitlines():
        if line.startswith(" "):
            found[key][1].append(line.strip())
        else:
            key = line.split()[0] if line.startswith(("COM", "- ")) else line
            if key == "-":
                key = line.split()[1]
            found[key] = (line, [])
    return found


class FindingTestCase(unittest.TestCase):
    def device(self):
        device = Device()
        self.addCleanup(device.close)
        return device

    def folder(self, mode=0o755):
        folder = tempfile.mkdtemp(prefix="qavel-finding-")
        os.chmod(folder, mode)
        self.addCleanup(shutil.rmtree, folder, True)
        return folder

    def tree(self, names=NODES):
        """A made-up tree whose nodes of names are ptys: (root, {name: Device})."""
        root = self.folder()
        ptys = {name: self.device() for name in names}
        make_tree(root, {name: device.path for name, device in ptys.items()})
        return root, ptys

    @staticmethod
    def plug(root, port, vendor, product, serial):
        """Gives the USB device at the hub's port another identity: another adapter there."""
        folder = os.path.join(root, "sys", "devices", HUB, "1-" + port)
        for name, value in (("idVendor", vendor), ("idProduct", product), ("serial", serial)):
            with open(os.path.join(folder, name), "w") as f:
                f.write(value + "\n")


class ListTest(FindingTestCase):
    def test_list_shows_every_device_with_what_it_is_and_whether_it_opens(self):
        root, ptys = self.tree()
        mapped = self.device()
        # Another program holds the CP2102, found by its identity.
        holder = Capture(["usb:10c4:ea60", "-n", "0", "-q", "-o", "h.png"],
                         env={"QAVEL_TEST_ROOT": root})
        self.addCleanup(holder.close)
        wait_open(holder, ptys["ttyUSB1"])
        env = {"QAVEL_TEST_ROOT": root, "QAVEL_COM9": mapped.path}
        status, out, err = run(CAPTURE, ["--list"], env)
        self.assertEqual((status, err), (0, ""))
        listed = blocks(out)
        dev = root + "/dev/"
        self.assertEqual([k for k in listed if k.startswith("COM")],
                         ["COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM9"])
        self.assertRegex(listed["COM1"][0], r"^COM1  %sttyS0 +can be opened$" % dev)
        self.assertEqual(listed["COM1"][1], ["on the pnp bus, driver serial"])
        self.assertRegex(listed["COM2"][0], r"^COM2  %sttyUSB0 +can be opened$" % dev)
        self.assertEqual(listed["COM2"][1], [
            "USB 0403:6001, FTDI FT232R USB UART, serial number A50285BI, driver ftdi_sio",
            "as a port: " + FTDI, root + FTDI_BY_ID,
            root + "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"])
        self.assertRegex(listed["COM3"][0],
                         r"^COM3  %sttyUSB1 +cannot be opened: Device or resource busy; held by "
                         r"another program \(process %d\); close it and try again$"
                         % (dev, holder.process.pid))
        self.assertEqual(listed["COM3"][1][:2], [
            "USB 10c4:ea60, Silicon Labs CP2102 USB to UART Bridge Controller, serial number "
            "0001, driver cp210x", "as a port: usb:10c4:ea60:0001"])
        self.assertEqual(listed["COM4"][1][:2], ["USB 1a86:7523, USB Serial, driver ch341",
                                                 "as a port: usb:1a86:7523"])
        self.assertEqual(listed["COM6"][1][0], "USB 2341:0043, Arduino (www.arduino.cc), serial "
                                               "number 75335313437351E0D1A1, driver cdc_acm")
        self.assertRegex(listed["COM9"][0], r"^COM9  %s +can be opened$" % mapped.path)
        self.assertEqual(listed["COM9"][1], ["reached as COM9 (QAVEL_COM9=%s)" % mapped.path])
        # Beyond the COM order, and the placeholder no open can use.
        self.assertRegex(listed[dev + "ttyAMA0"][0], r"^-     %sttyAMA0 +can be opened$" % dev)
        self.assertEqual(listed[dev + "ttyAMA0"][1], ["on the amba bus, driver uart-pl011"])
        self.assertEqual(out.splitlines()[-1], "not listed: %sttyS1, a placeholder port with no "
                                               "UART behind it" % dev)
        # The viewer prints the same, with no display, from the same code.
        self.assertEqual(run(VIEWER, ["--list"], env), (0, out, ""))

    def test_list_json_follows_its_schema_and_holds_the_same_facts(self):
        root, ptys = self.tree()
        mapped = self.device()
        env = {"QAVEL_TEST_ROOT": root, "QAVEL_COM2": root + FTDI_BY_ID, "QAVEL_COM9": mapped.path}
        status, out, err = run(CAPTURE, ["--list", "--json"], env)
        self.assertEqual((status, err), (0, ""))
        document = json.loads(out)
        with open(SCHEMA) as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        jsonschema.validate(document, schema, cls=jsonschema.Draft202012Validator)
        ports = {p["path"]: p for p in document["ports"]}
        ftdi = ports[root + "/dev/ttyUSB0"]
        self.assertEqual(ftdi["com_names"], [{"name": "COM2", "mapped_to": root + FTDI_BY_ID}])
        self.assertEqual(ftdi["usb"], {"vendor_id": "0403", "product_id": "6001",
                                       "manufacturer": "FTDI", "product": "FT232R USB UART",
                                       "serial_number": "A50285BI", "interface": 0})
        self.assertEqual((ftdi["driver"], ftdi["bus"], ftdi["port_argument"], ftdi["state"]),
                         ("ftdi_sio", "usb", FTDI, "can_be_opened"))
        self.assertEqual(ftdi["stable_names"][0], root + FTDI_BY_ID)
        ch340 = ports[root + "/dev/ttyUSB2"]
        self.assertEqual((ch340["usb"]["manufacturer"], ch340["usb"]["serial_number"]),
                         (None, None))
        self.assertEqual(ports[mapped.path]["com_names"],
                         [{"name": "COM9", "mapped_to": mapped.path}])
        self.assertEqual(ports[root + "/dev/ttyS0"]["usb"], None)
        self.assertEqual(document["mappings"], [
            {"variable": "QAVEL_COM2", "value": root + FTDI_BY_ID},
            {"variable": "QAVEL_COM9", "value": mapped.path}])
        self.assertEqual(document["placeholders"], [root + "/dev/ttyS1"])
        # A refused port has its reason, and the schema holds a broken document to account.
        os.chmod(ptys["ttyACM0"].path, 0o600)
        status, out, _ = run(CAPTURE, ["--list", "--json"], env, user="nobody", group="nogroup",
                             extra_groups=[])
        refused = {p["path"]: p for p in json.loads(out)["ports"]}[root + "/dev/ttyACM0"]
        self.assertEqual(refused["state"], "cannot_be_opened")
        self.assertTrue(refused["reason"].startswith("Permission denied; only its owner, root, "),
                        refused["reason"])
        for broken in ({**refused, "reason": None}, {**ftdi, "state": "maybe"},
                       {**ftdi, "usb": {**ftdi["usb"], "vendor_id": "403"}},
                       {k: v for k, v in ftdi.items() if k != "held_by"}):
            with self.assertRaises(jsonschema.ValidationError):
                jsonschema.validate({**document, "ports": [broken]}, schema,
                                    cls=jsonschema.Draft202012Validator)
        # The viewer prints the same document.
        self.assertEqual(run(VIEWER, ["--list", "--json"], env),
                         run(CAPTURE, ["--list", "--json"], env))

    def test_a_devices_odd_strings_and_a_broken_tree_are_listed_whole_in_text_and_json(self):
        root, _ = self.tree()
        usb = os.path.join(root, "sys", "devices", HUB)
        odd = b'FT\xff\xfe "quoted" back\\slash \x1b[2J\t' + b"M" * 5000
        with open(os.path.join(usb, "1-1", "product"), "wb") as f:
            f.write(odd + b"\n")
        os.remove(os.path.join(usb, "1-2", "idProduct"))  # the CP2102 lacks its product id
        os.remove(os.path.join(usb, "1-3", "driver"))  # the CH340's device has no driver link
        os.symlink("../../ttyUSB9", os.path.join(root, "dev", "serial", "by-id", "usb-gone"))
        env = {"QAVEL_TEST_ROOT": root}
        status, text, err = run(VIEWER, ["--list"], env)
        self.assertEqual((status, err), (0, ""))
        listed = blocks(text)
        # Text: each control character written as an escape, as in the messages, so nothing
        # reaches the terminal as a command; other bytes stay as the device wrote them (here
        # decoded with U+FFFD for them).
        self.assertNotIn("\x1b", text)
        self.assertEqual(listed["COM2"][1][0], 'USB 0403:6001, FTDI FT\ufffd\ufffd "quoted" '
                         'back\\slash \\x1b[2J\\t' + "M" * 5000 + ", serial number A50285BI, "
                         "driver ftdi_sio")
        # No half an identity, and no port to name it by.
        self.assertEqual(listed["COM3"][1][0], "on the usb bus, driver cp210x")
        self.assertNotIn("usb-gone", text)
        status, out, err = run(CAPTURE, ["--list", "--json"], env)
        self.assertEqual((status, err), (0, ""))
        document = json.loads(out)
        with open(SCHEMA) as f:
            jsonschema.validate(document, json.load(f), cls=jsonschema.Draft202012Validator)
        ports = {p["path"]: p for p in document["ports"]}
        self.assertEqual(ports[root + "/dev/ttyUSB0"]["usb"]["product"],
                         odd.decode(errors="replace"))
        self.assertEqual((ports[root + "/dev/ttyUSB1"]["usb"],
                          ports[root + "/dev/ttyUSB1"]["port_argument"]), (None, None))
        # And usb: finds neither the device with half an identity nor the hub above it.
        status, _, err = run(CAPTURE, ["usb:10c4:ea60", "-t", "1"], env)
        self.assertEqual(status, 1, err)
        self.assertIn("no USB serial device has that identity", err)
        status, _, err = run(CAPTURE, ["usb:1d6b:0002", "-t", "1"], env)
        self.assertEqual(status, 1, err)

    def test_list_with_other_options_is_the_list_alone(self):
        root, _ = self.tree([])
        path = root + FTDI_BY_ID
        env = {"QAVEL_TEST_ROOT": root, "QAVEL_COM9": path}
        for program, given in ((CAPTURE, [path]), (CAPTURE, ["--port", path, "-o", "x.png"]),
                               (VIEWER, ["--port", path]), (VIEWER, ["--port", "COM9"]),
                               (VIEWER, ["--scale", "2", "--port", FTDI])):
            for json_too in ([], ["--json"]):
                args = ["--list", *json_too]
                with self.subTest(program=os.path.basename(program), given=given, json=json_too):
                    self.assertEqual(run(program, [*given, *args], env),
                                     run(program, args, env))

    def test_json_goes_with_list_in_both_programs(self):
        for program in (CAPTURE, VIEWER):
            with self.subTest(program=os.path.basename(program)):
                status, out, err = run(program, ["--json"], {})
                self.assertEqual((status, out), (2, ""))
                self.assertIn(": --json goes with --list (--list --json prints the ports as "
                              "JSON)\n", err)


class UsbPortTest(FindingTestCase):
    def take(self, args, root, device):
        """One frame taken from device by a capture of args; returns the capture."""
        capture = Capture([*args, "-q"], env={"QAVEL_TEST_ROOT": root})
        self.addCleanup(capture.close)
        wait_open(capture, device)
        sent = frame(12, 8, 5)
        device.send(stream([sent]))
        self.assertEqual(capture.wait(), 0, capture.stderr())
        self.assertEqual(read_png(capture.path("qavel_screen.png")), sent)
        return capture

    def test_a_port_named_by_identity_is_opened_wherever_the_device_is(self):
        root, ptys = self.tree(["ttyUSB0", "ttyUSB1", "ttyUSB3"])
        self.take([FTDI], root, ptys["ttyUSB0"])
        other_root, other = self.tree(["ttyUSB2"])
        self.take(["USB:1A86:7523"], other_root, other["ttyUSB2"])  # no serial number, any case
        # Unplugged, and plugged in again elsewhere: the identity finds it there.
        self.plug(root, "1", "0403", "6001", "SOMEONEELSE")
        self.plug(root, "2", "0403", "6001", "A50285BI")
        self.take([FTDI], root, ptys["ttyUSB1"])

    def test_a_settings_file_names_the_port_by_identity_too(self):
        root, ptys = self.tree(["ttyUSB0", "ttyUSB3"])
        config = self.folder()
        os.mkdir(os.path.join(config, "qavel"))
        with open(os.path.join(config, "qavel", "capture.conf"), "w") as f:
            f.write("port = usb:0403:6001:AB0LX3QZ\nquiet\n")
        capture = Capture([], env={"QAVEL_TEST_ROOT": root, "XDG_CONFIG_HOME": config})
        self.addCleanup(capture.close)
        wait_open(capture, ptys["ttyUSB3"])
        sent = frame(6, 4, 2)
        ptys["ttyUSB3"].send(stream([sent]))
        self.assertEqual(capture.wait(), 0, capture.stderr())
        self.assertEqual(read_png(capture.path("qavel_screen.png")), sent)

    def test_an_identity_that_none_or_several_have_ends_with_one_line_and_status_1(self):
        root, _ = self.tree([])
        dev = root + "/dev/"
        present = ("usb:0403:6001:A50285BI at {0}ttyUSB0, usb:10c4:ea60:0001 at {0}ttyUSB1, "
                   "usb:1a86:7523 at {0}ttyUSB2, usb:0403:6001:AB0LX3QZ at {0}ttyUSB3, "
                   "usb:2341:0043:75335313437351E0D1A1 at {0}ttyACM0".format(dev))
        cases = [
            (root, "usb:0403:6001", "2 USB serial devices have that identity: "
             "usb:0403:6001:A50285BI at {0}ttyUSB0, usb:0403:6001:AB0LX3QZ at {0}ttyUSB3; name "
             "one of them, by its serial number".format(dev)),
            (root, "usb:0403:6001:NOSUCH", "no USB serial device has that identity (present: %s); "
             "plug it in, or name one of those" % present),
            (self.folder(), "usb:0403:6001", "no USB serial device is plugged in; plug it in, or "
             "name the port by its COM name or path"),
        ]
        folder = self.folder()
        for tree, port, reason in cases:
            with self.subTest(port=port, tree=tree):
                status, out, err = run(CAPTURE, [port], {"QAVEL_TEST_ROOT": tree}, cwd=folder)
                self.assertEqual((status, out, err),
                                 (1, "", "qavel-capture: cannot open %s: %s\n" % (port, reason)))
                self.assertEqual(leftovers(folder), [])


@unittest.skipUnless(os.geteuid() == 0, "needs root to make a user, a group and a device's rights")
class PermissionTest(FindingTestCase):
    """The advice, as an ordinary user made for the test meets it: out of a group, in it in the
    group database only (a group granted after the session began: getgroups lacks it), and in
    it."""

    def setUp(self):
        suffix = str(os.getpid())
        self.user, self.group = "qavel-u-" + suffix, "qavel-g-" + suffix
        subprocess.run(["groupadd", self.group], check=True)
        self.addCleanup(subprocess.run, ["groupdel", self.group], check=False)
        subprocess.run(["useradd", "--no-create-home", "--no-user-group", "--gid", "nogroup",
                        "--shell", "/usr/sbin/nologin", self.user], check=True)
        self.addCleanup(subprocess.run, ["userdel", self.user], check=False)
        self.uid = pwd.getpwnam(self.user).pw_uid

    def in_groups(self, *groups):
        """Makes the group database say the user is in groups, and in no other."""
        subprocess.run(["usermod", "-G", ",".join(groups), self.user], check=True)

    def test_the_advice_fits_the_case_as_an_ordinary_user_meets_it(self):
        root, ptys = self.tree(["ttyUSB0"])
        pty = ptys["ttyUSB0"].path
        own = grp.getgrnam(self.group).gr_gid
        dialout = grp.getgrnam("dialout").gr_gid
        cases = [  # the device's group and mode, the database's groups, the process's, advice
            ("root", 0o600, [], [], "Permission denied; only its owner, root, may open it (mode "
             "0600, group root): " + RULE + ", and join the group: sudo adduser $USER dialout, "
             "then log out and in again"),
            # Already in dialout: a group is no help, and joining it is not what is said.
            ("root", 0o600, ["dialout"], [dialout], "Permission denied; only its owner, root, "
             "may open it (mode 0600, group root): " + RULE),
            (self.group, 0o660, [], [], "Permission denied; add yourself to the {0} group: sudo "
             "adduser $USER {0}, then log out and in again".format(self.group)),
            (self.group, 0o660, [self.group], [], "Permission denied; you are in the {0} group, "
             "but this session began before you joined it: log out and in again, or run newgrp "
             "{0} for a shell that is in it".format(self.group)),
            (self.group, 0o660, [self.group], [own], None),  # it opens
        ]
        folder = self.folder(0o777)
        for group, mode, database, process, advice in cases:
            with self.subTest(group=group, mode=oct(mode), database=database, process=process):
                shutil.chown(pty, user="root", group=group)
                os.chmod(pty, mode)
                self.in_groups(*database)
                env = {"QAVEL_TEST_ROOT": root}
                as_user = dict(user=self.uid, group="nogroup", extra_groups=process, cwd=folder)
                status, _, err = run(CAPTURE, [root + FTDI_BY_ID, "-t", "1"], env, **as_user)
                _, listed, _ = run(VIEWER, ["--list"], env, **as_user)
                state = blocks(listed)["COM2"][0]
                if advice is None:
                    self.assertEqual(status, 3, err)  # opened, and no frame came
                    self.assertRegex(state, r" can be opened$")
                    continue
                self.assertEqual((status, err), (1, "qavel-capture: cannot open %s: %s\n"
                                                 % (root + FTDI_BY_ID, advice)))
                # The viewer's list says the same, from the same code.
                self.assertTrue(state.endswith(" cannot be opened: " + advice), state)


if __name__ == "__main__":
    unittest.main()
