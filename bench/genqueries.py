#!/usr/bin/env python3
"""Writes N JSON queries for `veltran retrieve`, one a line, over the fields of
the case files that gencases.py writes.

    python3 bench/genqueries.py N > queries.jsonl

Every value form occurs: symbols, numbers, strings, lists as arrays and as
typed-list text, descriptions; some queries give their constraints, some
ask for more or fewer candidates, some are not adapted. The same N always
gives the same queries.
"""

import json
import sys

from gencases import COLOURS, KINDS, OWNERS, PARTS, WORDS, Random


def query(r, i):
    problem = {"kind": r.pick(KINDS), "colour": r.pick(COLOURS)}
    problem["size"] = r.below(200) if r.below(4) else -(r.below(50) + 0.5)
    if r.below(2):
        problem["owner"] = r.pick(OWNERS)
    parts = [r.pick(PARTS) for _ in range(1 + r.below(3))]
    if r.below(3) == 0:
        problem["parts"] = "[" + " ".join(parts) + "];"
    else:
        problem["parts"] = parts + ([r.below(12) + 1] if r.below(4) == 0 else [])
    problem["keywords"] = " ".join(r.pick(WORDS) for _ in range(1 + r.below(5))) + "."
    q = {"id": i, "problem": problem}
    if r.below(5) == 0:
        q["constraints"] = {"kind": r.pick(KINDS)}
    if r.below(4) == 0:
        q["top"] = 1 + r.below(20)
    if r.below(5) == 0:
        q["adapt"] = False
    if r.below(10) == 0:
        q["answers"] = {"inspected": "no"}
    return json.dumps(q, separators=(",", ":"))


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        sys.stderr.write("usage: genqueries.py N (N >= 1) > queries.jsonl\n")
        return 2
    r = Random(20241224)
    for i in range(1, int(sys.argv[1]) + 1):
        sys.stdout.write(query(r, i) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
