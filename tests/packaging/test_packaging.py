"""Installing on Linux: `cmake --install` into a scratch prefix, and the .deb that
`dpkg-buildpackage` makes from a copy of the source tree, unpacked into a scratch root. Both must
hold the same files, the programs must run from there, each manual page must cover every option
of its program's --help, the AppStream metainfo must validate and be found, the bash completions
must complete, and lintian must accept the package.

    QAVEL_BUILD_DIR=build QAVEL_VERSION=1.1.0 QAVEL_PROGRAMS="qavel-viewer qavel-sim" \\
        /usr/bin/python3 tests/packaging/test_packaging.py -v \\
        [InstallTreeTest|CompletionTest|DebianPackageTest]

ctest runs each class as a test of its own."""

import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = os.path.abspath(os.environ.get("QAVEL_BUILD_DIR", "build"))
VERSION = os.environ.get("QAVEL_VERSION", "")
PROGRAMS = os.environ.get("QAVEL_PROGRAMS", "qavel-viewer qavel-sim").split()
ICON_SIZES = (16, 32, 48, 64, 128, 256)
DOC = "share/doc/qavel-viewer"
APPSTREAM_ID = "org.example.qavel_viewer"
METAINFO = "share/metainfo/%s.metainfo.xml" % APPSTREAM_ID
COMPLETIONS = "share/bash-completion/completions"


def expected_files():
    """Every file under the prefix, relative to it."""
    files = {"bin/" + p for p in PROGRAMS}
    files |= {"share/man/man1/%s.1.gz" % p for p in PROGRAMS}
    files |= {"share/applications/qavel-viewer.desktop",
              "share/icons/hicolor/scalable/apps/qavel-viewer.svg"}
    files |= {"share/icons/hicolor/%dx%d/apps/qavel-viewer.png" % (s, s) for s in ICON_SIZES}
    files |= {DOC + "/" + f for f in ("README.md", "copyright", "changelog.gz")}
    files |= {DOC + "/docs/" + f for f in os.listdir(os.path.join(SOURCE_ROOT, "docs"))
              if f.endswith((".md", ".png", ".json"))}
    files |= {METAINFO}
    files |= {COMPLETIONS + "/" + p for p in PROGRAMS}
    return files


def files_under(prefix):
    found = set()
    for folder, folders, names in os.walk(prefix):
        for name in names + [f for f in folders if os.path.islink(os.path.join(folder, f))]:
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


def changelog_releases():
    """(version, YYYY-MM-DD) of each entry of debian/changelog, newest first."""
    result = run(["dpkg-parsechangelog", "-l", os.path.join(SOURCE_ROOT, "debian", "changelog"),
                  "--all", "--format", "rfc822"])
    assert result.returncode == 0, result.stderr
    versions = re.findall(r"^Version: (.*)$", result.stdout, re.M)
    stamps = re.findall(r"^Timestamp: (\d+)$", result.stdout, re.M)
    assert versions and len(versions) == len(stamps), result.stdout
    return [(version, time.strftime("%Y-%m-%d", time.gmtime(int(stamp))))
            for version, stamp in zip(versions, stamps)]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class InstalledFiles:
    """Checks shared by the install tree and the unpacked package; prefix is the tree's top
    (P, or ROOT/usr)."""

    # Links that name the source tree on purpose: the licence is installed as copyright, the
    # benchmarks' notes are for those who build from source, the Windows README ships in the zip.
    SOURCE_ONLY_LINKS = {"LICENSE", "bench/README.md", "packaging/windows/README.txt"}

    def check_doc_links(self, doc):
        """Every relative link in the installed README and its pages names an installed file."""
        pages = ["README.md"] + ["docs/" + f for f in os.listdir(os.path.join(doc, "docs"))
                                 if f.endswith(".md")]
        for page in pages:
            with open(os.path.join(doc, page), encoding="utf-8") as f:
                text = f.read()
            for target in re.findall(r"\]\(([^)\s]+)\)", text):
                if re.match(r"[a-z]+:", target) or target.startswith("#"):
                    continue
                name = os.path.normpath(os.path.join(os.path.dirname(page), target.split("#")[0]))
                if name in self.SOURCE_ONLY_LINKS:
                    self.assertTrue(os.path.exists(os.path.join(SOURCE_ROOT, name)), name)
                    continue
                self.assertTrue(os.path.exists(os.path.join(doc, name)),
                                "%s links to %s" % (page, target))

    def check_tree(self, prefix):
        self.assertEqual(files_under(prefix), expected_files())
        self.check_doc_links(os.path.join(prefix, DOC))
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
        self.check_copyright(os.path.join(prefix, DOC, "copyright"))
        self.check_metainfo(prefix)
        for program in PROGRAMS:
            completion = os.path.join(prefix, COMPLETIONS, program)
            self.assertTrue(os.path.isfile(completion), completion)

    def check_copyright(self, path):
        """The machine-readable copyright file carries LICENSE's terms, word for word."""
        with open(path) as f:
            copyright_text = f.read()
        self.assertTrue(copyright_text.startswith("Format: https://www.debian.org/doc/"))
        self.assertIn("Copyright: 2026 the Qavel viewer developers\n", copyright_text)
        terms = copyright_text.split("\nLicense: Expat\n")[-1].splitlines()
        terms = "\n".join("" if line == " ." else line[1:] for line in terms)
        with open(os.path.join(SOURCE_ROOT, "LICENSE")) as f:
            licence = f.read()
        self.assertEqual(terms.strip(), licence[licence.index("Permission is hereby"):].strip())

    def check_metainfo(self, prefix):
        path = os.path.join(prefix, METAINFO)
        result = run(["appstreamcli", "validate", "--pedantic", "--no-net", path])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        component = ElementTree.parse(path).getroot()
        self.assertEqual(component.findtext("id"), APPSTREAM_ID)
        self.assertEqual(sorted(b.text for b in component.iter("binary")), sorted(PROGRAMS))
        desktop = component.find("launchable[@type='desktop-id']").text
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share/applications", desktop)))
        self.assertIsNotNone(component.find("content_rating"))
        # The screenshot is the README's picture, at the project's address.
        image = component.find("screenshots/screenshot/image").text
        self.assertTrue(image.startswith("https://") and image.endswith("/docs/viewer.png"), image)
        self.assertTrue(os.path.isfile(os.path.join(SOURCE_ROOT, "docs", "viewer.png")))
        # The releases are debian/changelog's entries, newest first.
        releases = [(r.get("version"), r.get("date")) for r in component.iter("release")]
        self.assertEqual(releases, changelog_releases())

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
        if program in ("qavel-viewer", "qavel-capture"):  # the programs that open ports
            environment = re.search(r"^ENVIRONMENT\n(.*?)\n(?=[A-Z])", text, re.M | re.S)
            self.assertIsNotNone(environment, "%s's page has no ENVIRONMENT" % program)
            self.assertIn("QAVEL_COM1 ... QAVEL_COM255", environment.group(1))
            # The settings file as every user has it, not as --help showed it to the builder.
            conf = program.replace("qavel-", "") + ".conf"
            files = re.search(r"^FILES\n(.*?)\n(?=[A-Z])", text, re.M | re.S)
            self.assertIsNotNone(files, "%s's page has no FILES" % program)
            self.assertIn("~/.config/qavel/" + conf, files.group(1))
            self.assertIn("$XDG_CONFIG_HOME/qavel/" + conf, files.group(1))
            self.assertNotIn(os.path.expanduser("~/.config"), text, "the builder's home")
            self.assertEqual(len(re.findall(r"^FILES$", text, re.M)), 1, text)
            self.assertIn("For firmware work", re.sub(r" +", " ", text))
            if program == "qavel-viewer":
                self.assertIn("--reconnect --low-cpu --record session.gif", text)
            else:  # the page's own paragraph, placed by a pattern that must go on matching
                self.assertIn("With --reconnect, a line that ends", re.sub(r" +", " ", text))
        see_also = re.search(r"^SEE ALSO\n(.*?)\n\n", text, re.M | re.S)
        self.assertIsNotNone(see_also, "%s's page has no SEE ALSO" % program)
        for other in {"qavel-viewer", "qavel-capture", "qavel-sim"} - {program}:
            self.assertIn(other + "(1)", see_also.group(1), "%s's SEE ALSO" % program)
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
        # An entry says what --help says and no more: text of the page's own (a paragraph added
        # after the list, say) that does not start a paragraph of its own joins the last entry.
        words = " ".join(help_text.split())
        glued = []
        for i, line in enumerate(source[:-1]):
            if line == ".TP" and option.match(roff_text(source[i + 1])):
                end = next((j for j in range(i + 2, len(source)) if source[j].startswith(".")),
                           len(source))
                body = " ".join(" ".join(roff_text(text) for text in source[i + 2:end]).split())
                if body not in words:
                    glued.append(roff_text(source[i + 1]) + ": " + body)
        self.assertEqual(glued, [], "entries of %s's manual page with more than --help says"
                         % program)

    def check_desktop_entry(self, prefix):
        entry = os.path.join(prefix, "share/applications/qavel-viewer.desktop")
        result = run(["desktop-file-validate", entry])
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stdout)
        with open(entry) as f:
            fields = dict(line.rstrip("\n").split("=", 1) for line in f if "=" in line)
        self.assertEqual(fields["Exec"].split()[0], "qavel-viewer")
        self.assertEqual(fields["Icon"], "qavel-viewer")
        self.assertEqual(fields["Terminal"], "false")


def install_tree(test):
    """cmake --install of the build into a scratch prefix of the test's own."""
    prefix = tempfile.mkdtemp(prefix="qavel-install-")
    test.addCleanup(shutil.rmtree, prefix, True)
    result = run(["cmake", "--install", BUILD, "--prefix", prefix])
    test.assertEqual(result.returncode, 0, result.stdout + result.stderr)
    return prefix


class InstallTreeTest(InstalledFiles, unittest.TestCase):
    def test_cmake_install_puts_programs_manual_pages_menu_entry_icons_and_docs_in_place(self):
        self.check_tree(install_tree(self))

    def test_the_newest_changelog_entry_is_this_version(self):
        self.assertEqual(changelog_releases()[0][0], VERSION)

    def test_the_changelog_names_every_program_and_the_options_of_viewer_and_capture(self):
        # The simulator's own options came with it in the first release, unnamed.
        with open(os.path.join(SOURCE_ROOT, "debian", "changelog")) as f:
            changelog = f.read()
        unnamed = [p for p in PROGRAMS if p not in changelog]
        for program in [p for p in PROGRAMS if p != "qavel-sim"]:
            result = run([os.path.join(BUILD, program), "--help"], env=no_display())
            self.assertEqual(result.returncode, 0, result.stderr)
            unnamed += ["%s %s" % (program, option) for option in options_of(result.stdout)
                        if not re.search(re.escape(option) + r"(?![\w-])", changelog)]
        self.assertEqual(unnamed, [], "not in debian/changelog")


COMPLETE = r"""
source /usr/share/bash-completion/bash_completion
source "$1"
line=$2
read -ra COMP_WORDS <<<"$line"
[[ $line == *" " ]] && COMP_WORDS+=("")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE=$line
COMP_POINT=${#line}
function=$(complete -p "${COMP_WORDS[0]}" | sed -n 's/.* -F \([^ ]*\) .*/\1/p')
previous=
((COMP_CWORD > 0)) && previous=${COMP_WORDS[COMP_CWORD - 1]}
"$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "$previous"
printf '%s\n' "${COMPREPLY[@]}"
"""


@unittest.skipUnless(os.path.exists("/usr/share/bash-completion/bash_completion"),
                     "needs Debian's bash-completion")
class CompletionTest(unittest.TestCase):
    def test_bash_completes_options_and_their_values_for_each_program(self):
        prefix = install_tree(self)
        folder = tempfile.mkdtemp(prefix="qavel-completion-")
        self.addCleanup(shutil.rmtree, folder, True)
        for name in ("shots/", "old.png", "clip.gif", "notes.txt", "photo.jpg"):
            path = os.path.join(folder, name)
            os.makedirs(path) if name.endswith("/") else open(path, "w").close()
        env = dict(os.environ, PATH=os.path.join(prefix, "bin") + ":" + os.environ["PATH"])
        env.pop("DISPLAY", None)

        def complete(line):
            program = line.split()[0]
            script = os.path.join(prefix, COMPLETIONS, program)  # as bash-completion finds it
            result = run(["bash", "-c", COMPLETE, "complete", script, line], cwd=folder, env=env)
            self.assertEqual(result.returncode, 0, result.stderr)
            return sorted(set(result.stdout.split()))  # bash drops repeats

        ports = ["COM%d" % n for n in range(1, 9)]
        help_options = {p: options_of(run([p, "--help"], env=env).stdout) for p in PROGRAMS}
        patterns = re.findall(r"^  (\w+) {2,}", run(["qavel-sim", "--help"], env=env).stdout
                              .split("The patterns")[1].split("\n\n")[0], re.M)
        cases = [  # the command line so far, what bash offers
            ("qavel-viewer -", help_options["qavel-viewer"]),
            ("qavel-viewer --sc", ["--scale"]),
            ("qavel-viewer --scale ", ["1", "2", "3", "4"]),
            ("qavel-viewer --scale=", ["1", "2", "3", "4"]),
            ("qavel-viewer --port CO", ports),
            ("qavel-viewer --snapshot-dir ", ["shots"]),
            ("qavel-viewer --rec", ["--reconnect", "--record"]),
            ("qavel-viewer --record ", ["clip.gif", "old.png", "shots"]),
            ("qavel-viewer --record=c", ["clip.gif"]),
            ("qavel-capture -", help_options["qavel-capture"]),
            ("qavel-capture --co", ["--count"]),
            ("qavel-capture COM1 -o ", ["clip.gif", "old.png", "shots"]),
            ("qavel-capture COM1 --output=o", ["old.png"]),
            ("qavel-sim -", help_options["qavel-sim"]),
            ("qavel-sim --pattern ", sorted(patterns)),
            ("qavel-sim --fit ", ["crop", "scale"]),
            ("qavel-sim --pattern bars ", ["clip.gif", "old.png", "photo.jpg", "shots"]),
        ]
        for line, wanted in cases:
            with self.subTest(line=line):
                self.assertEqual(complete(line), sorted(wanted))
        self.assertGreater(len(patterns), 3, "the patterns are read from qavel-sim --help")

        # Ports: COM1-COM8 and the serial devices present, nothing else.
        for line in ("qavel-capture ", "qavel-capture --port ", "qavel-viewer --port ",
                     "qavel-sim --device "):
            with self.subTest(line=line):
                offered = complete(line)
                self.assertEqual([p for p in offered if p.startswith("COM")], ports)
                devices = [p for p in offered if not p.startswith("COM")]
                for device in devices:
                    if device.startswith("usb:"):  # a USB serial device's identity
                        self.assertNotEqual(line, "qavel-sim --device ")
                        continue
                    self.assertRegex(device, r"^/dev/(tty(S|USB|ACM)\d+|serial/by-id/.+)$")
                    self.assertTrue(os.path.exists(device), device)

        # The USB identities of the devices present, for the programs' ports (not the
        # simulator's), from a made-up tree (QAVEL_TEST_ROOT, as the programs read it); after a
        # colon, bash wants only what follows it.
        tree = os.path.join(folder, "tree")
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE_ROOT, "tests", "support",
                                                         "fake_sysfs.py"), tree], check=True)
        env["QAVEL_TEST_ROOT"] = tree
        identities = ["usb:0403:6001:A50285BI", "usb:0403:6001:AB0LX3QZ", "usb:10c4:ea60:0001",
                      "usb:1a86:7523", "usb:2341:0043:75335313437351E0D1A1"]
        for line, wanted in (("qavel-capture ", identities), ("qavel-viewer --port ", identities),
                             ("qavel-capture --port usb:04",
                              ["0403:6001:A50285BI", "0403:6001:AB0LX3QZ"]),
                             ("qavel-sim --device ", [])):
            with self.subTest(line=line, tree=True):
                offered = complete(line)
                self.assertEqual([p for p in offered if "usb" in p or ":" in p], wanted)


def source_copy(test):
    """The source tree as a fresh checkout of it would be, with this tree's changes: the files
    git tracks or would track, none of the build folders."""
    copy = os.path.join(tempfile.mkdtemp(prefix="qavel-deb-"), "qavel-viewer")
    test.addCleanup(shutil.rmtree, os.path.dirname(copy), True)
    listed = run(["git", "-C", SOURCE_ROOT, "ls-files", "-z", "--cached", "--others",
                  "--exclude-standard"])
    if listed.returncode == 0:
        for name in listed.stdout.split("\0"):
            source = os.path.join(SOURCE_ROOT, name)
            if name and os.path.lexists(source):
                os.makedirs(os.path.join(copy, os.path.dirname(name)), exist_ok=True)
                shutil.copy2(source, os.path.join(copy, name), follow_symlinks=False)
    else:  # not a git checkout: a tarball's tree
        shutil.copytree(SOURCE_ROOT, copy, symlinks=True,
                        ignore=lambda folder, names: [n for n in names if n.startswith("build")
                                                      and folder == SOURCE_ROOT])
    return copy


def appstream_search(root, term, with_metainfo=True):
    """appstreamcli search as on a system with root's files installed: the tree's metainfo and
    desktop entries in place of the system's, in a mount namespace of its own."""
    cache = tempfile.mkdtemp(prefix="qavel-appstream-")
    try:
        binds = [os.path.join(root, "usr/share/applications")]
        if with_metainfo:
            binds.append(os.path.join(root, "usr/share/metainfo"))
        mounts = " && ".join("mount --bind %s /usr/share/%s" % (b, os.path.basename(b))
                             for b in binds)
        return run(["unshare", "--map-root-user", "--mount", "sh", "-c",
                    mounts + ' && exec appstreamcli search "$0" --no-cache --cachepath "$1"',
                    term, cache])
    finally:
        shutil.rmtree(cache, True)


class DebianPackageTest(InstalledFiles, unittest.TestCase):
    def test_dpkg_buildpackage_makes_a_package_that_installs_runs_and_lintian_accepts(self):
        source = source_copy(self)
        out = os.path.dirname(source)
        env = dict(os.environ, DEB_BUILD_OPTIONS="parallel=4")
        build = subprocess.run(["dpkg-buildpackage", "-us", "-uc", "-b"], cwd=source, env=env,
                               capture_output=True, text=True, timeout=900)
        self.assertEqual(build.returncode, 0, build.stdout[-4000:] + build.stderr[-4000:])
        arch = run(["dpkg", "--print-architecture"]).stdout.strip()
        debs = sorted(f for f in os.listdir(out) if f.endswith(".deb"))
        self.assertEqual(debs, ["qavel-viewer-dbgsym_%s_%s.deb" % (VERSION, arch),
                                "qavel-viewer_%s_%s.deb" % (VERSION, arch)])
        deb = os.path.join(out, debs[1])

        # The dependencies come from the programs' own libraries (dpkg-shlibdeps).
        depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout
        for library in ("libc6", "libstdc++6", "libsdl1.2debian", "libsdl-image1.2", "libgif7",
                        "liblodepng0"):
            self.assertRegex(depends, r"(^|, )%s \(>= " % re.escape(library), depends)
        description = run(["dpkg-deb", "-f", deb, "Description"]).stdout
        self.assertIn("an N x N block of window pixels, N from 1 to 4", description)

        root = os.path.join(out, "root")
        self.assertEqual(run(["dpkg", "-x", deb, root]).returncode, 0)
        self.assertEqual(sorted(os.listdir(root)), ["usr"])
        self.check_tree(os.path.join(root, "usr"))
        for program in PROGRAMS:
            kind = run(["file", "-b", os.path.join(root, "usr/bin", program)]).stdout
            self.assertIn(", stripped", kind, program)  # the symbols are in the -dbgsym
        with gzip.open(os.path.join(root, "usr", DOC, "changelog.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith("qavel-viewer (%s) " % VERSION))

        # Software centres find it once it is installed.
        result = run(["appstreamcli", "validate-tree", "--pedantic", "--no-net", root])
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        found = appstream_search(root, "qavel")
        self.assertEqual(found.returncode, 0, found.stdout + found.stderr)
        self.assertIn("Identifier: %s [desktop-application]" % APPSTREAM_ID, found.stdout)
        self.assertIn("Name: Qavel Viewer", found.stdout)
        self.assertNotIn(APPSTREAM_ID, appstream_search(root, "qavel", False).stdout,
                         "it is the package's metainfo that is found")

        # lintian at its most demanding: no error, warning or pedantic tag, no hardening tag.
        changes = os.path.join(out, "qavel-viewer_%s_%s.changes" % (VERSION, arch))
        lint = run(["lintian", "--pedantic", "--display-info", "--display-experimental",
                    "--no-tag-display-limit", changes])
        print("lintian --pedantic --display-info --display-experimental:\n" + lint.stdout)
        findings = [line for line in lint.stdout.splitlines()
                    if line[:2] in ("E:", "W:", "P:") or re.match(r"\w: \S+: hardening-", line)]
        self.assertEqual(findings, [], lint.stdout)
        self.assertEqual(lint.returncode, 0, lint.stderr)


if __name__ == "__main__":
    unittest.main()
