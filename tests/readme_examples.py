#!/usr/bin/env python3
"""The README's examples print what the README shows.

A fenced block of README.md is an example when an HTML comment stands on the
line just before it (the comment does not show on a rendered page):

  <!-- example file: NAME -->         the block is written to NAME
  <!-- example: CMD -->               CMD's standard output is the block
  <!-- example exit N: CMD -->        the same, and CMD exits with N
  <!-- example excerpt: CMD -->       the block is a run of lines of CMD's
                                      standard output
  <!-- example -->                    the block is a session: each line
                                      `$ CMD` (with its `\\` continuation
                                      lines) is run, and the lines up to the
                                      next `$ ` are its standard output

Every command runs through bash in one scratch folder that holds a copy of
examples/, with `build/veltran` there and `veltran` on PATH both the program
under test, in the order of the README, so a file one example writes is
there for the next. A line of expected output that is `...` alone stands
for any number of lines; `...` inside a line stands for any text.

    readme_examples.py VELTRAN SOURCEDIR [--selftest]
"""
import difflib
import os
import re
import shutil
import subprocess
import sys
import tempfile

MARK = re.compile(r"^<!-- example(?: (file|excerpt|exit (\d+)))?(?::\s*(.*?))? -->$")


def examples(readme):
    """(line number, kind, exit code, argument, block text) of each marked block."""
    lines = readme.split("\n")
    found = []
    i = 0
    while i < len(lines):
        m = MARK.match(lines[i])
        if m and i + 1 < len(lines) and lines[i + 1].startswith("```"):
            kind = m.group(1) or ("run" if m.group(3) else "session")
            code = None
            if kind.startswith("exit"):
                kind, code = "run", int(m.group(2))
            j = i + 2
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            found.append((i + 1, kind, code, m.group(3), "\n".join(lines[i + 2:j]) + "\n"))
            i = j
        elif lines[i].startswith("<!-- example") and not m:
            raise SystemExit("README.md:%d: an example mark this test cannot read: %s"
                             % (i + 1, lines[i]))
        i += 1
    return found


def line_matches(expected, actual):
    if "..." not in expected:
        return expected == actual
    return re.fullmatch(".*".join(re.escape(p) for p in expected.split("...")), actual,
                        re.S) is not None


def matches(expected, actual):
    """Whether the lines of actual are the lines of expected, with `...` elisions."""
    exp, act = expected.split("\n"), actual.split("\n")
    # Positions in act reachable after matching exp[:i].
    reach = {0}
    for e in exp:
        nxt = set()
        if e.strip() == "...":
            for j in reach:
                nxt.update(range(j, len(act) + 1))
        else:
            for j in reach:
                if j < len(act) and line_matches(e, act[j]):
                    nxt.add(j + 1)
        reach = nxt
        if not reach:
            return False
    return len(act) in reach


def excerpt(expected, actual):
    exp = expected.rstrip("\n").split("\n")
    act = actual.split("\n")
    return any(all(line_matches(e, a) for e, a in zip(exp, act[k:k + len(exp)]))
               for k in range(len(act) - len(exp) + 1))


def session(block):
    """(command, expected output) of each `$ ` line of a session block."""
    steps = []
    lines = block.rstrip("\n").split("\n")
    i = 0
    while i < len(lines):
        if not lines[i].startswith("$ "):
            raise ValueError("a session line that follows no command: " + lines[i])
        command = lines[i][2:]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command = command[:-1] + "\n" + lines[i]
        i += 1
        out = []
        while i < len(lines) and not lines[i].startswith("$ "):
            out.append(lines[i])
            i += 1
        steps.append((command, "\n".join(out) + "\n" if out else ""))
    return steps


def run(command, work, env):
    return subprocess.run(["bash", "-c", command], cwd=work, env=env, capture_output=True,
                          text=True, timeout=120, stdin=subprocess.DEVNULL)


def check(veltran, src):
    readme = open(os.path.join(src, "README.md")).read()
    found = examples(readme)
    failures = []
    with tempfile.TemporaryDirectory() as work:
        shutil.copytree(os.path.join(src, "examples"), os.path.join(work, "examples"))
        bindir = os.path.join(work, "build")
        os.mkdir(bindir)
        os.symlink(veltran, os.path.join(bindir, "veltran"))
        env = dict(os.environ, PATH=bindir + os.pathsep + os.environ.get("PATH", ""),
                   LC_ALL="C.UTF-8", XDG_STATE_HOME=os.path.join(work, "state"))
        for line, kind, code, argument, block in found:
            where = "README.md:%d" % line
            if kind == "file":
                with open(os.path.join(work, argument), "w") as f:
                    f.write(block)
                continue
            steps = session(block) if kind == "session" else [(argument, block)]
            for command, expected in steps:
                done = run(command, work, env)
                if kind == "excerpt":
                    ok = excerpt(expected, done.stdout)
                else:
                    ok = matches(expected, done.stdout)
                if code is not None and done.returncode != code:
                    failures.append("%s: %s: exit code %d, not %d\n%s"
                                    % (where, command, done.returncode, code, done.stderr))
                if not ok:
                    diff = difflib.unified_diff(expected.splitlines(), done.stdout.splitlines(),
                                                "README", "output", lineterm="")
                    failures.append("%s: %s: the output differs from the README's:\n%s\n%s"
                                    % (where, command, "\n".join(list(diff)[:60]), done.stderr))
    for f in failures:
        print(f)
    if not failures:
        print("%d examples of the README print what it shows" % len(found))
    return 1 if failures else 0


def selftest():
    assert matches("a\n...\nd\n", "a\nb\nc\nd\n")
    assert matches("a\n...\nd\n", "a\nd\n")
    assert not matches("a\n...\nd\n", "a\nb\nc\n")
    assert matches("x ...y\n", "x 1 2 y\n")
    assert not matches("a\nb\n", "a\nb\nc\n")
    assert excerpt("b\nc\n", "a\nb\nc\nd\n") and not excerpt("b\nd\n", "a\nb\nc\nd\n")
    assert session("$ a \\\n    b\nout\n$ c\n") == [("a \n    b", "out\n"), ("c", "")]
    text = "x\n<!-- example exit 1: veltran check f -->\n```\nout\n```\n<!-- example -->\n```sh\n$ a\n```\n"
    assert examples(text) == [(2, "run", 1, "veltran check f", "out\n"),
                              (6, "session", None, None, "$ a\n")]
    print("selftest passed")
    return 0


if __name__ == "__main__":
    if "--selftest" in sys.argv:
        sys.exit(selftest())
    sys.exit(check(os.path.abspath(sys.argv[1]), sys.argv[2]))
