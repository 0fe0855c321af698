#include "adapt/conditions.h"

#include "support/builders.h"

namespace veltran::testing {
namespace {

class conditiontest : public adaptfixture {
 protected:
  void SetUp() override {
    // The base goes first because it points the state at work, and matchcombtree gets its case
    // through the state.
    adaptfixture::SetUp();
    // The abstraction reds is a member of warm, so red belongs to warm only by way of a second
    // lookup.
    abstraction("warm", {"hot", "reds"});
    abstraction("reds", {"red", "crimson"});
    // These two name each other. A search that did not notice the repeat would never end for a
    // symbol found in neither, such as zzz.
    abstraction("ring1", {"ring2", "x"});
    abstraction("ring2", {"ring1", "y"});
    // The order matters: later tests take colour as the first value of the chain and parts as the
    // fourth.
    put(work->problem, newsymbolval("colour", "red"));
    put(work->problem, newstringval("note", "red"));
    put(work->problem, newnumberval("size", 5.0f));
    put(work->problem, newlistval("parts", items(sym("wheel"), sym("spare"))));
    // Both a and b occur twice, so the literal [a b] is matched twice over. This is the source of
    // the value 2 in the rows below.
    put(work->problem, newlistval("pairs", items(sym("a"), sym("a"), sym("b"), sym("b"))));
    put(work->problem, newlistval("nums", items(num(2), num(3))));
    // The first element is a list and the second, x, is a member of ring1, so one field serves
    // both the nested list rows and the abstraction row.
    put(work->problem, newlistval("nested", items(sub(items(num(1), num(2))), sym("x"))));
    // This field exists but holds no elements, unlike the field "missing", which has no value at
    // all.
    put(work->problem, newlistval("empty", nullptr));
    put(work->problem, newsymbolval("shade", "zzz"));
    put(work->problem, newnumberval("zero", 0.0f));
    put(work->problem, newnumberval("third", 0.3f));
    put(work->problem, newstringval("label", "text"));
  }
  // The tree is only lent for the call, and the caller keeps ownership.
  short value(const std::unique_ptr<combnode>& c) { return matchcombtree(st, c.get()); }
};

// A row holds a function that builds the tree, not the tree itself. Trees are held by unique_ptr
// and cannot be copied, while a vector made from a braced list copies its rows.
struct row {
  const char* name;
  std::function<std::unique_ptr<combnode>()> build;
  short expected;
};

TEST_F(conditiontest, TruthValuesOfEveryForm) {
  // Two rows need some working out. In nested, tl leaves [x] and hd picks x, which ring1 contains.
  // The sum of 0.1f and 0.2f is about 0.3000000045 as a double, while the stored 0.3f widens to
  // about 0.3000000119, so the two are not equal. In the rows on and, a satisfied left operand
  // lets the value of the right one through unchanged, which is why "true and 2" gives 2 but "2
  // and true" gives 1.
  const std::vector<row> rows = {
      {"symbol equal", [] { return isym("colour", "red"); }, 1},
      {"symbol differs", [] { return isym("colour", "blue"); }, 0},
      {"symbol of an undefined field", [] { return isym("missing", "red"); }, 0},
      {"string value by its text", [] { return isym("note", "red"); }, 1},
      {"number never a symbol", [] { return isym("size", "red"); }, 0},
      {"list never a symbol", [] { return isym("parts", "wheel"); }, 0},
      {"direct abstraction member", [] { return isym("colour", "reds"); }, 1},
      {"nested abstraction member", [] { return isym("colour", "warm"); }, 1},
      {"string value through an abstraction", [] { return isym("note", "warm"); }, 1},
      {"not a member", [] { return isym("shade", "warm"); }, 0},
      {"abstraction cycle, not a member", [] { return isym("shade", "ring1"); }, 0},
      {"string equal", [] { return istr("note", "red"); }, 1},
      {"string test of a symbol value", [] { return istr("colour", "red"); }, 1},
      {"string test consults no abstraction", [] { return istr("colour", "warm"); }, 0},
      {"string of an undefined field", [] { return istr("missing", ""); }, 0},
      {"number never a string", [] { return istr("size", "5"); }, 0},
      {"undefined field", [] { return iundef("missing"); }, 1},
      {"field in the problem chain only", [] { return iundef("size"); }, 0},
      {"number comparison", [] { return cmp(efield("size"), RELOP_GT, enumber(3)); }, 1},
      {"number comparison false", [] { return cmp(efield("size"), RELOP_LT, enumber(3)); }, 0},
      {"!=", [] { return cmp(efield("size"), RELOP_NE, enumber(5)); }, 0},
      {"<=", [] { return cmp(efield("size"), RELOP_LE, enumber(5)); }, 1},
      {">=", [] { return cmp(efield("size"), RELOP_GE, enumber(6)); }, 0},
      {"=", [] { return cmp(efield("size"), RELOP_EQ, efield("size")); }, 1},
      {"comparison with an undefined field",
       [] { return cmp(efield("missing"), RELOP_LT, enumber(3)); }, 0},
      {"undefined right side", [] { return cmp(efield("size"), RELOP_GT, efield("missing")); }, 0},
      {"0.1 + 0.2 is not a stored 0.3",
       [] { return cmp(eop(EXPR_ADD, enumber(0.1f), enumber(0.2f)), RELOP_EQ, efield("third")); },
       0},
      {"7 / 2 is 3.5",
       [] { return cmp(eop(EXPR_DIV, enumber(7), enumber(2)), RELOP_EQ, enumber(3.5f)); }, 1},
      {"list equal", [] { return ilist("parts", items(sym("wheel"), sym("spare"))); }, 1},
      {"list in another order", [] { return ilist("parts", items(sym("spare"), sym("wheel"))); },
       1},
      {"one item matching a literal of one", [] { return ilist("parts", items(sym("wheel"))); }, 1},
      {"list test worth 2", [] { return ilist("pairs", items(sym("a"), sym("b"))); }, 2},
      {"list partly matching", [] { return ilist("parts", items(sym("wheel"), sym("nut"))); }, 0},
      {"empty literal", [] { return ilist("parts", nullptr); }, 0},
      {"list test of a symbol value", [] { return ilist("colour", items(sym("red"))); }, 0},
      {"list test of an undefined field", [] { return ilist("missing", items(sym("red"))); }, 0},
      {"hd symbol", [] { return onlist(hd(acc("parts")), SYMBOLTYPE, "wheel"); }, 1},
      {"hd of an empty list", [] { return onlist(hd(acc("empty")), SYMBOLTYPE, "wheel"); }, 0},
      {"hd of an undefined field", [] { return onlist(hd(acc("missing")), SYMBOLTYPE, "wheel"); },
       0},
      {"hd string test of a symbol element",
       [] { return onlist(hd(acc("parts")), STRINGTYPE, "wheel"); }, 0},
      {"hd symbol through an abstraction",
       [] { return onlist(hd(tl(acc("nested"))), SYMBOLTYPE, "ring1"); }, 1},
      {"tl list", [] { return onlist(tl(acc("parts")), LISTTYPE, "", items(sym("spare"))); }, 1},
      {"hd of tl", [] { return onlist(hd(tl(acc("parts"))), SYMBOLTYPE, "spare"); }, 1},
      {"hd of an empty rest", [] { return onlist(hd(tl(tl(acc("parts")))), SYMBOLTYPE, "spare"); },
       0},
      {"tl of an empty rest",
       [] { return onlist(tl(tl(tl(acc("parts")))), LISTTYPE, "", items(sym("a"))); }, 0},
      {"field itself as a list",
       [] { return onlist(acc("pairs"), LISTTYPE, "", items(sym("a"), sym("b"))); }, 2},
      {"hd nested list",
       [] { return onlist(hd(acc("nested")), LISTTYPE, "", items(num(2), num(1))); }, 1},
      {"hd number",
       [] { return onlist(hd(acc("nums")), NUMBERTYPE, "", nullptr, RELOP_LT, enumber(3)); }, 1},
      {"hd number false",
       [] { return onlist(hd(acc("nums")), NUMBERTYPE, "", nullptr, RELOP_GT, efield("size")); },
       0},
      {"hd number against an undefined field",
       [] { return onlist(hd(acc("nums")), NUMBERTYPE, "", nullptr, RELOP_LT, efield("missing")); },
       0},
      {"hd number test of a symbol element",
       [] { return onlist(hd(acc("parts")), NUMBERTYPE, "", nullptr, RELOP_LT, enumber(3)); }, 0},
      {"or, left satisfied", [] { return cor(isym("colour", "red"), isym("colour", "blue")); }, 1},
      {"or, right decides", [] { return cor(isym("colour", "blue"), isym("size", "x")); }, 0},
      {"and", [] { return cand(isym("colour", "red"), istr("note", "red")); }, 1},
      {"and, left fails", [] { return cand(isym("colour", "blue"), istr("note", "red")); }, 0},
      {"not", [] { return cnot(isym("colour", "blue")); }, 1},
      {"not of a satisfied test", [] { return cnot(isym("colour", "red")); }, 0},
      // A list test worth 2 is satisfied only as the left operand of and.
      {"2 and true",
       [] { return cand(ilist("pairs", items(sym("a"), sym("b"))), isym("colour", "red")); }, 1},
      {"2 and false",
       [] { return cand(ilist("pairs", items(sym("a"), sym("b"))), isym("colour", "blue")); }, 0},
      {"true and 2",
       [] { return cand(isym("colour", "red"), ilist("pairs", items(sym("a"), sym("b")))); }, 2},
      {"2 or false",
       [] { return cor(ilist("pairs", items(sym("a"), sym("b"))), isym("colour", "blue")); }, 0},
      {"2 or true",
       [] { return cor(ilist("pairs", items(sym("a"), sym("b"))), isym("colour", "red")); }, 1},
      {"not 2", [] { return cnot(ilist("pairs", items(sym("a"), sym("b")))); }, 1},
  };
  // The rows share one working case, so they also rely on evaluation leaving that case unchanged.
  // The temporary tree lives until the end of the statement, long enough for the call.
  for (const row& r : rows) {
    EXPECT_EQ(value(r.build()), r.expected) << r.name;
  }
  // Missing fields and values of another type are ordinary mismatches in these rows and must not
  // print anything.
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(out.str(), "");
}

TEST_F(conditiontest, MembershipThroughACycleOfAbstractions) {
  work->problem->settext(work->problem->type(), "y");  // colour = y, reached from ring1 through ring2
  EXPECT_EQ(value(isym("colour", "ring1")), 1);
  EXPECT_EQ(value(isym("colour", "ring2")), 1);
  EXPECT_EQ(inabstraction(st, "ring1", "ring2"), 1);
  EXPECT_EQ(inabstraction(st, "ring1", "nothing"), 0);
}

TEST_F(conditiontest, SolutionValueShadowsProblemValue) {
  put(work->solution, newsymbolval("colour", "green"));
  EXPECT_EQ(value(isym("colour", "green")), 1);
  // The problem chain still holds red, but the value found in the solution decides alone, with no
  // second try further back.
  EXPECT_EQ(value(isym("colour", "red")), 0);
}

TEST_F(conditiontest, SkippedOperandsReportNothing) {
  // Each right operand would end the program if it were evaluated.
  EXPECT_EQ(value(cor(cmp(efield("size"), RELOP_GT, enumber(3)),
                      onlist(hd(acc("colour")), SYMBOLTYPE, "x"))),
            1);
  // Since 5 < 3 is false, the and is settled and the division 1 / zero is never reached. In the or
  // above, 5 > 3 settles the result in the same way before hd is applied to a symbol.
  EXPECT_EQ(value(cand(cmp(efield("size"), RELOP_LT, enumber(3)),
                       cmp(efield("size"), RELOP_GT, eop(EXPR_DIV, enumber(1), efield("zero"))))),
            0);
  EXPECT_EQ(err.str(), "");
}

struct fatalrow {
  const char* name;
  std::function<std::unique_ptr<combnode>()> build;
  const char* message;
};

TEST_F(conditiontest, FaultsThatEndTheProgram) {
  // A bad access on a field is reported with the field's name, while one on an element, which has
  // no name, is reported with the operation. In hd(hd(acc("parts"))) the inner hd yields the
  // symbol wheel, and the outer one fails on it.
  const std::vector<fatalrow> rows = {
      {"hd of a symbol field", [] { return onlist(hd(acc("colour")), SYMBOLTYPE, "x"); },
       "\nError - field colour not list type\n"},
      {"tl of a number field", [] { return onlist(tl(acc("size")), LISTTYPE, "x"); },
       "\nError - field size not list type\n"},
      {"hd of a symbol element", [] { return onlist(hd(hd(acc("parts"))), SYMBOLTYPE, "x"); },
       "\nError - hd operation performed on non-list type\n"},
      {"tl of a number element", [] { return onlist(tl(hd(acc("nums"))), LISTTYPE, "x"); },
       "\nError - tl operation performed on non-list type\n"},
      {"string value in a comparison", [] { return cmp(efield("label"), RELOP_GT, enumber(3)); },
       "Error - Type mismatch - field label in arithmetical expression\n"},
      {"division by zero",
       [] { return cmp(eop(EXPR_DIV, efield("size"), efield("zero")), RELOP_GT, enumber(1)); },
       "\n\nError - division by zero in expression\n"},
      {"unknown relational operator", [] { return cmp(enumber(1), 99, enumber(2)); },
       "\n\nHuh? - combnode contains unknown operator\n\n"},
      {"unknown relational operator after hd",
       [] { return onlist(hd(acc("nums")), NUMBERTYPE, "", nullptr, 99, enumber(3)); },
       "\n\nHuh? - combnode contains unknown operator\n\n"},
      {"unknown test type",
       [] {
         // The builders for named fields set valid types, so this node is put together by hand.
         auto t = std::make_unique<testnode>();
         t->fieldname = "colour";
         t->type = 7;
         return leaf(std::move(t));
       },
       "Huh? - Unknown type in combnode\n"},
  };
  for (const fatalrow& r : rows) {
    // The stream collects output across rows, so it is emptied to leave just the message of this
    // row.
    err.str("");
    auto c = r.build();
    // A result of -1 here would mean that the evaluation returned instead of ending the program.
    EXPECT_EQ(exitcode([&] { value(c); }), 1) << r.name;
    EXPECT_EQ(err.str(), r.message) << r.name;
  }
}

TEST_F(conditiontest, UnknownAbstractionEndsTheProgram) {
  // The name must exist when inabstraction is called directly. A condition is more lenient:
  // isym("colour", "blue") above gives 0 without a message although blue is no abstraction.
  EXPECT_EQ(exitcode([&] { inabstraction(st, "nowhere", "red"); }), 1);
  EXPECT_EQ(err.str(), "Huh? Abstraction nowhere not found in modification rules\n");
}

TEST_F(conditiontest, UnknownLogicalOperatorIsReportedAndNotSatisfied) {
  auto c = comb(5, isym("colour", "red"), isym("colour", "red"));
  // Both operands are satisfied, so the 0 comes from the operator alone. Unlike an unknown
  // relational operator, this one does not end the program.
  EXPECT_EQ(value(c), 0);
  EXPECT_EQ(err.str(), "Huh? - Unknown logical operator type in matchcombtree()\n");
  // The 0 of the faulty node is negated like any other, so the condition as a whole holds. This
  // comes after the check of err because evaluating such a node reports again.
  EXPECT_EQ(value(cnot(comb(5, nullptr))), 1);
}

TEST_F(conditiontest, SlotsReferToTheStorageInTheWorkingCase) {
  fieldval* parts = work->problem->next->next->next.get();
  ASSERT_EQ(parts->name, "parts");
  short type = 0;
  valueslot s = resolveaccess(st, acc("parts").get(), type);
  EXPECT_EQ(type, LISTTYPE);
  EXPECT_EQ(s.list, &parts->listlink());
  s = resolveaccess(st, hd(acc("parts")).get(), type);
  EXPECT_EQ(type, SYMBOLTYPE);
  EXPECT_EQ(s.element, parts->list());
  s = resolveaccess(st, tl(acc("parts")).get(), type);
  EXPECT_EQ(type, LISTTYPE);
  EXPECT_EQ(s.list, &parts->list()->next);
  // The rest after the last element is an empty list, still a slot.
  s = resolveaccess(st, tl(tl(acc("parts"))).get(), type);
  EXPECT_EQ(type, LISTTYPE);
  EXPECT_EQ(s.list, &parts->list()->next->next);
  EXPECT_EQ(*s.list, nullptr);

  fieldval* nested = currentvalue(*work, "nested");
  s = resolveaccess(st, hd(acc("nested")).get(), type);
  EXPECT_EQ(type, LISTTYPE);
  EXPECT_EQ(s.list, &nested->list()->listlink());
  s = resolveaccess(st, hd(hd(acc("nested"))).get(), type);
  EXPECT_EQ(type, NUMBERTYPE);
  EXPECT_EQ(s.element, nested->list()->list());

  s = resolveaccess(st, hd(acc("empty")).get(), type);
  EXPECT_FALSE(s);
  s = resolveaccess(st, hd(acc("missing")).get(), type);
  EXPECT_FALSE(s);
}

}  // namespace
}  // namespace veltran::testing
