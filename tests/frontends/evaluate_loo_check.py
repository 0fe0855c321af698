#!/usr/bin/env python3
"""An independent leave-one-out over the case files that bench/gencases.py
writes, held against `veltran evaluate --json`.

    evaluate_loo_check.py VELTRAN GENCASES [N...] [--helpdesk FILE]

For each N, the generator's file of N cases is evaluated on a string target
(advice) and a number target (cost), and the help desk example on its
advice, cost, parts and age, at one thread and at several; the counts, the
accuracy, the baseline, the confusion, the errors and the worst misses must
be the same as this script's own computation.

The script knows the shape of these two families rather than the whole
case-file language: the fields, weights, abstractions, ranges and
pre-processing rules of their headers (written out below), and case blocks
with one value a line. Scoring follows the rules
of the shell: each field's degree in double precision, rounded to single
precision, added up in single precision in the order of the case
definition; the best candidate is the first of the highest score.
"""

import json
import math
import re
import struct
import subprocess
import sys
import tempfile


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


class profile:
    """What the script knows of one family of case files: the case
    definition (name, type, weight) in order, the indexed field, the
    abstractions, the similarity ranges and the pre-processing rules."""

    def __init__(self, casedef, indexed, abstractions, ranges, preprocess):
        self.casedef = casedef
        self.weight = {name: f32(w) for name, _, w in casedef}
        self.indexed = indexed
        self.abstractions = abstractions
        self.ranges = {name: [(f32(lo), f32(hi)) for lo, hi in r] for name, r in ranges.items()}
        self.preprocess = preprocess


def generatedrules(user):
    # positive: a negative size becomes positive.
    return [(n, ("number", f32(-v[1])) if n == "size" and v[0] == "number" and v[1] < 0 else v)
            for n, v in user]


def helpdeskrules(user):
    # age: a printer past 200 (thousand) pages is old, an anonymous value
    # that ends up last; inkfirst, inksecond: ink among the first two
    # supplies replaced is a cartridge.
    out = []
    for n, v in user:
        if n == "replaced" and v[0] == "list":
            items = list(v[1])
            for i in (0, 1):
                if i < len(items) and items[i] == ("symbol", "ink"):
                    items[i] = ("symbol", "cartridge")
            v = ("list", items)
        out.append((n, v))
    pages = first(user, "pages")
    if pages is not None and pages[0] == "number" and pages[1] > 200:
        out.append(("age", ("symbol", "old")))
    return out


GENERATED = profile(
    [("kind", "symbol", 2.0), ("colour", "symbol", 1.5), ("size", "number", 0.5),
     ("owner", "string", 1.0), ("parts", "list", 1.0), ("keywords", "list", 3.0),
     ("advice", "string", 0.0)],
    "kind", {"warm": ["red", "orange", "yellow"], "cold": ["green", "blue", "grey"]},
    {"size": [(-5.0, 5.0)]}, generatedrules)

HELPDESK = profile(
    [("model", "symbol", 2.0), ("symptom", "symbol", 3.0), ("pages", "number", 1.0),
     ("display", "string", 1.0), ("replaced", "list", 1.0), ("keywords", "list", 2.0)],
    "symptom", {"printquality": ["blank", "faint", "streaks"], "mechanical": ["jam", "noisy"]},
    {"pages": [(0.0, 300.0)]}, helpdeskrules)

P = GENERATED  # the family at hand

# Values: (type, payload) with type "string", "symbol", "number" or "list".
TOKEN = re.compile(r"\s*(\[|\]|'[^']*'|-?[0-9]+(?:\.[0-9]+)?|[A-Za-z_][A-Za-z0-9_]*)")


def parsevalue(text):
    tokens = TOKEN.findall(text)
    pos = 0

    def item():
        nonlocal pos
        t = tokens[pos]
        pos += 1
        if t == "[":
            items = []
            while tokens[pos] != "]":
                items.append(item())
            pos += 1
            return ("list", items)
        if t.startswith("'"):
            return ("string", t[1:-1])
        if t[0].isdigit() or t[0] == "-":
            return ("number", f32(float(t)))
        return ("symbol", t)

    value = item()
    assert pos == len(tokens), text
    return value


def parsecases(path):
    cases = []
    mode = None
    for line in open(path):
        line = line.rstrip("\n")
        m = re.match(r"case instance (\w+) is$", line)
        if m:
            cases.append({"name": m.group(1), "problem": [], "solution": [], "localdefs": set()})
            mode = "problem"
            continue
        if not cases:
            continue
        if line == "solution is":
            mode = "solution"
        elif line in ("local field definition is", "local repair rule definition is"):
            mode = "other"
        elif line == "end;" and mode in ("problem", "solution"):
            mode = None
        elif mode == "other":
            m = re.match(r"\s+field (\w+) type is", line)
            if m:
                cases[-1]["localdefs"].add(m.group(1))
        elif mode in ("problem", "solution"):
            m = re.match(r"\s+(\w+) = (.*);$", line)
            if m:
                cases[-1][mode].append((m.group(1), parsevalue(m.group(2))))
    return cases


def first(chain, name):
    for n, v in chain:
        if n == name:
            return v
    return None


def isabstraction(s):
    return s in P.abstractions


def sameabstraction(a, b):
    if isabstraction(a) or isabstraction(b):
        return False
    return any(a in members and b in members for members in P.abstractions.values())


def usertextmatch(user, a, b):
    v = first(user, a)
    return v is not None and v[0] == "string" and v[1] == b


def prefixscore(user, w, a, b):
    if not a:
        return 0.0
    total = 0.0
    for p, q in zip(a, b):
        if p[0] != q[0]:
            break
        if p[0] in ("string", "number"):
            if p[1] != q[1]:
                break
            total += 1.0
        elif p[0] == "symbol":
            if p[1] == q[1]:
                total += 1.0
            elif sameabstraction(p[1], q[1]) or usertextmatch(user, p[1], q[1]):
                total += 0.75
            else:
                break
        else:
            r = prefixscore(user, 1.0, p[1], q[1])
            if r <= 0.0:
                break
            total += r
    return f32(total / len(a) * w)


def contribution(user, p, b):
    for q in b:
        if q[0] != p[0]:
            continue
        if p[0] in ("string", "number"):
            if p[1] == q[1]:
                return 1.0
        elif p[0] == "symbol":
            if p[1] == q[1]:
                return 1.0
            if sameabstraction(p[1], q[1]) or usertextmatch(user, p[1], q[1]):
                return 0.75
        else:
            r = prefixscore(user, 1.0, p[1], q[1])
            if r > 0.0:
                return r
    return 0.0


def listscore(user, w, a, b):
    if not b:
        return 0.0
    total = sum(contribution(user, p, b) for p in a)
    return f32(total / len(b) * w)


def skeleton(word):
    out = []
    dropped = False
    for c in word:
        if c in "nastie":
            dropped = True
        elif out and c == out[-1] and not dropped:
            pass
        else:
            out.append(c)
            dropped = False
    return out


def wordmatch(a, b):
    x, y = skeleton(a), skeleton(b)
    if len(x) >= 2 and len(y) >= 2:
        i = 0
        while i + 1 < len(x) and i + 1 < len(y):
            if x[i] == y[i + 1] and x[i + 1] == y[i]:
                x[i], x[i + 1] = x[i + 1], x[i]
            i += 1
    return x == y


def keywordscore(w, stored, user):
    n = len(stored)
    if n == 0:
        return 0.0
    words = [item[1] for item in stored]

    def matches(word):
        return any(wordmatch(word, k) for k in words)

    m = 0
    for i, q in enumerate(user):
        if m >= n:
            break
        if matches(q[1]):
            m += 1
        if i + 1 < len(user):
            if matches(q[1] + user[i + 1][1]):
                m += 1
            if i + 2 < len(user) and matches(q[1] + user[i + 1][1] + user[i + 2][1]):
                m += 1
    return f32(w * m / n)


def fieldscore(user, name, s, u):
    w = P.weight.get(name, 1.0)
    if s[0] != u[0]:
        return 0.0
    if s[0] == "string":
        return w if s[1] == u[1] else 0.0
    if s[0] == "symbol":
        if s[1] == u[1]:
            return w
        return f32(0.75 * w) if sameabstraction(s[1], u[1]) else 0.0
    if s[0] == "number":
        if s[1] == u[1]:
            return w
        for lo, hi in P.ranges.get(name, []):
            if lo <= s[1] <= hi and lo <= u[1] <= hi:
                return f32(w * (1.0 - abs(u[1] - s[1]) / abs(hi - lo)))
        return 0.0
    if name == "keywords":
        return keywordscore(w, s[1], u[1])
    return listscore(user, w, s[1], u[1])


def casescore(stored, user):
    total = f32(0.0)
    for name, u in user:
        s = first(stored["problem"], name)
        if s is not None:
            total = f32(total + fieldscore(user, name, s, u))
    defined = {name for name, _, _ in P.casedef} | stored["localdefs"]
    for name, u in user:
        if name not in defined:
            s = first(stored["solution"], name)
            if s is not None:
                total = f32(total + fieldscore(user, name, s, u))
    return total


def usercase(c):
    user = []
    for name, kind, _ in P.casedef:
        v = first(c["problem"], name)
        if v is None and kind == "list" and name == "keywords":
            v = ("list", [])
        if v is not None:
            user.append((name, v))
    return P.preprocess(user)


def label(v):
    if v is None:
        return None
    if v[0] == "string":
        return "'%s'" % v[1]
    if v[0] == "number":
        return "%.5f" % v[1]
    if v[0] == "symbol":
        return v[1]
    return "[ " + " ".join(label(item) for item in v[1]) + " ]"


def targetof(c, field):
    v = first(c["solution"], field)
    return v if v is not None else first(c["problem"], field)


def leaveoneout(cases, field):
    byindex = {}
    for c in cases:
        byindex.setdefault(label(first(c["problem"], P.indexed)), []).append(c)
    results = []
    for q in cases:
        actual = targetof(q, field)
        if actual is None:
            continue
        user = usercase(q)
        constraint = first(user, P.indexed)
        candidates = [c for c in byindex.get(constraint[1], []) if c is not q]
        if not candidates:
            results.append({"query": q["name"], "actual": actual, "status": "nocandidate"})
            continue
        best, bestscore = candidates[0], -1000000.0
        for c in candidates:
            s = casescore(c, user)
            if s > bestscore:
                best, bestscore = c, s
        results.append({"query": q["name"], "actual": actual, "status": "answered",
                        "retrieved": best["name"], "predicted": targetof(best, field),
                        "score": bestscore})
    return results


def expected(field, results):
    answered = [r for r in results if r["status"] == "answered"]
    e = {"target": field, "cases": len(results), "answered": len(answered),
         "nocandidate": len(results) - len(answered), "failed": 0}
    numeric = all(r["actual"][0] == "number" for r in results)
    if numeric:
        mean = sum(r["actual"][1] for r in results) / len(results)
        scored = [r for r in answered if r["predicted"] is not None and r["predicted"][0] == "number"]
        errors = [abs(r["predicted"][1] - r["actual"][1]) for r in scored]
        base = [abs(mean - r["actual"][1]) for r in scored]
        n = len(scored)
        e.update({"scored": n, "mae": sum(errors) / n, "rmse": math.sqrt(sum(x * x for x in errors) / n),
                  "baseline": {"mean": mean, "mae": sum(base) / n,
                               "rmse": math.sqrt(sum(x * x for x in base) / n)}})
        nonumber = [r for r in answered if r not in scored]
        wrong = sorted([(err, r) for err, r in zip(errors, scored) if err > 0],
                       key=lambda t: -t[0])
        misses = [{"query": r["query"], "retrieved": r["retrieved"], "actual": r["actual"][1],
                   "predicted": label(r["predicted"]), "error": None} for r in nonumber]
        misses += [{"query": r["query"], "retrieved": r["retrieved"], "actual": r["actual"][1],
                    "predicted": r["predicted"][1], "error": err} for err, r in wrong]
    else:
        counts = {}
        for r in results:
            counts.setdefault(label(r["actual"]), 0)
            counts[label(r["actual"])] += 1
        order = sorted(counts, key=lambda k: -counts[k])  # stable: first met among equals
        assert len(order) <= 20
        majority = order[0]
        right = sum(1 for r in answered if label(r["predicted"]) == label(r["actual"]))
        e["accuracy"] = right / len(answered)
        e["baseline"] = {"value": majority,
                         "accuracy": sum(1 for r in answered if label(r["actual"]) == majority) / len(answered)}
        confusion = {}
        for r in answered:
            row = confusion.setdefault(label(r["actual"]), {})
            p = label(r["predicted"]) or "(none)"
            row[p] = row.get(p, 0) + 1
        e["confusion"] = confusion
        wrong = [r for r in answered if label(r["predicted"]) != label(r["actual"])]
        wrong.sort(key=lambda r: -r["score"])
        misses = [{"query": r["query"], "retrieved": r["retrieved"], "actual": label(r["actual"]),
                   "predicted": label(r["predicted"]), "score": r["score"]} for r in wrong]
    e["misses"] = misses[:10]
    return e


def same(a, b, path=""):
    """Differences between the expected and the reported object."""
    if isinstance(a, dict) and isinstance(b, dict):
        out = []
        if set(a) - set(b) - {"failures"}:
            out.append("%s: missing %s" % (path, sorted(set(a) - set(b))))
        for k in a:
            if k in b:
                out += same(a[k], b[k], path + "." + k)
        return out
    if isinstance(a, list) and isinstance(b, list):
        if len(a) != len(b):
            return ["%s: %d entries, reported %d" % (path, len(a), len(b))]
        return [d for i, (x, y) in enumerate(zip(a, b)) for d in same(x, y, "%s[%d]" % (path, i))]
    if isinstance(a, float) and isinstance(b, (int, float)):
        if path.endswith(".score"):
            return [] if f32(b) == a else ["%s: %r, reported %r" % (path, a, b)]
        return [] if math.isclose(a, b, rel_tol=1e-12, abs_tol=1e-12) else [
            "%s: %r, reported %r" % (path, a, b)]
    return [] if a == b else ["%s: %r, reported %r" % (path, a, b)]


def check(veltran, path, title, targets, counts):
    cases = parsecases(path)
    for field in targets:
        want = expected(field, leaveoneout(cases, field))
        for threads in ("1", "4"):
            run = subprocess.run([veltran, "evaluate", path, "--target", field, "--json",
                                  "--threads", threads], capture_output=True, text=True)
            what = "%s, %s, %s threads" % (title, field, threads)
            if run.returncode != 0 or run.stderr:
                print("FAIL %s: exit %d, %s" % (what, run.returncode, run.stderr.strip()))
                counts[1] += 1
                continue
            diffs = same(want, json.loads(run.stdout))
            if diffs:
                print("FAIL %s:\n  %s" % (what, "\n  ".join(diffs[:10])))
                counts[1] += 1
                continue
            summary = ("accuracy %.5f" % want["accuracy"] if "accuracy" in want
                       else "mae %.5f rmse %.5f" % (want["mae"], want["rmse"]))
            print("ok   %s: %d answered, %d without candidate, %s" % (
                what, want["answered"], want["nocandidate"], summary))
            counts[0] += 1


def main():
    global P
    args = sys.argv[1:]
    helpdesk = None
    if "--helpdesk" in args:
        i = args.index("--helpdesk")
        helpdesk = args[i + 1]
        del args[i:i + 2]
    if len(args) < 2:
        sys.stderr.write("usage: evaluate_loo_check.py VELTRAN GENCASES [N...] [--helpdesk FILE]\n")
        return 2
    veltran, gencases = args[0], args[1]
    sizes = [int(n) for n in args[2:]] or [300, 1000]
    counts = [0, 0]
    P = GENERATED
    for n in sizes:
        with tempfile.NamedTemporaryFile("w", suffix=".case") as f:
            subprocess.run([sys.executable, gencases, str(n)], stdout=f, check=True)
            f.flush()
            check(veltran, f.name, "%d generated cases" % n, ("advice", "cost"), counts)
    if helpdesk:
        P = HELPDESK
        check(veltran, helpdesk, "help desk", ("advice", "cost", "parts", "age"), counts)
    print("%d passed, %d failed" % tuple(counts))
    return 1 if counts[1] else 0


if __name__ == "__main__":
    sys.exit(main())
