#!/usr/bin/env python3
"""An independent check of `veltran maintain` on case files made by
`veltran import` (enumerations and numbers with similarity ranges, weight 1,
one index, no rules), held against its own JSON.

    maintain_check.py VELTRAN FILE:TARGET[:MINREMOVED:MAXLOSS] ...

For each file, and for a copy of it with planted duplicates and conflicts
(cases repeated at its end under new names, with the same or another value
of the target), the script recomputes every finding: duplicates, conflicts,
near duplicates, misleading cases, each case's coverage, reachability,
retrievals, pivotal and auxiliary roles, and the competence groups.
For each file and each method it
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


def rankings(casedef, index, ranges, cases, target):
    """Each query's candidates best first: (candidate number, score)."""
    out = {}
    for qi, q in enumerate(cases):
        if target not in q["solution"]:
            continue
        scored = [(ci, score(casedef, ranges, c["problem"], q["problem"]))
                  for ci, c in enumerate(cases)
                  if ci != qi and c["problem"].get(index) == q["problem"].get(index)]
        # The first of the highest score, then by score, ties in file order.
        out[qi] = sorted(scored, key=lambda e: (-e[1], e[0]))
    return out


def findings(casedef, index, ranges, cases, target, near=0.98):
    values = [c["solution"].get(target) for c in cases]
    queries = [i for i, v in enumerate(values) if v is not None]
    numeric = all(values[i][0] == "number" for i in queries)
    ranks = rankings(casedef, index, ranges, cases, target)
    tolerance = None
    if numeric:
        errors = [abs(values[r[0][0]][1] - values[q][1]) for q, r in ranks.items()
                  if r and values[r[0][0]] is not None and values[r[0][0]][0] == "number"]
        tolerance = sum(errors) / len(errors)

    def right(q, c):
        if values[c] is None:
            return False
        if numeric:
            return values[c][0] == "number" and abs(values[c][1] - values[q][1]) <= tolerance
        return values[c] == values[q]

    def key(c):
        return tuple(sorted(cases[c]["problem"].items()))

    names = [c["name"] for c in cases]
    f = {"duplicates": [], "conflicts": [], "nearduplicates": [], "misleading": []}
    groups = {}
    for q in queries:
        groups.setdefault(key(q), []).append(q)
    for g in sorted(groups.values()):
        if len(g) < 2:
            continue
        for k, c in enumerate(g):
            first = next((e for e in g[:k] if values[e] == values[c]), None)
            if first is not None:
                f["duplicates"].append((names[c], names[first]))
        if any(values[c] != values[g[0]] for c in g):
            f["conflicts"].append([names[c] for c in g])
    f["duplicates"].sort(key=lambda d: names.index(d[0]))
    selfscore = {q: score(casedef, ranges, cases[q]["problem"], cases[q]["problem"]) for q in queries}
    nearset = {q: {c for c, s in ranks[q] if selfscore[q] > 0 and s >= near * selfscore[q]}
               for q in queries}
    for a in queries:
        for b in sorted(nearset[a]):
            if b > a and a in nearset.get(b, set()) and key(a) != key(b):
                f["nearduplicates"].append((names[a], names[b]))
    retrieved = {c: [] for c in range(len(cases))}
    reach = {}
    for q in queries:
        r = ranks[q]
        if r:
            retrieved[r[0][0]].append(q)
        reach[q] = []
        for c, _ in r:
            if not right(q, c):
                break
            reach[q].append(c)
    mis = []
    for c in range(len(cases)):
        wrong = sum(1 for q in retrieved[c] if not right(q, c))
        if wrong and 2 * wrong > len(retrieved[c]):
            mis.append((names[c], len(retrieved[c]), wrong))
    f["misleading"] = sorted(mis, key=lambda m: -m[2])
    coverage = {c: {q for q in queries if c in reach[q]} for c in range(len(cases))}
    pivotal = {reach[q][0] for q in queries if len(reach[q]) == 1}
    auxiliary = {c for c in range(len(cases)) if coverage[c] and c not in pivotal and any(
        o != c and coverage[c] <= coverage[o] for o in range(len(cases)))}
    f["cases"] = [(names[c], len(coverage[c]), len(reach[c]) if c in reach else None,
                   len(retrieved[c]), c in pivotal, c in auxiliary) for c in range(len(cases))]
    # Competence groups: cases linked by a query that both answer rightly.
    parent = list(range(len(cases)))

    def root(x):
        while parent[x] != x:
            x = parent[x]
        return x
    for q in queries:
        for c in reach[q][1:]:
            parent[root(c)] = root(reach[q][0])
    members = {}
    for c in range(len(cases)):
        if coverage[c]:
            members.setdefault(root(c), []).append(c)
    sizes = sorted(len(g) for g in members.values())
    f["groups"] = (len(members), sizes[-1] if sizes else None, sizes[0] if sizes else None)
    return f


def reported(j):
    f = {"duplicates": [(d["case"], d["sameas"]) for d in j["duplicates"]],
         "conflicts": [[e["case"] for e in g] for g in j["conflicts"]],
         "nearduplicates": [(p["case"], p["other"]) for p in j["nearduplicates"]],
         "misleading": [(m["case"], m["retrieved"], m["wrong"]) for m in j["misleading"]]}
    f["cases"] = [(e["case"], e["coverage"], e["reachability"], e["retrieved"], e["pivotal"],
                   e["auxiliary"]) for e in j["competence"]["cases"]]
    comp = j["competence"]
    f["groups"] = (comp["groups"], comp["largest"]["size"] if comp["largest"] else None,
                   comp["smallest"]["size"] if comp["smallest"] else None)
    return f


def planted(text, cases, target):
    """The text with duplicates and conflicts of some cases appended."""
    extra = []
    for k, c in enumerate(cases[::37]):
        value = c["solution"][target]
        if k % 2:
            if value[0] == "number":
                other = "%g" % (value[1] + 1)
            else:
                others = sorted({d["solution"][target] for d in cases} - {value})
                other = "'%s'" % others[0][1] if others[0][0] == "string" else others[0][1]
            block = re.sub(r"(\n\s+%s = ).*;" % target, lambda m: m.group(1) + other + ";", c["text"])
        else:
            block = c["text"]
        extra.append(block.replace("case instance %s is" % c["name"],
                                   "case instance %s_again is" % c["name"], 1))
    return text + "\n" + "\n\n".join(extra) + "\n"


def checkfindings(veltran, path, target, counts):
    text = open(path, encoding="utf-8").read()
    for title, body in (("", text), (" with planted duplicates and conflicts",
                                     planted(text, parse(text)[3], target))):
        what = "%s, %s: findings%s" % (os.path.basename(path), target, title)
        with tempfile.TemporaryDirectory() as tmp:
            file = os.path.join(tmp, "kb.case")
            open(file, "w", encoding="utf-8").write(body)
            casedef, index, ranges, cases = parse(body)
            want = findings(casedef, index, ranges, cases, target)
            run = subprocess.run([veltran, "maintain", file, "--target", target, "--json"],
                                 capture_output=True, text=True)
            if run.returncode != 0:
                print("FAIL %s: exit %d, %s" % (what, run.returncode, run.stderr.strip()))
                counts[1] += 1
                continue
            got = reported(json.loads(run.stdout))
            faults = []
            for k in want:
                if want[k] != got[k]:
                    if isinstance(want[k], list):
                        diff = [(w, g) for w, g in zip(want[k], got[k]) if w != g][:3]
                        faults.append("%s: %d expected, %d reported; first differences %r" % (
                            k, len(want[k]), len(got[k]), diff))
                    else:
                        faults.append("%s: %r expected, %r reported" % (k, want[k], got[k]))
            if faults:
                print("FAIL %s:\n  %s" % (what, "\n  ".join(faults)))
                counts[1] += 1
            else:
                print("ok   %s: %d duplicates, %d conflicts, %d near pairs, %d misleading, "
                      "groups %r" % (what, len(want["duplicates"]), len(want["conflicts"]),
                                     len(want["nearduplicates"]), len(want["misleading"]),
                                     want["groups"]))
                counts[0] += 1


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
        checkfindings(sys.argv[1], spec.split(":")[0], spec.split(":")[1], counts)
        check(sys.argv[1], spec, ("competence", "cnn", "wilson"), counts)
    print("%d passed, %d failed" % tuple(counts))
    return 1 if counts[1] else 0


if __name__ == "__main__":
    sys.exit(main())
