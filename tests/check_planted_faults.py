#!/usr/bin/env python3
"""`veltran check` on a generated casebase with faults planted at known lines:
every planted fault is reported at its line with the shell's message for it,
and no error is reported at a line where none was planted.

    check_planted_faults.py VELTRAN SOURCEDIR
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    veltran, src = os.path.abspath(sys.argv[1]), sys.argv[2]
    text = subprocess.run([sys.executable, os.path.join(src, "bench", "gencases.py"), "400"],
                          check=True, capture_output=True, text=True).stdout
    lines = text.split("\n")

    def caseline(n, prefix):
        """Index of the first line of case n that starts with the prefix."""
        start = lines.index("case instance case%d is" % n)
        i = start
        while not lines[i].startswith(prefix):
            i += 1
        return i

    # Each fault: the line it replaces (or goes before), its text, and the
    # message expected at its line.
    changes = {}
    changes[caseline(10, "  colour =")] = ("  colour = purpel;", "Enumeration symbol purpel not defined", False)
    changes[caseline(50, "  size =")] = ("  size = big;", "Type mismatch error on field size", False)
    changes[caseline(100, "case instance")] = ("case instance case7 is", "case name case7 is not unique", False)
    changes[caseline(150, "  kind =")] = ("  ~ no kind", None, False)  # reported at the case's name
    changes[caseline(200, "  owner =")] = ("  owner == 'Smith';", "syntax error", False)
    changes[caseline(250, "  advice =")] = ("  advice = 'Tighten the bolts' $;", "unidentified lexeme", False)
    changes[caseline(260, "  size =")] = ("  colour = red;", "field colour used twice in case case260", True)
    changes[caseline(300, "  size =")] = ("  size = 4 5;", "syntax error", False)

    planted = []
    expected = {}
    for i, line in enumerate(lines):
        if line == "case instance case150 is":
            expected[len(planted) + 1] = "indexed field kind value undefined in case case150"
        if i not in changes:
            planted.append(line)
            continue
        new, message, insert = changes[i]
        planted.append(new)
        if message is not None:
            expected[len(planted)] = message
        if insert:
            planted.append(line)
    lines = planted

    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "kb.case"), "w") as f:
            f.write("\n".join(lines))
        run = subprocess.run([veltran, "check", "kb.case"], cwd=work, capture_output=True, text=True)
    errors = {}
    for line in run.stdout.split("\n"):
        m = re.match(r"kb\.case:(\d+):\d+: error: (.*)$", line)
        if m:
            errors.setdefault(int(m.group(1)), []).append(m.group(2))
    failures = []
    if run.returncode != 1:
        failures.append("exit code %d, expected 1" % run.returncode)
    for line, message in sorted(expected.items()):
        if not any(message in e for e in errors.get(line, [])):
            failures.append("line %d: expected '%s', got %s" % (line, message, errors.get(line)))
    for line in sorted(set(errors) - set(expected)):
        failures.append("line %d: unexpected %s" % (line, errors[line]))
    summary = run.stdout.rstrip("\n").split("\n")[-1]
    if summary != "%d errors, 0 warnings" % len(expected):
        failures.append("summary '%s', expected %d errors" % (summary, len(expected)))
    if os.environ.get("SHOW"):
        print(run.stdout)
    for f in failures:
        print(f)
    print("%d faults planted, %d failures" % (len(expected), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
