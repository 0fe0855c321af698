#!/usr/bin/env python3
"""`veltran check` and the shell's start-up agree on every file: check finds
no error exactly when the shell starts, never crashes, never hangs, and its
walk of a file stays in step with the reader. The files are valid case files
with a few tokens deleted, inserted or cut short (a fixed seed, so every run
tries the same files).

    check_agrees_with_startup.py VELTRAN SOURCEDIR [COUNT]
"""
import glob
import os
import random
import subprocess
import sys
import tempfile

INSERTS = [";", "end", "is", "(", ")", "[", "]", "x", "'s", "-", "case", "repair", "then",
           "when", "#", "field", "and", "not", "1.5.", "=", "local", "solution", "~"]


def main():
    veltran = os.path.abspath(sys.argv[1])
    src = sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 150
    files = sorted(glob.glob(os.path.join(src, "examples", "*.case")))
    files.append(os.path.join(src, "tests", "transcripts", "check-command", "every_construct_form",
                              "kb.case"))
    sources = [open(f).read() for f in files]
    rng = random.Random(20261224)
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "kb.case")
        for n in range(count):
            words = rng.choice(sources).split(" ")
            for _ in range(rng.randint(1, 5)):
                k = rng.randrange(len(words))
                op = rng.random()
                if op < 0.3:
                    del words[k]
                elif op < 0.6:
                    words.insert(k, rng.choice(INSERTS))
                else:
                    words[k] = words[k][:max(0, len(words[k]) - rng.randint(1, 3))]
            text = " ".join(words)
            with open(path, "w") as f:
                f.write(text)
            try:
                check = subprocess.run([veltran, "check", "kb.case"], cwd=work, capture_output=True,
                                       text=True, timeout=20)
                shell = subprocess.run([veltran, "kb.case"], cwd=work, input="4\n",
                                       capture_output=True, text=True, timeout=20)
            except subprocess.TimeoutExpired:
                print("file %d: no answer within 20 s" % n)
                failures += 1
                continue
            problem = None
            if check.returncode not in (0, 1) or check.stderr:
                problem = "check ended with %d: %s" % (check.returncode, check.stderr[-200:])
            elif "Huh?" in check.stdout:
                problem = "check out of step: " + check.stdout[-200:]
            elif (check.returncode == 0) != (shell.returncode == 0):
                problem = "shell exit %d (%s), check exit %d:\n%s" % (
                    shell.returncode, shell.stderr.strip()[-200:], check.returncode,
                    check.stdout[-400:])
            if problem:
                failures += 1
                print("file %d: %s" % (n, problem))
                with open("veltran-check-failure-%d.case" % n, "w") as f:  # kept for a look
                    f.write(text)
    print("%d files, %d failures" % (count, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
