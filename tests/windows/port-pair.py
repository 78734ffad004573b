"""A null-modem cable between two COM ports under Wine, for the duration of one command:

    /usr/bin/python3 tests/windows/port-pair.py A B -- COMMAND [ARGS...]

makes two ptys, links $QAVEL_PORTS/comA and $QAVEL_PORTS/comB to them (Wine maps COMn to those
links), relays every byte between them both ways, runs COMMAND and ends with its status.

The B side plays the device: once a program has opened COMB and closed it again, the A side is
hung up, as a device that is unplugged, so a program holding COMA sees its line end. (socat
cannot do this: it keeps relaying after its pty's last user has gone.)"""

import os
import select
import subprocess
import sys
import threading
import tty


class Cable(threading.Thread):
    def __init__(self, ports_dir, a, b):
        super().__init__(daemon=True)
        self.links = []
        self.masters = {}
        for name in (a, b):
            master, slave = os.openpty()
            tty.setraw(master)
            tty.setraw(slave)
            link = os.path.join(ports_dir, "com%d" % name)
            if os.path.lexists(link):
                os.unlink(link)
            os.symlink(os.ttyname(slave), link)
            os.close(slave)
            os.set_blocking(master, False)
            self.links.append(link)
            self.masters[name] = master
        self.a, self.b = self.masters[a], self.masters[b]
        self.stopping = False

    def run(self):
        pending = {self.a: b"", self.b: b""}    # bytes waiting to be written to each master
        b_was_open = False
        poller = select.poll()
        while not self.stopping:
            poller = select.poll()
            for fd in (self.a, self.b):
                if fd is None:
                    continue
                mask = select.POLLIN
                if pending[fd]:
                    mask |= select.POLLOUT
                poller.register(fd, mask)
            events = dict(poller.poll(20))
            b_hung = bool(events.get(self.b, 0) & select.POLLHUP)
            if not b_hung:
                b_was_open = True
            elif b_was_open and self.a is not None:
                os.close(self.a)            # the device is gone
                self.a = None
                return
            for src, dst in ((self.a, self.b), (self.b, self.a)):
                if src is None or dst is None or not events.get(src, 0) & select.POLLIN:
                    continue
                try:
                    pending[dst] += os.read(src, 65536)
                except (BlockingIOError, OSError):
                    pass
            for fd in (self.a, self.b):
                if fd is not None and pending[fd]:
                    try:
                        written = os.write(fd, pending[fd])
                        pending[fd] = pending[fd][written:]
                    except (BlockingIOError, OSError):
                        pass
            if b_hung and not b_was_open:
                # Nobody holds B yet: poll reports the hang-up at once; don't spin on it.
                threading.Event().wait(0.005)

    def close(self):
        self.stopping = True
        self.join(5)
        for fd in (self.a, self.b):
            if fd is not None:
                try:
                    os.close(fd)
                except OSError:
                    pass
        for link in self.links:
            if os.path.lexists(link):
                os.unlink(link)


def main():
    args = sys.argv[1:]
    if len(args) < 4 or args[2] != "--":
        sys.exit(__doc__)
    ports_dir = os.environ.get("QAVEL_PORTS")
    if not ports_dir:
        sys.exit("port-pair: QAVEL_PORTS is not set (tests/windows/wine-env.sh sets it)")
    cable = Cable(ports_dir, int(args[0]), int(args[1]))
    cable.start()
    try:
        status = subprocess.call(args[3:], stdin=subprocess.DEVNULL)
    finally:
        cable.close()
    sys.exit(status)


if __name__ == "__main__":
    main()
