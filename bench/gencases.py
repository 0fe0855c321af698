#!/usr/bin/env python3
"""Writes a valid case file of N generated cases on standard output.

    python3 bench/gencases.py N > file.case

The file has the shape of a real knowledge base: an introduction, string,
number, symbol and list fields (among them a "keywords" list), an index on a
symbol field, abstractions, a similarity range, pre-processing and global
repair rules, and cases with problem and solution values; every 50th case
also has a local field and a local repair rule. The same N always gives the
same file, and the file passes every start-up check.
"""

import sys

KINDS = ["pump", "valve", "motor", "fan", "belt", "gear", "seal", "pipe", "tank", "hose"]
COLOURS = ["red", "orange", "yellow", "green", "blue", "grey"]
OWNERS = ["Smith", "Jones", "Taylor", "Brown", "Wilson", "Evans", "Thomas", "Roberts",
          "Walker", "Wright", "Green", "Hall", "Wood", "Clarke", "Hughes", "Edwards"]
PARTS = ["bolt", "nut", "washer", "seal", "gasket", "spring", "shaft", "bearing", "clip",
         "screw", "rivet", "pin", "ring", "valve", "hose", "belt", "filter", "pulley"]
WORDS = ["leak", "noise", "rattle", "squeal", "drip", "crack", "rust", "wear", "heat",
         "smoke", "smell", "stuck", "loose", "slow", "fast", "vibration", "pressure",
         "flow", "power", "start", "stop", "spark", "dust", "water", "oil", "grease"]
ADVICE = ["Tighten the bolts", "Replace the seal", "Clean the filter", "Grease the bearing",
          "Check the belt tension", "Replace the gasket", "Flush with clean water",
          "Call the manufacturer", "Fit a new spring", "Align the shaft"]


class Random:
    """A small xorshift generator, so that the output never depends on the
    version of Python's own generator."""

    def __init__(self, seed):
        self.state = seed or 1

    def next(self):
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFFFFFFFFFF
        x ^= x >> 7
        x ^= (x << 17) & 0xFFFFFFFFFFFFFFFF
        self.state = x
        return x

    def below(self, n):
        return self.next() % n

    def pick(self, items):
        return items[self.next() % len(items)]


HEADER = """~ A generated knowledge base of {n} cases.
introduction is
'Generated casebase of {n} cases\\n',
'Answer each question.'
end;

case definition is
  field kind type is ({kinds}) weight is 2
    prompt is ['What kind of part is it?'];
  field colour type is ({colours}) weight is 1.5;
  field size type is number weight is 0.5 prompt is ['How large is it' '(in cm)?'];
  field owner type is string;
  field parts type is list prompt is ['List the parts' 'one by one'];
  field keywords type is list weight is 3 prompt is ['Describe the fault'];
  field advice type is string weight is 0;
end;

index definition is
  index on kind;
end;

modification definition is
  abstraction warm is (red, orange, yellow);
  abstraction cold is (green, blue, grey);
  field size similar range -5 to 5;
end;

preprocess rule definition is
  repair rule positive is
    when size < 0
    then evaluate size to - size;
  end;
end;

repair rule definition is
  repair rule big is
    when size > 100 and not colour is warm
    then change advice to 'Use two people';
         change weight of size to 2;
  end;
  repair rule nokeywords is
    when keywords is [] or owner is undefined
    then pr(['No keywords given']);
  end;
  repair rule scaled is
    when (size + 1) * 2 >= 3 ^ 2 and hd(parts) is bolt
    then evaluate size to size - (size / 10);
  end;
end;
"""


def number(r):
    """A size as a person writes it: mostly whole numbers, some with a
    fraction, a few negative."""
    whole = r.below(200)
    if r.below(4) == 0:
        text = "%d.%d" % (whole, r.below(10))
    else:
        text = str(whole)
    return "-" + text if r.below(20) == 0 else text


def partlist(r):
    items = []
    for _ in range(1 + r.below(4)):
        choice = r.below(8)
        if choice == 0:
            items.append(str(1 + r.below(12)))
        elif choice == 1:
            items.append("'%s'" % r.pick(PARTS))
        elif choice == 2:
            items.append("[%s %s]" % (r.pick(PARTS), r.pick(PARTS)))
        else:
            items.append(r.pick(PARTS))
    return "[" + " ".join(items) + "]"


def case(r, i):
    lines = ["case instance case%d is" % i,
             "  kind = %s;" % r.pick(KINDS),
             "  colour = %s;" % r.pick(COLOURS),
             "  size = %s;" % number(r),
             "  owner = '%s';" % r.pick(OWNERS),
             "  parts = %s;" % partlist(r),
             "  keywords = [%s];" % " ".join(r.pick(WORDS) for _ in range(r.below(5)))]
    local = i % 50 == 0
    if local:
        lines.append("  inspected = %s;" % ("yes" if r.below(2) else "no"))
        lines.append("local field definition is")
        lines.append("  field inspected type is (yes, no);")
    lines.append("solution is")
    lines.append("  advice = '%s';" % r.pick(ADVICE))
    lines.append("  cost = %d;" % (5 * (1 + r.below(40))))
    if local:
        lines.append("local repair rule definition is")
        lines.append("  repair rule lift%d is" % i)
        lines.append("    when hd(parts) is bolt or inspected is no")
        lines.append("    then change advice to 'Inspect the part first';")
        lines.append("  end;")
    lines.append("end;")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit() or int(sys.argv[1]) < 1:
        sys.stderr.write("usage: gencases.py N (N >= 1) > file.case\n")
        return 2
    n = int(sys.argv[1])
    out = sys.stdout
    out.write(HEADER.format(n=n, kinds=", ".join(KINDS), colours=", ".join(COLOURS)))
    r = Random(20240601)
    chunk = []
    for i in range(1, n + 1):
        chunk.append(case(r, i))
        if len(chunk) == 10000:
            out.write("\n" + "\n".join(chunk) + "\n")
            chunk = []
    if chunk:
        out.write("\n" + "\n".join(chunk) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
