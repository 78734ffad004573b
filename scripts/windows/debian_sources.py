"""Writes a deb-src entry for every Debian entry apt uses now (same URIs, suites, components and
key), so that apt can fetch a Debian source package without any change to the system's apt set-up.

    debian_sources.py CODENAME OUTPUT.sources
"""
import glob, re, sys
codename, out = sys.argv[1], sys.argv[2]
entries = []  # (uris, suites, components, signed_by)

def ours(suites):
    # Debian's own suites for this release: bookworm, bookworm-updates, bookworm-security ...
    return [s for s in suites if s == codename or s.startswith(codename + "-")]

for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError:
        continue
    for line in lines:
        line = line.split("#", 1)[0].strip()
        m = re.match(r"^deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s+(.*)$", line)
        if not m:
            continue
        opts, uri, suite, comps = m.group(1) or "", m.group(2), m.group(3), m.group(4).split()
        signed = re.search(r"signed-by=(\S+?)\]?(\s|$)", opts)
        if ours([suite]):
            entries.append(([uri], [suite], comps, signed.group(1) if signed else None))

for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    try:
        text = open(path, encoding="utf-8").read()
    except OSError:
        continue
    for stanza in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for line in stanza.splitlines():
            if line.startswith("#") or not line.strip():
                continue
            if line[0] in " \t" and key:
                fields[key] += " " + line.strip()
                continue
            key, _, value = line.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        suites = ours(fields.get("suites", "").split())
        if suites:
            entries.append((fields.get("uris", "").split(), suites,
                            fields.get("components", "").split(), fields.get("signed-by")))

if not entries:
    sys.exit("debian_sources.py: apt has no Debian source for %s to derive a deb-src entry from" % codename)
with open(out, "w", encoding="utf-8") as f:
    for uris, suites, comps, signed in entries:
        f.write("Types: deb-src\nURIs: %s\nSuites: %s\nComponents: %s\n" %
                (" ".join(uris), " ".join(suites), " ".join(comps)))
        if signed:
            f.write("Signed-By: %s\n" % signed)
        f.write("\n")
