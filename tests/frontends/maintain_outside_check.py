#!/usr/bin/env python3
"""`veltran maintain` checked from outside on generated case files.

    maintain_outside_check.py VELTRAN

Each file is made here from a seed: two index fields, an abstraction, a
number range, lists, keywords, a pre-processing rule, local fields and local
rules, cases without the target, duplicates and conflicts, names that share
prefixes, comments and blank lines between cases, a case sharing a line with
the end of the one before, and cases appended as the shell appends them;
the target a symbol, a string or a number; casebases of 1, 2 and more cases.

The oracle is `veltran retrieve` (the shell's own ranking of every candidate
of each case's problem, the case's own entry dropped), from which the script
recomputes every figure and finding of the report: the leave-one-out figure
(also against `veltran evaluate --json`), each case's coverage,
reachability, retrievals and roles, the misleading cases, the competence
groups, duplicates, conflicts and near duplicates. It checks that the text
and the JSON agree, that every line named is the case's `case instance`
line, that nothing depends on --threads; and, for every method, that the
reduced file is the original's head and the kept cases' texts in file order,
that it loads (`veltran check`, the shell), that its "after" figures are the
leave-one-out of every original case asked of it, that the original is never
changed, and that an OUT that is the original (by name, by symlink), a
folder, or in a missing folder is refused.
"""
import hashlib
import itertools
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

V = sys.argv[1]


def f32(x):
    """A score as the shell holds it: single precision."""
    return struct.unpack("f", struct.pack("f", x))[0]

COLOURS = ["red", "orange", "yellow", "green", "blue"]
SHAPES = ["round", "square", "flat"]
WORDS = ["pump", "leak", "noise", "valve", "motor", "belt"]
SYMS = ["alpha", "beta", "gamma"]

def header(kind, rules=True):
    h = "~ generated for maintain checks\n\nintroduction is\n  'Checks.'\nend;\n\n"
    h += """case definition is
  field colour type is (red, orange, yellow, green, blue) weight is 2;
  field shape type is (round, square, flat);
  field size type is number weight is 1.5;
  field count type is number;
  field owner type is string;
  field parts type is list;
  field keywords type is list weight is 0.5;
end;

index definition is
  index on colour;
  index on shape;
end;

modification definition is
  abstraction warm is (red, orange, yellow);
  field size similar range 0 to 50;
end;
"""
    if rules:
        h += """
preprocess rule definition is
  repair rule capsize is
    when size > 45
    then evaluate size to 45;
  end;
end;

repair rule definition is
  repair rule big is
    when size > 40
    then pr(['big']);
  end;
end;
"""
    return h

def gen(seed, n, kind, shell_tail=0, rules=True, dup_rate=0.1):
    rng = random.Random(seed)
    text = header(kind, rules)
    cases = []
    names = []
    def target_for(colour, size):
        if kind == "symbol":
            base = SYMS[(COLOURS.index(colour) if colour in COLOURS else 0) % 3]
            if rng.random() < 0.15: base = rng.choice(SYMS)
            return base
        if kind == "string":
            base = "fix " + (colour or "none")
            if rng.random() < 0.15: base = "fix " + rng.choice(COLOURS)
            return base
        v = (COLOURS.index(colour) if colour in COLOURS else 2) * 10 + int(size // 10 if size is not None else 0)
        if rng.random() < 0.2: v += rng.choice([-3, 3, 7])
        return float(v)
    def tlit(v):
        if kind == "symbol": return v
        if kind == "string": return "'%s'" % v
        return ("%d" % v) if v == int(v) else repr(v)
    def make_problem():
        p = {}
        p["colour"] = rng.choice(COLOURS)
        p["shape"] = rng.choice(SHAPES)
        if rng.random() > 0.1: p["size"] = float(rng.choice([5, 10, 12, 20, 25, 33, 41, 47, 50]))
        if rng.random() > 0.3: p["count"] = float(rng.randrange(4))
        if rng.random() > 0.3: p["owner"] = rng.choice(["ann", "bob", "cy"])
        if rng.random() > 0.3: p["parts"] = [rng.choice(WORDS), rng.randrange(3)]
        if rng.random() > 0.3: p["keywords"] = sorted(set(rng.sample(WORDS, rng.randrange(1, 3))))
        return p
    def vlit(f, v):
        if f in ("colour", "shape"): return v
        if f in ("size", "count"): return "%g" % v
        if f == "owner": return "'%s'" % v
        return "[" + " ".join(str(x) for x in v) + "]"
    def newname(i):
        # names sharing prefixes
        style = rng.random()
        if style < 0.3: return "c%d" % i
        if style < 0.5: return "c%d_b" % i
        if style < 0.7: return "case%d" % i
        return "c%dx" % i
    made = []
    for i in range(n):
        r = rng.random()
        if made and r < dup_rate:
            src = rng.choice(made)
            p = dict(src["problem"]); t = src["target"]
            if p.get("colour") == "warm": p["colour"] = "red"
        elif made and r < 2 * dup_rate:
            src = rng.choice(made)
            p = dict(src["problem"])
            if p.get("colour") == "warm": p["colour"] = "red"
            t = target_for(p.get("colour"), p.get("size"))
            if t == src["target"]:
                t = {"symbol": "delta", "string": "other", "number": 99.0}[kind]
        else:
            p = make_problem(); t = target_for(p.get("colour"), p.get("size"))
        if rng.random() < 0.08:
            t = None
            p = dict(p)
            if rng.random() < 0.5: p["colour"] = "warm"
        name = newname(i)
        while name in names: name += "z"
        names.append(name)
        # what stands before the case
        sep = rng.random()
        pre = ""
        shared = False
        if i > 0 and sep < 0.1:
            shared = True
        elif sep < 0.3:
            pre = "\n~ a comment about %s\n\n" % name
        elif sep < 0.5:
            pre = "\n\n"
        body = "case instance %s is\n" % name
        for f in ["colour", "shape", "size", "count", "owner", "parts", "keywords"]:
            if f in p: body += "  %s = %s;\n" % (f, vlit(f, p[f]))
        local = rng.random() < 0.15
        if local:
            body += "  depth = %d;\nlocal field definition is\n  field depth type is number;\n" % rng.randrange(5)
        body += "solution is\n"
        if t is not None: body += "  answer = %s;\n" % tlit(t)
        body += "  note = 'n%d';\n" % i
        if local and rng.random() < 0.7:
            body += "local repair rule definition is\n  repair rule deep%d is\n    when depth > 2\n    then pr(['deep']);\n  end;\n" % i
        body += "end;"
        if shared:
            text += " "
            begin = len(text)
        else:
            text += "\n" if not text.endswith("\n") else ""
            begin = len(text)
        text += pre + body
        made.append({"name": name, "problem": p, "target": t, "begin": begin})
    if not text.endswith("\n"): text += "\n"
    # cases appended as the shell appends them
    for k in range(shell_tail):
        src = rng.choice(made) if made and rng.random() < 0.5 else None
        p = dict(src["problem"]) if src else make_problem()
        if p.get("colour") == "warm": p["colour"] = "red"
        t = src["target"] if src else target_for(p.get("colour"), p.get("size"))
        name = "added%d" % k
        begin = len(text)
        if k == 1:
            text += "~ kept by hand\n"
        body = "\n\ncase instance %s is\n\n" % name
        for f in ["colour", "shape", "size", "count", "owner", "parts", "keywords"]:
            if f in p: body += "\t%s = %s;\n" % (f, vlit(f, p[f]))
        body += "\nsolution is\n\n\tnote = 'added';\n"
        if t is not None: body += "\tanswer = %s;\n" % tlit(t)
        body += "\nend;\n"
        text += body
        made.append({"name": name, "problem": p, "target": t, "begin": begin})
    for i, c in enumerate(made):
        c["end"] = made[i + 1]["begin"] if i + 1 < len(made) else len(text)
    return text, made

#!/usr/bin/env python3
FAIL = []
def bad(msg):
    FAIL.append(msg); print("FAIL:", msg)

def run(args, inp=None):
    p = subprocess.run([V] + args, input=inp, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr

def sha(path): return hashlib.sha256(open(path, "rb").read()).hexdigest()

def query_of(c):
    return {"id": c["name"], "problem": {k: v for k, v in c["problem"].items()}, "top": 100000, "adapt": False}

def rankings(path, cases):
    inp = "".join(json.dumps(query_of(c)) + "\n" for c in cases)
    rc, out, err = run(["retrieve", path, "--threads", "4"], inp)
    res = {}
    for line in out.splitlines():
        j = json.loads(line)
        res[j["id"]] = j
    return res

def loo_figures(cases_q, value, rank_lists, numeric):
    """rank_lists: name -> list of (case, score) excluding the query's own; None = failed"""
    answered = nocand = 0; right = 0; errs = []
    retrieved = {}
    for c in cases_q:
        r = rank_lists[c["name"]]
        if not r: nocand += 1; continue
        answered += 1
        got = value.get(r[0][0]); retrieved[c["name"]] = r[0][0]
        if numeric:
            if isinstance(got, float): errs.append(abs(got - c["target"]))
        else:
            right += (got == c["target"])
    fig = (sum(errs) / len(errs) if errs else None) if numeric else (right / answered if answered else None)
    return answered, nocand, fig, retrieved

def lines_ok(text, obj, path):
    lines = text.split("\n")
    def walk(o):
        if isinstance(o, dict):
            if "case" in o and "line" in o and isinstance(o["line"], int):
                ln = lines[o["line"] - 1]
                if not re.search(r"\bcase\s+instance\s+%s\b" % re.escape(o["case"]), ln):
                    bad("%s: line %d for %s is %r" % (path, o["line"], o["case"], ln))
            for v in o.values(): walk(v)
        elif isinstance(o, list):
            for v in o: walk(v)
    walk(obj)

def check(tag, text, cases, kind, near=0.98):
    d = os.path.join(WORK, tag); os.makedirs(d)
    F = d + "/kb.case"; open(F, "w").write(text)
    h0 = sha(F)
    numeric = kind == "number"
    value = {c["name"]: c["target"] for c in cases}
    qs = [c for c in cases if c["target"] is not None]
    rc, js1, err1 = run(["maintain", F, "--target", "answer", "--near", repr(near), "--json", "--threads", "1"])
    if rc != 0: bad("%s: maintain rc %d %s" % (tag, rc, err1)); return
    rc8, js8, _ = run(["maintain", F, "--target", "answer", "--near", repr(near), "--json", "--threads", "8"])
    if js1 != js8: bad(tag + ": json differs between threads")
    _, tx1, e1 = run(["maintain", F, "--target", "answer", "--near", repr(near), "--threads", "1"])
    _, tx8, _ = run(["maintain", F, "--target", "answer", "--near", repr(near), "--threads", "8"])
    if tx1 != tx8: bad(tag + ": text differs between threads")
    if e1: bad(tag + ": stderr not empty: " + e1)
    j = json.loads(js1)
    lines_ok(text, j, tag)
    # text lines: "name  line" pairs
    tl = text.split("\n")
    for m in re.finditer(r"^  (\S+)\s+(\d+)\s", tx1, re.M):
        nm, ln = m.group(1), int(m.group(2))
        if nm in value and not re.search(r"case\s+instance\s+%s\b" % re.escape(nm), tl[ln - 1]):
            bad("%s text: %s line %d" % (tag, nm, ln))
    rc, ev, _ = run(["evaluate", F, "--target", "answer", "--json", "--threads", "1"])
    ev = json.loads(ev)
    if ev != j["leaveoneout"]: bad(tag + ": leaveoneout != evaluate")
    # independent findings
    R = rankings(F, qs)
    ranks = {}; selfs = {}
    for c in qs:
        r = R[c["name"]]
        if "error" in r and "ranking" not in r:
            ranks[c["name"]] = []
            selfs[c["name"]] = 0.0
            continue
        lst = [(x["case"], f32(x["score"])) for x in r["ranking"]]
        selfs[c["name"]] = dict(lst).get(c["name"], 0.0)
        ranks[c["name"]] = [x for x in lst if x[0] != c["name"]]
    answered, nocand, fig, retrieved = loo_figures(qs, value, ranks, numeric)
    tol = fig if numeric else None
    if numeric and j.get("tolerance") is not None and fig is not None and abs(j["tolerance"] - fig) > 1e-9:
        bad("%s tolerance %s vs %s" % (tag, j["tolerance"], fig))
    def right(q, c):
        got = value.get(c)
        if numeric: return isinstance(got, float) and abs(got - value[q]) <= tol
        return got == value[q]
    summ = j["summary"]
    if numeric:
        if fig is not None and abs(summ["mae"] - fig) > 1e-9: bad("%s mae %s %s" % (tag, summ["mae"], fig))
    else:
        if fig is not None and abs(summ["accuracy"] - fig) > 1e-12: bad("%s acc %s %s" % (tag, summ["accuracy"], fig))
    # text summary
    m = re.search(r"^Summary: (\d+) cases?, leave-one-out (accuracy|mean abs error) ([0-9.]+|-)", tx1, re.M)
    if not m: bad(tag + ": no summary line " + tx1[-300:])
    else:
        if int(m.group(1)) != j["cases"]: bad(tag + " summary cases")
        if m.group(3) != "-" and fig is not None and abs(float(m.group(3)) - fig) > 1e-5: bad(tag + " text figure")
        for k in ["duplicates", "conflicts", "near duplicates", "misleading", "pivotal", "auxiliary", "never retrieved"]:
            mm = re.search(k + r" (\d+)", tx1.split("Summary:")[1])
            jk = k.replace(" ", "")
            if not mm or int(mm.group(1)) != summ[jk]: bad("%s summary %s text %s json %s" % (tag, k, mm and mm.group(1), summ[jk]))
    reach = {}
    for c in qs:
        rr = []
        for nm, s in ranks[c["name"]]:
            if not right(c["name"], nm): break
            rr.append(nm)
        reach[c["name"]] = rr
    allnames = [c["name"] for c in cases]
    cov = {n: [q for q in reach if n in reach[q]] for n in allnames}
    retr = {n: 0 for n in allnames}; wrong = {n: 0 for n in allnames}
    for q, c in retrieved.items():
        retr[c] += 1; wrong[c] += (not right(q, c))
    piv = {n for q in reach for n in reach[q] if len(reach[q]) == 1}
    aux = set()
    for n in allnames:
        if not cov[n] or n in piv: continue
        if any(o != n and set(cov[n]) <= set(cov[o]) for o in allnames): aux.add(n)
    mis = [(n, retr[n], wrong[n]) for n in allnames if wrong[n] and 2 * wrong[n] > retr[n]]
    comp = j["competence"]
    for row in comp["cases"]:
        n = row["case"]
        exp = (len(cov[n]), len(reach[n]) if n in reach else None, retr[n], n in piv, n in aux)
        got = (row["coverage"], row["reachability"], row["retrieved"], row["pivotal"], row["auxiliary"])
        if exp != got: bad("%s competence %s exp %s got %s" % (tag, n, exp, got))
    if comp["pivotal"] != len(piv) or comp["auxiliary"] != len(aux): bad(tag + " counts piv/aux")
    if comp["neverretrieved"] != sum(1 for n in allnames if retr[n] == 0): bad(tag + " never")
    gm = sorted([(m["case"], m["retrieved"], m["wrong"]) for m in j["misleading"]])
    if gm != sorted(mis): bad("%s misleading %s vs %s" % (tag, gm, sorted(mis)))
    # groups
    parent = {n: n for n in allnames}
    def root(x):
        while parent[x] != x: x = parent[x]
        return x
    for q, rr in reach.items():
        for k in rr[1:]:
            a, b = root(rr[0]), root(k)
            if a != b: parent[b] = a
    groups = {}
    for n in allnames:
        if cov[n]: groups.setdefault(root(n), []).append(n)
    if comp["groups"] != len(groups): bad("%s groups %d vs %d" % (tag, comp["groups"], len(groups)))
    if groups:
        sizes = sorted(len(g) for g in groups.values())
        if comp["largest"]["size"] != sizes[-1] or comp["smallest"]["size"] != sizes[0]: bad(tag + " group sizes")
    # duplicates / conflicts
    def key(c): return json.dumps(c["problem"], sort_keys=True)
    byk = {}
    for c in qs: byk.setdefault(key(c), []).append(c)
    dups = []; confl = []
    for k, g in byk.items():
        for i, c in enumerate(g):
            first = next((e for e in g[:i] if e["target"] == c["target"]), None)
            if first: dups.append((c["name"], first["name"]))
        if len({json.dumps(c["target"]) for c in g}) > 1: confl.append(sorted(c["name"] for c in g))
    gd = sorted((d["case"], d["sameas"]) for d in j["duplicates"])
    if sorted(dups) != gd: bad("%s dups %s vs %s" % (tag, gd, sorted(dups)))
    if len(j["duplicates"]) != len(dups): bad("%s ndups %d vs %d" % (tag, len(j["duplicates"]), len(dups)))
    gc = sorted(sorted(x["case"] for x in g["cases"]) if isinstance(g, dict) else sorted(x["case"] for x in g) for g in j["conflicts"])
    if gc != sorted(confl): bad("%s conflicts %s vs %s" % (tag, gc, sorted(confl)))
    # near
    sc = {c["name"]: dict(ranks[c["name"]]) for c in qs}
    nears = set()
    for a, b in itertools.combinations(qs, 2):
        A, B = a["name"], b["name"]
        if key(a) == key(b): continue
        if selfs[A] > 0 and selfs[B] > 0 and B in sc[A] and A in sc[B] and sc[A][B] / selfs[A] >= near and sc[B][A] / selfs[B] >= near:
            nears.add(tuple(sorted((A, B))))
    gn = {tuple(sorted((p["case"], p["other"]))) for p in j["nearduplicates"]}
    if gn != nears: bad("%s near %s vs %s" % (tag, sorted(gn), sorted(nears)))
    for p in j["nearduplicates"]:
        if abs(p["share"] - sc[p["case"]][p["other"]] / selfs[p["case"]]) > 1e-12 or \
           abs(p["othershare"] - sc[p["other"]][p["case"]] / selfs[p["other"]]) > 1e-12:
            bad("%s near share %s" % (tag, p))
    # reductions
    order = {c["name"]: i for i, c in enumerate(cases)}
    head = text[:cases[0]["begin"]]
    for meth in ["competence", "cnn", "wilson"]:
        outs = []
        for th in ["1", "8"]:
            O = "%s/out-%s-%s.case" % (d, meth, th)
            rc, o, e = run(["maintain", F, "--target", "answer", "--near", repr(near), "--json", "--threads", th, "--reduce", O, "--method", meth])
            if rc != 0: bad("%s %s rc %d %s" % (tag, meth, rc, e)); break
            jj = json.loads(o); outs.append((O, jj))
        if len(outs) < 2: continue
        (O1, j1), (O8, j8) = outs
        if open(O1, "rb").read() != open(O8, "rb").read(): bad(tag + meth + " OUT differs by threads")
        r1 = dict(j1["reduction"]); r8 = dict(j8["reduction"]); r1.pop("output"); r8.pop("output")
        if r1 != r8: bad(tag + meth + " reduction json differs by threads")
        out = open(O1).read()
        kept = re.findall(r"case\s+instance\s+(\w+)", out)
        exp = head + "".join(text[cases[order[k]]["begin"]:cases[order[k]]["end"]] for k in kept)
        if [order[k] for k in kept] != sorted(order[k] for k in kept): bad(tag + meth + " order")
        if exp != out:
            open(O1 + ".exp", "w").write(exp); bad(tag + meth + " OUT text differs from FILE's blocks")
        rc, co, ce = run(["check", O1])
        if rc != 0 or "0 errors" not in co: bad("%s %s check: %s %s" % (tag, meth, co[-200:], ce))
        rc, so, se = run([O1], "4\n")
        if rc != 0: bad("%s %s shell rc %d %s" % (tag, meth, rc, se))
        # after, independently
        R2 = rankings(O1, qs)
        rk2 = {}
        for c in qs:
            r = R2[c["name"]]
            rk2[c["name"]] = [] if "ranking" not in r else [(x["case"], x["score"]) for x in r["ranking"] if x["case"] != c["name"]]
        a2, n2, f2, _ = loo_figures(qs, value, rk2, numeric)
        red = j1["reduction"]
        key2 = "mae" if numeric else "accuracy"
        if red["after"]["cases"] != len(kept): bad(tag + meth + " after cases")
        if red["after"]["answered"] != a2 or red["after"]["nocandidate"] != n2: bad("%s %s after answered %s %s/%s" % (tag, meth, red["after"], a2, n2))
        g2 = red["after"].get(key2)
        if (g2 is None) != (f2 is None) or (f2 is not None and abs(g2 - f2) > 1e-9): bad("%s %s after %s vs %s" % (tag, meth, g2, f2))
        gb = red["before"].get(key2); eb = ev.get(key2)
        if gb != eb: bad("%s %s before %s vs evaluate %s" % (tag, meth, gb, eb))
        # text form of reduction
        rc, t2, _ = run(["maintain", F, "--target", "answer", "--near", repr(near), "--threads", "1", "--reduce", O1 + ".t", "--method", meth])
        mm = re.search(r"before\s+(\d+)\s+(\d+)\s+(\S+)\n\s+after\s+(\d+)\s+(\d+)\s+(\S+)", t2)
        if not mm: bad(tag + meth + " no before/after text")
        else:
            if int(mm.group(4)) != len(kept) or int(mm.group(5)) != a2: bad(tag + meth + " text after")
            if f2 is not None and abs(float(mm.group(6)) - f2) > 1e-5: bad(tag + meth + " text after fig")
        if open(O1 + ".t", "rb").read() != open(O1, "rb").read(): bad(tag + meth + " text-run OUT differs")
    if sha(F) != h0: bad(tag + ": FILE changed")
    return j



def refusals(tag):
    d = os.path.join(WORK, tag); os.makedirs(d)
    text, cases = gen(2, 5, "symbol")
    F = os.path.join(d, "kb.case"); open(F, "w").write(text)
    h0 = sha(F)
    os.symlink(F, os.path.join(d, "link.case"))
    os.makedirs(os.path.join(d, "folder"))
    for out, code in [(F, 2), (os.path.join(d, ".", "kb.case"), 2), (os.path.join(d, "link.case"), 2),
                      (os.path.join(d, "folder"), 1), (os.path.join(d, "no", "x.case"), 1), ("", 2)]:
        rc, o, e = run(["maintain", F, "--target", "answer", "--reduce", out])
        if rc != code or o or e.count("\n") != 1 or not e.startswith("veltran maintain: "):
            bad("%s: --reduce %r gave %d %r %r" % (tag, out, rc, o, e))
    if sha(F) != h0: bad(tag + ": FILE changed by a refusal")
    if sorted(os.listdir(d)) != ["folder", "kb.case", "link.case"]: bad(tag + ": left " + str(os.listdir(d)))
    if os.listdir(os.path.join(d, "folder")): bad(tag + ": wrote into the folder")


WORK = tempfile.mkdtemp(prefix="maintain_outside_")
try:
    for seed in range(6):
        for kind in ["symbol", "string", "number"]:
            n = [1, 2, 5, 12, 30, 40][seed % 6]
            text, cases = gen(seed, n, kind, shell_tail=seed % 2 * 3, rules=seed % 3 != 2)
            check("s%d%s" % (seed, kind), text, cases, kind, near=[0.98, 0.9, 0.5][seed % 3])
    refusals("refusals")
finally:
    subprocess.run(["rm", "-rf", WORK])
print("%d failures" % len(FAIL))
sys.exit(1 if FAIL else 0)
