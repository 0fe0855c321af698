#!/usr/bin/env python3
"""The documents agree with the program: the man page's SYNOPSIS names every
option of every command (as the command's --help lists them), its EXIT
STATUS gives the exit code of a command's usage error (checked against the
program), and the README's walk-throughs that add cases never serve a file
that ships with the sources.

    docs_agree.py VELTRAN SOURCEDIR
"""
import os
import re
import subprocess
import sys



def commands(veltran):
    """The commands, as `veltran --help` lists them."""
    out = subprocess.run([veltran, "--help"], capture_output=True, text=True).stdout
    listed = out.split("\nCommands:\n", 1)[-1].split("\n\n", 1)[0]
    return re.findall(r"^  (\w+) ", listed, re.M)


def roff_text(text):
    """The words of roff source, without requests and font escapes."""
    text = re.sub(r"^\.(B|I|BR|RB|IR|RI|BI|IB)\s", "", text, flags=re.M)
    text = re.sub(r"^\.\S+.*$", " ", text, flags=re.M)
    text = text.replace("\\-", "-").replace("\\(dq", '"')
    text = re.sub(r"\\f[BIRP]", "", text)
    return text


def section(man, name):
    m = re.search(r"^\.SH " + re.escape(name) + r"\n(.*?)(?=^\.SH |\Z)", man, re.M | re.S)
    return m.group(1) if m else ""


def main():
    veltran = os.path.abspath(sys.argv[1])
    src = sys.argv[2]
    failures = []
    COMMANDS = commands(veltran)
    if len(COMMANDS) < 5:
        failures.append("veltran --help lists only these commands: %s" % COMMANDS)
    man = open(os.path.join(src, "veltran.1")).read()
    synopsis = section(man, "SYNOPSIS")
    # Each command's lines of the SYNOPSIS: from ".B veltran NAME" to ".br".
    lines = {}
    for m in re.finditer(r"^\.B veltran (\w+)\n(.*?)(?=^\.br|\Z)", synopsis, re.M | re.S):
        lines[m.group(1)] = roff_text(m.group(2))
    for command in COMMANDS:
        helped = subprocess.run([veltran, command, "--help"], capture_output=True, text=True)
        if helped.returncode != 0:
            failures.append("%s --help: exit code %d" % (command, helped.returncode))
            continue
        options = helped.stdout.split("\nOptions:\n", 1)[-1]
        names = re.findall(r"^  ((?:-\w,)?--[\w-]+)", options, re.M)
        if command not in lines:
            failures.append("SYNOPSIS has no line for veltran %s" % command)
            continue
        words = set(re.findall(r"(?<![\w-])--?[\w-]+", lines[command]))
        for name in names:
            for single in name.split(","):
                if single in ("-h", "--help"):
                    continue
                if single not in words:
                    failures.append("SYNOPSIS of veltran %s lacks %s" % (command, single))

    # A usage error of a command: the exit code the program gives, and the
    # one EXIT STATUS gives.
    exits = " ".join(roff_text(section(man, "EXIT STATUS")).split())
    for command in COMMANDS:
        wrong = subprocess.run([veltran, command, "kb.case", "--no-such-option"],
                               capture_output=True, text=True)
        if wrong.returncode != 2:
            failures.append("veltran %s with a wrong option: exit code %d, not 2"
                            % (command, wrong.returncode))
    if not re.search(r"The commands:.*\b2 after a usage error", exits):
        failures.append("EXIT STATUS does not give 2 for a command's usage error: " + exits)

    # The README: a code block that adds a case through the service serves
    # a file that is not one of the sources' own.
    readme = open(os.path.join(src, "README.md")).read()
    serve = readme.split("\n## veltran serve", 1)[-1].split("\n## ", 1)[0]
    if "POST /cases" in serve or "/cases \\" in serve:
        for served in re.findall(r"^\$ \S*veltran serve (\S+)", serve, re.M):
            if not os.path.isabs(served) and os.path.exists(os.path.join(src, served)):
                failures.append("README's serve walk-through adds cases to %s of the sources"
                                % served)

    for f in failures:
        print(f)
    if not failures:
        print("the man page and the README agree with the program")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
