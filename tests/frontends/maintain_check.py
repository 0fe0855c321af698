#!/usr/bin/env python3
"""An independent check of `veltran maintain --reduce` on case files made by
`veltran import` (enumerations and numbers with similarity ranges, weight 1,
one index, no rules), held against its own JSON.

    maintain_check.py VELTRAN FILE:TARGET[:MINREMOVED:MAXLOSS] ...

For each file and each method the script
- checks the reduced file's text: the original's text up to its first case,
  then whole case blocks of the original, byte for byte, in file order;
- checks that the shell starts on it (`veltran check` finds no error);
- recomputes, with its own scorer, the leave-one-out figure of the original
  and the figure of the reduced file on every original case as a query (its
  own case left out where the reduced file holds it), and compares both with
  the "before" and "after" that maintain printed;
- with MINREMOVED and MAXLOSS, for the default method: at least MINREMOVED
  of the cases removed and the figure no worse than MAXLOSS (accuracy points
  lost, or the relative growth of the mean absolute error).

Scoring follows the shell's rules for these files: an equal symbol or
number scores 1, two numbers inside the field's range 1 - |a - b| / (hi -
lo), each field's degree rounded to single precision and added up in single
precision in the order of the case definition; the candidates share the
query's indexed value, in file order, and the first of the highest score is
retrieved.
"""

import json
import os
import re
import struct
import subprocess
import sys
import tempfile


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def parse(text):
    fields = re.search(r"case definition is\n(.*?)\nend;", text, re.S).group(1)
    casedef = re.findall(r"field (\w+) type is", fields)
    index = re.search(r"index on (\w+);", text).group(1)
    ranges = {m[0]: (f32(float(m[1])), f32(float(m[2])))
              for m in re.findall(r"field (\w+) similar range (\S+) to (\S+);", text)}
    cases = []
    for m in re.finditer(r"case instance (\w+) is\n(.*?)\nsolution is\n(.*?)\nend;", text, re.S):
        def values(block):
            out = {}
            for name, v in re.findall(r"^\s+(\w+) = (.*);$", block, re.M):
                if v.startswith("'"):
                    out.setdefault(name, ("string", v[1:-1]))
                elif re.match(r"^-?[0-9]", v):
                    out.setdefault(name, ("number", f32(float(v))))
                else:
                    out.setdefault(name, ("symbol", v))
            return out
        cases.append({"name": m.group(1), "problem": values(m.group(2)),
                      "solution": values(m.group(3)), "start": m.start(), "text": m.group(0)})
    return casedef, index, ranges, cases


def score(casedef, ranges, stored, user):
    total = f32(0.0)
    for name in casedef:
        if name not in user or name not in stored:
            continue
        u, s = user[name], stored[name]
        if u == s:
            degree = 1.0
        elif u[0] == s[0] == "number" and name in ranges:
            lo, hi = ranges[name]
            degree = f32(1.0 - abs(u[1] - s[1]) / abs(hi - lo)) \
                if lo <= s[1] <= hi and lo <= u[1] <= hi else 0.0
        else:
            degree = 0.0
        total = f32(total + degree)
    return total


def figure(casedef, index, ranges, queries, candidates, target):
    """Every query against the candidates (itself left out by name)."""
    answers = []
    for q in queries:
        actual = q["solution"].get(target)
        if actual is None:
            continue
        best, bestscore = None, -1000000.0
        for c in candidates:
            if c["name"] == q["name"] or c["problem"].get(index) != q["problem"].get(index):
                continue
            s = score(casedef, ranges, c["problem"], q["problem"])
            if best is None:
                best = c
            if s > bestscore:
                best, bestscore = c, s
        answers.append((actual, best["solution"].get(target) if best else None, best is not None))
    answered = [(a, p) for a, p, ok in answers if ok]
    if all(a[0] == "number" for a, _, _ in answers):
        errors = [abs(a[1] - p[1]) for a, p in answered if p and p[0] == "number"]
        return "mae", sum(errors) / len(errors), len(answered)
    return "accuracy", sum(1 for a, p in answered if a == p) / len(answered), len(answered)


def check(veltran, spec, methods, counts):
    parts = spec.split(":")
    path, target = parts[0], parts[1]
    goals = (float(parts[2]), float(parts[3])) if len(parts) == 4 else None
    text = open(path, encoding="utf-8").read()
    casedef, index, ranges, original = parse(text)
    head = text[:original[0]["start"]]
    kind, before, _ = figure(casedef, index, ranges, original, original, target)
    for method in methods:
        what = "%s, %s, %s" % (os.path.basename(path), target, method)
        with tempfile.TemporaryDirectory() as tmp:
            out = os.path.join(tmp, "reduced.case")
            run = subprocess.run([veltran, "maintain", path, "--target", target, "--json",
                                  "--reduce", out, "--method", method], capture_output=True, text=True)
            faults = []
            if run.returncode != 0:
                print("FAIL %s: exit %d, %s" % (what, run.returncode, run.stderr.strip()))
                counts[1] += 1
                continue
            report = json.loads(run.stdout)["reduction"]
            reduced = open(out, encoding="utf-8").read()
            if open(path, encoding="utf-8").read() != text:
                faults.append("the original changed")
            _, _, _, kept = parse(reduced)
            names = [c["name"] for c in kept]
            byname = {c["name"]: c for c in original}
            if not reduced.startswith(head.rstrip("\n")):
                faults.append("the head differs")
            order = [c["name"] for c in original if c["name"] in set(names)]
            if names != order:
                faults.append("cases out of file order")
            for c in kept:
                if c["name"] not in byname or byname[c["name"]]["text"] != c["text"]:
                    faults.append("case %s is not the original's text" % c["name"])
            rest = reduced
            for c in kept:
                rest = rest.replace(c["text"], "", 1)
            if rest.strip() != head.strip():
                faults.append("text besides the head and the kept cases")
            checked = subprocess.run([veltran, "check", out], capture_output=True, text=True)
            if checked.returncode != 0:
                faults.append("veltran check: " + checked.stdout.strip().splitlines()[-1])
            _, after, answered = figure(casedef, index, ranges, original, kept, target)
            for side, want in (("before", before), ("after", after)):
                got = report[side][kind]
                if abs(got - want) > 1e-9 * max(1.0, abs(want)):
                    faults.append("%s %s %r, recomputed %r" % (side, kind, got, want))
            if report["after"]["cases"] != len(kept) or report["after"]["answered"] != answered:
                faults.append("after: %d cases, %d answered; recomputed %d, %d" % (
                    report["after"]["cases"], report["after"]["answered"], len(kept), answered))
            removed = 1 - len(kept) / len(original)
            loss = (before - after) * 100 if kind == "accuracy" else (after - before) / before
            if goals and method == "competence" and (removed < goals[0] or loss > goals[1]):
                faults.append("removed %.3f (at least %.3f wanted), lost %.4f (at most %.4f)" % (
                    removed, goals[0], loss, goals[1]))
            if faults:
                print("FAIL %s:\n  %s" % (what, "\n  ".join(faults)))
                counts[1] += 1
            else:
                print("ok   %s: %d of %d cases kept, %s %.5f before, %.5f after" % (
                    what, len(kept), len(original), kind, before, after))
                counts[0] += 1


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    counts = [0, 0]
    for spec in sys.argv[2:]:
        check(sys.argv[1], spec, ("competence", "cnn", "wilson"), counts)
    print("%d passed, %d failed" % tuple(counts))
    return 1 if counts[1] else 0


if __name__ == "__main__":
    sys.exit(main())
