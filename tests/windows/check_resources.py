"""Reads the resources back out of the built qavel-viewer.exe with mingw's windres and objdump and
checks them: a 64-bit GUI program; one icon group, named SDL_app (SDL 1.2 loads its window icon
by that name), holding exactly the images of packaging/windows/qavel-viewer.ico; the version
information with the project's version, product name and licence; and the application manifest
(64-bit, system DPI aware, the supported Windows versions, no elevation).

    /usr/bin/python3 tests/windows/check_resources.py PATH/qavel-viewer.exe

Exits 1 with one line per fault."""

import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

HOST = "x86_64-w64-mingw32"
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
ICO = os.path.join(SOURCE_ROOT, "packaging", "windows", "qavel-viewer.ico")
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
WINDOWS_10 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
WINDOWS_7 = "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"


def project_version():
    with open(os.path.join(SOURCE_ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(qavel_viewer VERSION ([0-9.]+)", f.read()).group(1)


def read_id(data, at):
    """A type or name in a .res header: an ordinal (int) or a string; and the offset after it."""
    if struct.unpack_from("<H", data, at)[0] == 0xFFFF:
        return struct.unpack_from("<H", data, at + 2)[0], at + 4
    end = at
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[at:end].decode("utf-16-le"), end + 2


def resources(exe):
    """{(type, name): bytes} of every resource in the program, as windres reads them out."""
    with tempfile.TemporaryDirectory() as folder:
        res = os.path.join(folder, "out.res")
        subprocess.run([HOST + "-windres", "-i", exe, "-O", "res", "-o", res], check=True)
        with open(res, "rb") as f:
            data = f.read()
    found, at = {}, 0
    while at < len(data):
        size, header = struct.unpack_from("<II", data, at)
        kind, after = read_id(data, at + 8)
        name, _ = read_id(data, after)
        if size:
            found[(kind, name)] = data[at + header:at + header + size]
        at += header + size
        at += -at % 4
    return found


def ico_images():
    """[(width, height, bits, bytes)] of the committed .ico, in its order."""
    with open(ICO, "rb") as f:
        data = f.read()
    count = struct.unpack_from("<HHH", data, 0)[2]
    images = []
    for i in range(count):
        w, h, _, _, _, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        images.append((w, h, bits, data[offset:offset + size]))
    return images


def check(exe):
    faults = []
    version = project_version()

    headers = subprocess.run([HOST + "-objdump", "-p", exe], capture_output=True, text=True,
                             check=True).stdout
    if not re.search(r"^Magic\s+020b\s+\(PE32\+\)", headers, re.M):
        faults.append("not a 64-bit (PE32+) program")
    if not re.search(r"^Subsystem\s+00000002\s+\(Windows GUI\)", headers, re.M):
        faults.append("not a Windows GUI program")

    found = resources(exe)
    groups = [name for kind, name in found if kind == RT_GROUP_ICON]
    if groups != ["SDL_APP"]:
        faults.append("icon groups %r, want the one SDL_app" % groups)
    else:
        group = found[(RT_GROUP_ICON, "SDL_APP")]
        count = struct.unpack_from("<HHH", group, 0)[2]
        entries = [struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i) for i in range(count)]
        want = ico_images()
        got = [(e[0], e[1], e[5], found.get((RT_ICON, e[7]))) for e in entries]
        if got != want:
            faults.append("the icon group's images (%s) are not those of %s (%s)" % (
                [(w, h, b) for w, h, b, _ in got], os.path.relpath(ICO, SOURCE_ROOT),
                [(w, h, b) for w, h, b, _ in want]))

    info = found.get((RT_VERSION, 1))
    if info is None:
        faults.append("no version information")
    else:
        fixed = info.find(struct.pack("<I", 0xFEEF04BD))  # VS_FIXEDFILEINFO's signature
        ms, ls = struct.unpack_from("<II", info, fixed + 8) if fixed >= 0 else (0, 0)
        numbers = "%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16)
        if numbers != version:
            faults.append("file version %s, want %s" % (numbers, version))
        text = info.decode("utf-16-le", errors="replace")
        for key, value in (("ProductName", "Qavel viewer"), ("FileVersion", version),
                           ("ProductVersion", version), ("OriginalFilename", "qavel-viewer.exe")):
            if not re.search(re.escape(key) + r"\x00+" + re.escape(value) + r"\x00", text):
                faults.append("version string %s is not %r" % (key, value))
        if not re.search(r"LegalCopyright\x00+[^\x00]*the Qavel viewer developers[^\x00]*MIT", text):
            faults.append("LegalCopyright does not name the developers and the MIT licence")

    manifest = found.get((RT_MANIFEST, 1))
    if manifest is None:
        faults.append("no application manifest (resource 1 of type 24)")
    else:
        ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3",
              "c": "urn:schemas-microsoft-com:compatibility.v1",
              "ws05": "http://schemas.microsoft.com/SMI/2005/WindowsSettings",
              "ws16": "http://schemas.microsoft.com/SMI/2016/WindowsSettings"}
        root = ElementTree.fromstring(manifest)
        identity = root.find("v1:assemblyIdentity", ns)
        if identity is None or identity.get("processorArchitecture") != "amd64":
            faults.append("the manifest does not say amd64")
        elif identity.get("version") != version + ".0":
            faults.append("manifest version %s, want %s.0" % (identity.get("version"), version))
        systems = {e.get("Id") for e in root.iterfind("c:compatibility/c:application/c:supportedOS", ns)}
        if not {WINDOWS_10, WINDOWS_7} <= systems:
            faults.append("supported OS list %s lacks Windows 7 or 10" % sorted(systems))
        settings = "v3:application/v3:windowsSettings/"
        aware = root.find(settings + "ws05:dpiAware", ns)
        awareness = root.find(settings + "ws16:dpiAwareness", ns)
        if aware is None or aware.text != "true" or awareness is None or awareness.text != "system":
            faults.append("the manifest does not declare system DPI awareness")
        level = root.find("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                          "v3:requestedExecutionLevel", ns)
        if level is None or level.get("level") != "asInvoker":
            faults.append("the manifest asks for more than the user's own rights")
    return faults


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: check_resources.py PATH/qavel-viewer.exe")
    faults = check(sys.argv[1])
    for fault in faults:
        print("check_resources: " + fault, file=sys.stderr)
    if faults:
        sys.exit(1)
    print("resources of %s: icon, version %s, manifest: as built" % (
        os.path.basename(sys.argv[1]), project_version()))


if __name__ == "__main__":
    main()
