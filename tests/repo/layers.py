#!/usr/bin/env python3
"""The layers of src/: every #include "FOLDER/..." of a file under src/ must
name its own folder or one that the table below lets it use, every folder
under src/ must stand in the table, and docs/architecture.md must name every
folder. A new folder, or a new use of one folder by another, is added here
and to docs/architecture.md together.

    layers.py SOURCEDIR            check
    layers.py SOURCEDIR --arrows   print which folder includes which
    layers.py --selftest           the check itself, on a small tree with faults planted
"""
import os
import re
import sys

# Lowest first. Each folder may include its own headers and those of the
# folders listed for it. "frontends/*" is each subcommand's folder, which
# may use the shared frontends/ but not another subcommand's.
BELOW_THE_CONSOLE = ["kb", "values", "reader", "check", "print"]
ALLOWED = {
    "kb": [],
    "values": ["kb"],
    "reader": ["kb"],
    "check": ["kb", "reader"],
    "print": ["kb"],
    "dialogue": BELOW_THE_CONSOLE,
    "retrieve": BELOW_THE_CONSOLE + ["dialogue"],
    "adapt": BELOW_THE_CONSOLE + ["dialogue", "retrieve"],
    "retain": BELOW_THE_CONSOLE + ["dialogue", "retrieve", "adapt"],
    # The core of the front ends for programs reads no console.
    "engine": BELOW_THE_CONSOLE + ["retrieve", "adapt", "retain"],
    "load": BELOW_THE_CONSOLE + ["retain"],
    "frontends": BELOW_THE_CONSOLE + ["retrieve", "adapt", "retain", "engine", "load"],
    "frontends/*": BELOW_THE_CONSOLE + ["retrieve", "adapt", "retain", "engine", "load",
                                        "frontends"],
    "driver": BELOW_THE_CONSOLE + ["dialogue", "retrieve", "adapt", "retain", "engine", "load",
                                   "frontends", "frontends/*"],
}

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.M)


def folderof(path):
    """The layer of a path relative to src/: its first folder, or
    frontends/X for anything under a subcommand's folder."""
    parts = path.split("/")[:-1]
    if not parts:
        return None
    if parts[0] == "frontends" and len(parts) > 1:
        return "frontends/" + parts[1]
    return parts[0]


def rule(folder):
    if folder in ALLOWED:
        return folder
    if folder.startswith("frontends/"):
        return "frontends/*"
    return None


def allowed(source, target):
    if target == source:
        return True
    uses = ALLOWED[rule(source)]
    return target in uses or (target.startswith("frontends/") and "frontends/*" in uses)


def selftest():
    """Plants one fault of each kind in a small tree and expects exactly those."""
    import io
    import contextlib
    import tempfile
    files = {
        "src/kb/records.h": '#include "kb/poolptr.h"\n',
        "src/engine/query.cc": '#include "values/valuetext.h"\n  #  include "dialogue/input.h"\n',
        "src/frontends/serve/addcase.cc": '#include "frontends/frontend.h"\n\n'
                                          '#include "driver/driver.h"\n#include "frontends/check/x.h"\n',
        "src/driver/driver.cc": '#include "frontends/serve/server.h"\n#include "local.h"\n',
        "src/newfolder/a.cc": "",
        "docs/architecture.md": "src/kb/ src/engine/ src/driver/ src/frontends/serve/\n",
    }
    expected = [
        'src/engine/query.cc:2: #include "dialogue/input.h": engine may not use dialogue',
        'src/frontends/serve/addcase.cc:3: #include "driver/driver.h": frontends/serve may not use driver',
        'src/frontends/serve/addcase.cc:4: #include "frontends/check/x.h": frontends/serve may not use '
        'frontends/check',
        "src/newfolder/a.cc: folder newfolder is in no layer",
        "docs/architecture.md does not name src/newfolder/",
    ]
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w") as f:
                f.write(text)
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            code = check(root, False)
    lines = out.getvalue().splitlines()
    missing = [e for e in expected if not any(line.startswith(e) for line in lines)]
    if code != 1 or missing or len(lines) != len(expected):
        print("the layer check does not find what was planted:")
        print("\n".join(lines))
        for e in missing:
            print("missing: " + e)
        return 1
    print("the layer check finds every planted fault")
    return 0


def main():
    if "--selftest" in sys.argv[1:]:
        return selftest()
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..")
    return check(root, "--arrows" in sys.argv[2:])


def check(root, showarrows):
    src = os.path.join(root, "src")
    faults = []
    folders = set()
    arrows = {}
    for dirpath, _, files in os.walk(src):
        for name in sorted(files):
            if not name.endswith((".h", ".cc")):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), src).replace(os.sep, "/")
            source = folderof(path)
            if source is None:
                faults.append("src/%s: a source file outside every folder" % path)
                continue
            folders.add(source)
            if rule(source) is None:
                faults.append("src/%s: folder %s is in no layer; add it to the table in "
                              "tests/repo/layers.py and to docs/architecture.md" % (path, source))
                continue
            with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                text = f.read()
            for line, included in ((text.count("\n", 0, m.start()) + 1, m.group(1))
                                   for m in INCLUDE.finditer(text)):
                target = folderof(included) or source
                if rule(target) != rule(source):
                    arrows.setdefault(rule(source), set()).add(rule(target) or target)
                if not allowed(source, target):
                    faults.append('src/%s:%d: #include "%s": %s may not use %s (it may use: %s)' %
                                  (path, line, included, source, target,
                                   ", ".join(ALLOWED[rule(source)]) or "nothing"))
    if showarrows:
        order = list(ALLOWED)
        rank = lambda f: order.index(f) if f in order else len(order)
        for folder in sorted(arrows, key=rank):
            print("%-12s -> %s" % (folder, ", ".join(sorted(arrows[folder], key=rank))))
        return 0
    doc = os.path.join(root, "docs", "architecture.md")
    try:
        with open(doc, encoding="utf-8") as f:
            named = f.read()
    except OSError:
        named = ""
        faults.append("docs/architecture.md is missing")
    for folder in sorted(folders):
        if named and ("src/%s/" % folder) not in named:
            faults.append("docs/architecture.md does not name src/%s/" % folder)
    for fault in faults:
        print(fault)
    if faults:
        return 1
    print("%d folders, every include within its layers" % len(folders))
    return 0


if __name__ == "__main__":
    sys.exit(main())
