"""Installing on Linux: `cmake --install` into a scratch prefix, and the .deb from `cpack -G DEB`
unpacked into a scratch root. Both must hold the same files, the programs must run from there,
each manual page must cover every option of its program's --help, and lintian must accept the
package.

    QAVEL_BUILD_DIR=build QAVEL_VERSION=1.1.0 QAVEL_PROGRAMS="qavel-viewer qavel-sim" \\
        /usr/bin/python3 tests/packaging/test_packaging.py -v [InstallTreeTest|DebianPackageTest]

ctest passes all three."""

import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(os.environ.get("QAVEL_BUILD_DIR", "build"))
VERSION = os.environ.get("QAVEL_VERSION", "")
PROGRAMS = os.environ.get("QAVEL_PROGRAMS", "qavel-viewer qavel-sim").split()
ICON_SIZES = (16, 32, 48, 64, 128, 256)
DOC = "share/doc/qavel-viewer"


def expected_files():
    """Every file under the prefix, relative to it."""
    files = {"bin/" + p for p in PROGRAMS}
    files |= {"share/man/man1/%s.1.gz" % p for p in PROGRAMS}
    files |= {"share/applications/qavel-viewer.desktop",
              "share/icons/hicolor/scalable/apps/qavel-viewer.svg"}
    files |= {"share/icons/hicolor/%dx%d/apps/qavel-viewer.png" % (s, s) for s in ICON_SIZES}
    files |= {DOC + "/" + f for f in ("README.md", "LICENSE", "copyright", "changelog.gz")}
    return files


def files_under(prefix):
    found = set()
    for folder, _, names in os.walk(prefix):
        for name in names:
            found.add(os.path.relpath(os.path.join(folder, name), prefix))
    return found


def run(args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)


def no_display():
    """An environment in which any attempt to open a window fails at once."""
    env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
    env["SDL_VIDEODRIVER"] = "x11"
    return env


def options_of(help_text):
    return sorted(set(re.findall(r"(?<![\w-])--[a-z][a-z-]*", help_text)))


def roff_text(line):
    """A line of a manual page's source as the reader sees it: no font changes, plain hyphens."""
    line = re.sub(r"\\f(\(..|\[[^]]*\]|.)", "", line)
    line = re.sub(r"\\[,/&]", "", line)
    return line.replace("\\-", "-").replace("\\e", "\\")


def list_items(help_text):
    """The terms of --help's two-column lists: each line "  TERM  DESCRIPTION", and each line at
    its paragraph's own indentation ("  EXAMPLE", a description below it or none)."""
    items = []
    for block in re.split(r"\n\s*\n", help_text):
        lines = [line for line in block.splitlines() if line.strip()]
        indents = [len(line) - len(line.lstrip()) for line in lines]
        least = min([i for i in indents if i > 0], default=0)
        for line, indent in zip(lines, indents):
            match = re.match(r" +(\S(?:\S| (?! ))*)( {2,}\S.*)?$", line)
            if match and (match.group(2) or indent == least):
                items.append(match.group(1))
    return items


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class InstalledFiles:
    """Checks shared by the install tree and the unpacked package; prefix is the tree's top
    (P, or ROOT/usr)."""

    def check_tree(self, prefix):
        self.assertEqual(files_under(prefix), expected_files())
        for program in PROGRAMS:
            path = os.path.join(prefix, "bin", program)
            self.assertTrue(os.access(path, os.X_OK), path)
            self.check_manual_page(prefix, program)
        self.check_version(os.path.join(prefix, "bin", "qavel-viewer"))
        self.check_desktop_entry(prefix)
        for size in ICON_SIZES:
            icon = os.path.join(prefix, "share/icons/hicolor/%dx%d/apps/qavel-viewer.png"
                                % (size, size))
            self.assertEqual(png_size(icon), (size, size), icon)
        ElementTree.parse(os.path.join(prefix, "share/icons/hicolor/scalable/apps/qavel-viewer.svg"))
        with open(os.path.join(prefix, DOC, "LICENSE")) as f:
            self.assertIn("the Qavel viewer developers", f.read())
        with open(os.path.join(prefix, DOC, "copyright")) as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith("Format: https://www.debian.org/doc/"))
        self.assertIn("License: Expat\n Permission is hereby granted", copyright_text)

    def check_version(self, viewer):
        result = run([viewer, "--version"], env=no_display())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[0], "qavel-viewer " + VERSION)

    def check_manual_page(self, prefix, program):
        """man finds the page by name in the tree, and it names every option of --help."""
        result = run([os.path.join(prefix, "bin", program), "--help"], env=no_display())
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("Usage: " + program), result.stdout[:80])
        options = options_of(result.stdout)
        self.assertIn("--help", options)
        env = dict(os.environ, MANWIDTH="200", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
        page = run(["man", "-M", os.path.join(prefix, "share/man"), program], env=env)
        self.assertEqual(page.returncode, 0, page.stderr)
        text = page.stdout.replace("\u2010", "-").replace("\u2212", "-")
        self.assertTrue(text.startswith(program.upper() + "(1)"), text[:80])
        missing = [o for o in options if not re.search(re.escape(o) + r"(?![\w-])", text)]
        self.assertEqual(missing, [], "options of %s --help not in its manual page" % program)
        self.check_list_items(prefix, program, result.stdout)

    def check_list_items(self, prefix, program, help_text):
        """help2man makes an entry of each item of --help's lists; a layout it misreads runs items
        into each other (a nested list, an option with one space before its description, examples
        without one). Every item must head an entry of its own, and an option's entry is headed
        by the option and its value alone."""
        with gzip.open(os.path.join(prefix, "share/man/man1", program + ".1.gz"), "rt") as f:
            source = f.read().splitlines()
        tags = [roff_text(source[i + 1]) for i, line in enumerate(source[:-1]) if line == ".TP"]
        missing = [item for item in list_items(help_text) if item not in tags]
        self.assertEqual(missing, [], "items of %s --help without an entry in its manual page"
                         % program)
        option = re.compile(r"(-\w, )?--?\w[\w-]*( [^ ]+)?$")
        # "-" alone is a name (standard output), not an option.
        run_on = [tag for tag in tags
                  if tag.startswith("-") and tag != "-" and not option.match(tag)]
        self.assertEqual(run_on, [], "entries of %s's manual page that run an option into its "
                         "description" % program)

    def check_desktop_entry(self, prefix):
        entry = os.path.join(prefix, "share/applications/qavel-viewer.desktop")
        result = run(["desktop-file-validate", entry])
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stdout)
        with open(entry) as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(fields["Exec"].split()[0], "qavel-viewer")
        self.assertEqual(fields["Icon"], "qavel-viewer")
        self.assertEqual(fields["Terminal"], "false")


class InstallTreeTest(InstalledFiles, unittest.TestCase):
    def test_cmake_install_puts_programs_manual_pages_menu_entry_icons_and_docs_in_place(self):
        prefix = tempfile.mkdtemp(prefix="qavel-install-")
        self.addCleanup(shutil.rmtree, prefix, True)
        result = run(["cmake", "--install", BUILD, "--prefix", prefix])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.check_tree(prefix)

    def test_the_newest_changelog_entry_is_this_version(self):
        with open(os.path.join(SOURCE_ROOT, "packaging", "linux", "changelog")) as f:
            first = f.readline()
        self.assertRegex(first, r"^qavel-viewer \(%s\) " % re.escape(VERSION))

    def test_the_changelog_names_every_program_and_the_options_of_viewer_and_capture(self):
        # The simulator's own options came with it in the first release, unnamed.
        with open(os.path.join(SOURCE_ROOT, "packaging", "linux", "changelog")) as f:
            changelog = f.read()
        unnamed = [p for p in PROGRAMS if p not in changelog]
        for program in [p for p in PROGRAMS if p != "qavel-sim"]:
            result = run([os.path.join(BUILD, program), "--help"], env=no_display())
            self.assertEqual(result.returncode, 0, result.stderr)
            unnamed += ["%s %s" % (program, option) for option in options_of(result.stdout)
                        if not re.search(re.escape(option) + r"(?![\w-])", changelog)]
        self.assertEqual(unnamed, [], "not in packaging/linux/changelog")


class DebianPackageTest(InstalledFiles, unittest.TestCase):
    def test_the_package_unpacks_runs_and_lintian_accepts_it(self):
        out = tempfile.mkdtemp(prefix="qavel-deb-")
        self.addCleanup(shutil.rmtree, out, True)
        result = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD, "CPackConfig.cmake"),
                      "-B", out])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        debs = [f for f in os.listdir(out) if f.endswith(".deb")]
        self.assertEqual(debs, ["qavel-viewer_%s_amd64.deb" % VERSION])
        deb = os.path.join(out, debs[0])

        # The dependencies come from the programs' own libraries (dpkg-shlibdeps).
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for library in ("libc6", "libstdc++6", "libsdl1.2debian"):
            self.assertRegex(depends, r"(^|, )%s \(>= " % re.escape(library), depends)

        root = os.path.join(out, "root")
        self.assertEqual(run(["dpkg", "-x", deb, root]).returncode, 0)
        self.assertEqual(sorted(os.listdir(root)), ["usr"])
        self.check_tree(os.path.join(root, "usr"))
        for program in PROGRAMS:
            kind = run(["file", "-b", os.path.join(root, "usr/bin", program)]).stdout
            self.assertIn(", stripped", kind, program)
        with gzip.open(os.path.join(root, "usr", DOC, "changelog.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith("qavel-viewer (%s) " % VERSION))

        lint = run(["lintian", "--no-tag-display-limit", deb])
        findings = [line for line in lint.stdout.splitlines() if line[:2] in ("E:", "W:")]
        self.assertEqual(findings, [], lint.stdout)
        self.assertEqual(lint.returncode, 0, lint.stderr)


if __name__ == "__main__":
    unittest.main()
