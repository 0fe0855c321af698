// What the reader builds from a case file: records, source order, defaults,
// grouping, negated numbers, the range checks and the nesting bound.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "reader/readfile.h"

namespace veltran {
namespace {

using namespace readertest;

// Returns a borrowed pointer into r, so the reading must outlive it; callers hold r in a named
// variable. Null means there is no condition to look at: either the file was not read, which the
// EXPECT records as a failure, or it was read and held no repair rule, which fails only if the
// caller checks the pointer.
const combnode* conditionof(const reading& r) {
  EXPECT_EQ(r.code, -1) << r.err;
  if (r.code != -1 || r.kb().repairrules.empty()) return nullptr;
  return r.kb().repairrules[0].condition.get();
}

// Renders before returning because the tree belongs to the local reading and goes away with it.
// The fallback text "(not read)" matches no expected tree, so the caller's comparison fails too
// and shows which condition was at fault.
std::string conditiontree(const std::string& condition) {
  reading r = readtext(withcondition(condition));
  const combnode* c = conditionof(r);
  return c ? render(c) : "(not read)";
}

// Reads the expression back from the first action of the first repair rule. Unlike conditionof it
// does not check that a rule exists, so it relies on a file that was read having the rule and
// action that withactions was asked for.
std::string expressiontree(const std::string& expression) {
  reading r = readtext(withactions("evaluate x to " + expression + ";"));
  EXPECT_EQ(r.code, -1) << expression << "\n" << r.err;
  if (r.code != -1) return "(not read)";
  return render(r.kb().repairrules[0].actions[0].expr.get());
}

// The example file of the language description, line by line.
const char* const examplefile =
    "~ A small case file.\n"
    "introduction is\n"
    "'Example knowledge base\\n',\n"
    "'Answer each question.'\n"
    "end;\n"
    "case definition is\n"
    "field colour type is (red, green, blue) weight is 2\n"
    "prompt is ['What colour is it?'];\n"
    "field size type is number;\n"
    "field owner type is string;\n"
    "field parts type is list prompt is ['List the parts' 'one by one'];\n"
    "field advice type is string;\n"
    "end;\n"
    "index definition is\n"
    "index on colour;\n"
    "end;\n"
    "modification definition is\n"
    "abstraction warm is (red);\n"
    "field size similar range -2 to 3;\n"
    "end;\n"
    "preprocess rule definition is\n"
    "repair rule tidy is\n"
    "when size < 0\n"
    "then evaluate size to - size;\n"
    "end;\n"
    "end;\n"
    "repair rule definition is\n"
    "repair rule big is\n"
    "when size > 10 and not colour is blue\n"
    "then change advice to 'Use two people';\n"
    "change weight of size to 0.5;\n"
    "end;\n"
    "end;\n"
    "case instance first is\n"
    "colour = red;\n"
    "size = 4;\n"
    "parts = [wheel 2 'bolt' [nut washer]];\n"
    "solution is\n"
    "advice = 'Tighten the bolts';\n"
    "end;\n"
    "case instance second is\n"
    "colour = blue;\n"
    "size = 12.5;\n"
    "inspected = no;\n"
    "local field definition is\n"
    "field inspected type is (yes, no);\n"
    "solution is\n"
    "advice = 'Lift with care';\n"
    "local repair rule definition is\n"
    "repair rule lift is\n"
    "when hd(parts) is wheel or owner is undefined\n"
    "then pr(['Checking' owner]);\n"
    "change advice to 'Lift with care, then check';\n"
    "end;\n"
    "end;\n";

TEST(Reader, ExampleFile) {
  reading r = readtext(examplefile);
  ASSERT_EQ(r.code, -1) << r.err;
  const knowledgebase& kb = r.kb();

  EXPECT_EQ(kb.introlines,
            (std::vector<std::string>{"Example knowledge base\\n", "Answer each question."}));

  ASSERT_EQ(kb.casedef.size(), 5u);
  const fielddef& colour = kb.casedef[0];
  EXPECT_EQ(colour.name, "colour");
  EXPECT_EQ(colour.type, SYMBOLTYPE);
  EXPECT_EQ(colour.symbols, (std::vector<std::string>{"red", "green", "blue"}));
  EXPECT_EQ(colour.weight, 2.0f);
  EXPECT_EQ(colour.baseweight, 2.0f);
  EXPECT_EQ(render(colour.prompt.get()), "['What colour is it?']");
  const short types[] = {SYMBOLTYPE, NUMBERTYPE, STRINGTYPE, LISTTYPE, STRINGTYPE};
  const char* const names[] = {"colour", "size", "owner", "parts", "advice"};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(kb.casedef[i].name, names[i]);
    EXPECT_EQ(kb.casedef[i].type, types[i]);
  }
  EXPECT_EQ(kb.casedef[1].weight, 1.0f);
  EXPECT_EQ(kb.casedef[1].baseweight, 1.0f);
  EXPECT_EQ(kb.casedef[1].prompt, nullptr);
  EXPECT_TRUE(kb.casedef[1].symbols.empty());
  EXPECT_EQ(render(kb.casedef[3].prompt.get()), "['List the parts' 'one by one']");

  ASSERT_EQ(kb.indexdefs.size(), 1u);
  EXPECT_EQ(kb.indexdefs[0].name, "colour");
  EXPECT_TRUE(kb.indexdefs[0].entries.empty());

  ASSERT_EQ(kb.moddefs.size(), 2u);
  EXPECT_EQ(kb.moddefs[0].type, SYMBOLTYPE);
  EXPECT_EQ(kb.moddefs[0].absname, "warm");
  EXPECT_EQ(kb.moddefs[0].fieldname, "");
  EXPECT_EQ(kb.moddefs[0].symbols, (std::vector<std::string>{"red"}));
  EXPECT_EQ(kb.moddefs[1].type, NUMBERTYPE);
  EXPECT_EQ(kb.moddefs[1].fieldname, "size");
  EXPECT_EQ(kb.moddefs[1].absname, "");
  EXPECT_EQ(kb.moddefs[1].low, -2.0f);
  EXPECT_EQ(kb.moddefs[1].high, 3.0f);

  ASSERT_EQ(kb.preprocessrules.size(), 1u);
  const repairrule& tidy = kb.preprocessrules[0];
  EXPECT_EQ(tidy.name, "tidy");
  EXPECT_EQ(render(tidy.condition.get()), "{size < 0}");
  ASSERT_EQ(tidy.actions.size(), 1u);
  EXPECT_EQ(tidy.actions[0].fieldname, "size");
  EXPECT_EQ(tidy.actions[0].type, NUMBERTYPE);
  EXPECT_EQ(render(tidy.actions[0].expr.get()), "(neg size)");

  ASSERT_EQ(kb.repairrules.size(), 1u);
  const repairrule& big = kb.repairrules[0];
  EXPECT_EQ(big.name, "big");
  EXPECT_EQ(render(big.condition.get()), "and({size > 10}, not({colour is blue}))");
  ASSERT_EQ(big.actions.size(), 2u);
  EXPECT_EQ(big.actions[0].fieldname, "advice");
  EXPECT_EQ(big.actions[0].type, STRINGTYPE);
  EXPECT_EQ(big.actions[0].text, "Use two people");
  EXPECT_EQ(big.actions[1].chweight, 1);
  EXPECT_EQ(big.actions[1].fieldname, "size");
  EXPECT_EQ(big.actions[1].weight, 0.5f);
  EXPECT_EQ(big.actions[1].type, 0);

  ASSERT_EQ(kb.casebase.size(), 2u);
  const caseinst& first = *kb.casebase[0];
  EXPECT_EQ(first.name, "first");
  const fieldval* v = first.problem.get();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->name, "colour");
  EXPECT_EQ(v->type(), SYMBOLTYPE);
  EXPECT_EQ(v->text(), "red");
  v = v->next.get();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->name, "size");
  EXPECT_EQ(v->type(), NUMBERTYPE);
  EXPECT_EQ(v->number(), 4.0f);
  v = v->next.get();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->name, "parts");
  EXPECT_EQ(v->type(), LISTTYPE);
  EXPECT_EQ(render(v->list()), "[wheel 2 'bolt' [nut washer]]");
  EXPECT_EQ(v->next, nullptr);
  ASSERT_NE(first.solution, nullptr);
  EXPECT_EQ(first.solution->name, "advice");
  EXPECT_EQ(first.solution->type(), STRINGTYPE);
  EXPECT_EQ(first.solution->text(), "Tighten the bolts");
  EXPECT_EQ(first.solution->next, nullptr);
  EXPECT_TRUE(first.localdefs.empty());
  EXPECT_TRUE(first.localrules.empty());

  const caseinst& second = *kb.casebase[1];
  EXPECT_EQ(second.name, "second");
  ASSERT_NE(second.problem, nullptr);
  EXPECT_EQ(second.problem->next->number(), 12.5f);
  EXPECT_EQ(second.problem->next->next->text(), "no");
  ASSERT_EQ(second.localdefs.size(), 1u);
  EXPECT_EQ(second.localdefs[0].name, "inspected");
  EXPECT_EQ(second.localdefs[0].symbols, (std::vector<std::string>{"yes", "no"}));
  EXPECT_EQ(second.solution->text(), "Lift with care");
  ASSERT_EQ(second.localrules.size(), 1u);
  const repairrule& lift = second.localrules[0];
  EXPECT_EQ(lift.name, "lift");
  EXPECT_EQ(render(lift.condition.get()), "or({hd(parts) is wheel}, {owner is undefined})");
  const testnode& hd = *lift.condition->left->test;
  EXPECT_EQ(hd.onlist, 1);
  EXPECT_EQ(hd.type, SYMBOLTYPE);
  EXPECT_EQ(hd.fieldname, "");
  const testnode& undef = *lift.condition->right->test;
  EXPECT_EQ(undef.undef, 1);
  EXPECT_EQ(undef.type, 0);
  EXPECT_EQ(undef.fieldname, "owner");
  ASSERT_EQ(lift.actions.size(), 2u);
  EXPECT_EQ(lift.actions[0].pr, 1);
  EXPECT_EQ(render(lift.actions[0].list.get()), "['Checking' owner]");
  EXPECT_EQ(lift.actions[1].text, "Lift with care, then check");
}

// "not" binds tightest, then "and", then "or", and chains of the same operator group to the right.
// The rendered trees show the grouping in full, so a change of precedence appears as a different
// string.
TEST(Reader, ConditionGrouping) {
  EXPECT_EQ(conditiontree("x is p or y is q and not z is r"),
            "or({x is p}, and({y is q}, not({z is r})))");
  // Three operands give one "or" whose right side is another "or". The nesting bound depends on
  // this shape, since the last operand is the deepest.
  EXPECT_EQ(conditiontree("a is b or c is d or e is f"), "or({a is b}, or({c is d}, {e is f}))");
  EXPECT_EQ(conditiontree("a is b and c is d and e is f"),
            "and({a is b}, and({c is d}, {e is f}))");
  EXPECT_EQ(conditiontree("a is b and c is d or e is f and g is h"),
            "or(and({a is b}, {c is d}), and({e is f}, {g is h}))");
  // Without parentheses "not" covers only the first test; the next line shows parentheses widening
  // it to the whole "and".
  EXPECT_EQ(conditiontree("not a is b and c is d"), "and(not({a is b}), {c is d})");
  EXPECT_EQ(conditiontree("not (a is b and c is d)"), "not(and({a is b}, {c is d}))");
  EXPECT_EQ(conditiontree("(a is b or c is d) and e is f"),
            "and(or({a is b}, {c is d}), {e is f})");
}

// An opening parenthesis may start a condition or a number expression, and the reader can tell
// which only from what comes later: in "(x + 1) > 3" it belongs to the expression, in "(x is y or
// z is w)" to the condition.
TEST(Reader, ParenthesisOpensAConditionOrAnExpression) {
  EXPECT_EQ(conditiontree("(x + 1) > 3"), "{(+ x 1) > 3}");
  EXPECT_EQ(conditiontree("(x is y or z is w)"), "or({x is y}, {z is w})");
  // Redundant parentheses leave no node behind: "((x)) * 2" gives the same tree as "x * 2".
  EXPECT_EQ(conditiontree("((x)) * 2 <= (3)"), "{(* x 2) <= 3}");
  EXPECT_EQ(conditiontree("(((x + 1) > 3 and y is z))"), "and({(+ x 1) > 3}, {y is z})");
  // The parenthesis after "not" holds just the left operand here, so "not" must cover the whole
  // comparison rather than stop at "(x)".
  EXPECT_EQ(conditiontree("not (x) != 1"), "not({x != 1})");
}

// The right side decides the kind of test: after "is" a name, a string or a list, and after a
// relational operator a number expression.
TEST(Reader, TestVariants) {
  EXPECT_EQ(conditiontree("x is three"), "{x is three}");
  EXPECT_EQ(conditiontree("x = 3"), "{x = 3}");
  EXPECT_EQ(conditiontree("x is 'three'"), "{x is 'three'}");
  EXPECT_EQ(conditiontree("x is [a [b]]"), "{x is [a [b]]}");
  EXPECT_EQ(conditiontree("x is []"), "{x is []}");
  EXPECT_EQ(conditiontree("hd(tl(items)) is 'a'"), "{hd(tl(items)) is 'a'}");
  // Inside a list "-2" is one negative number, so the list has two items. On the right of a
  // relational operator, as on the next line, the minus stays a separate neg node.
  EXPECT_EQ(conditiontree("tl(items) is [1 -2]"), "{tl(items) is [1 -2]}");
  EXPECT_EQ(conditiontree("hd(x) = -1"), "{hd(x) = (neg 1)}");
  EXPECT_EQ(conditiontree("hd(x) >= y"), "{hd(x) >= y}");

  reading r = readtext(withcondition("size > 3 or x is three"));
  const combnode* c = conditionof(r);
  ASSERT_NE(c, nullptr);
  const testnode& number = *c->left->test;
  EXPECT_EQ(number.type, NUMBERTYPE);
  EXPECT_EQ(number.relop, RELOP_GT);
  // In a number test the left side is an expression tree, so even a lone field name is stored as
  // an EXPR_FIELD node and fieldname stays empty. The symbol test below does the reverse: it uses
  // fieldname and leaves lexpr null.
  EXPECT_EQ(number.fieldname, "");
  ASSERT_NE(number.lexpr, nullptr);
  EXPECT_EQ(number.lexpr->op, EXPR_FIELD);
  EXPECT_EQ(number.lexpr->name, "size");
  const testnode& symbol = *c->right->test;
  EXPECT_EQ(symbol.type, SYMBOLTYPE);
  EXPECT_EQ(symbol.fieldname, "x");
  EXPECT_EQ(symbol.text, "three");
  EXPECT_EQ(symbol.lexpr, nullptr);

  // Every relational operator keeps its code.
  const std::pair<const char*, short> relops[] = {{"=", 61}, {"!=", 259}, {"<", 60},
                                                  {">", 62}, {"<=", 260}, {">=", 261}};
  // The codes are written as plain numbers so that renumbering shows up here. One-character
  // operators have their ASCII code, such as 60 for "<"; two-character ones lie above 255, where
  // no single byte can collide with them.
  for (auto [text, code] : relops) {
    // Named so that it lives as long as n, which points into it.
    reading t = readtext(withcondition(std::string("x ") + text + " 1"));
    const combnode* n = conditionof(t);
    ASSERT_NE(n, nullptr) << text;
    EXPECT_EQ(n->test->relop, code) << text;
  }
}

// From tightest to loosest: "^", unary minus, "*" and "/", then "+" and "-". Powers group to the
// right, the other binary operators to the left.
TEST(Reader, ExpressionGrouping) {
  EXPECT_EQ(expressiontree("- x ^ y"), "(neg (^ x y))");
  EXPECT_EQ(expressiontree("- x * y"), "(* (neg x) y)");
  // Left grouping changes results: with 9, 4 and 3 for x, y and z this gives 2, while grouping to
  // the right would give 8.
  EXPECT_EQ(expressiontree("x - y - z"), "(- (- x y) z)");
  EXPECT_EQ(expressiontree("x / y * z"), "(* (/ x y) z)");
  EXPECT_EQ(expressiontree("x + y * z"), "(+ x (* y z))");
  // Right grouping, as usual for powers: 2 ^ 3 ^ 2 is 2 ^ 9 = 512, not 8 ^ 2 = 64.
  EXPECT_EQ(expressiontree("x ^ y ^ z"), "(^ x (^ y z))");
  // A minus may open an exponent. It then takes in the powers after it but, as the next line
  // shows, ends before a "*".
  EXPECT_EQ(expressiontree("x ^ - y ^ z"), "(^ x (neg (^ y z)))");
  EXPECT_EQ(expressiontree("x ^ - y * z"), "(* (^ x (neg y)) z)");
  EXPECT_EQ(expressiontree("- - x"), "(neg (neg x))");
  EXPECT_EQ(expressiontree("(x - y) * -(z + 1)"), "(* (- x y) (neg (+ z 1)))");
  // In an expression even a literal such as -4 is a neg node over 4, not a negative constant.
  EXPECT_EQ(expressiontree("-4"), "(neg 4)");
  EXPECT_EQ(expressiontree("2 * x ^ 2 - 1"), "(- (* 2 (^ x 2)) 1)");
}

TEST(Reader, ActionVariants) {
  reading r = readtext(
      withactions("change a to s; evaluate b to 1; change c to 't'; change d to [x];"
                  "change hd(e) to s; evaluate tl(f) to 2; change hd(g) to 'u'; change hd(h) to [];"
                  "change i to undefined; change j extract warm from k; repair; reselect; pr([]);"
                  "change weight of l to 0;"));
  ASSERT_EQ(r.code, -1) << r.err;
  const std::vector<replist>& a = r.kb().repairrules[0].actions;
  // The indexes below follow the order of the actions in the text: 0 to 3 assign to a field, 4 to
  // 7 to a list access, 8 and 9 are undefined and extract, 10 to 12 are repair, reselect and pr,
  // and 13 is the weight change.
  ASSERT_EQ(a.size(), 14u);
  EXPECT_EQ(a[0].fieldname, "a");
  EXPECT_EQ(a[0].type, SYMBOLTYPE);
  EXPECT_EQ(a[0].text, "s");
  EXPECT_EQ(a[1].fieldname, "b");
  EXPECT_EQ(a[1].type, NUMBERTYPE);
  EXPECT_EQ(render(a[1].expr.get()), "1");
  EXPECT_EQ(a[2].type, STRINGTYPE);
  EXPECT_EQ(a[2].text, "t");
  EXPECT_EQ(a[3].type, LISTTYPE);
  EXPECT_EQ(render(a[3].list.get()), "[x]");
  // For a target inside a list, the place to change is kept in access and fieldname is empty,
  // whatever the kind of the new value.
  for (int i = 4; i <= 7; ++i) {
    EXPECT_EQ(a[i].onlist, 1) << i;
    EXPECT_EQ(a[i].fieldname, "") << i;
  }
  EXPECT_EQ(render(a[4].access.get()), "hd(e)");
  EXPECT_EQ(a[4].type, SYMBOLTYPE);
  EXPECT_EQ(render(a[5].access.get()), "tl(f)");
  EXPECT_EQ(a[5].type, NUMBERTYPE);
  EXPECT_EQ(render(a[5].expr.get()), "2");
  EXPECT_EQ(a[6].type, STRINGTYPE);
  EXPECT_EQ(a[7].type, LISTTYPE);
  // An empty list is a null pointer; it is LISTTYPE that tells "changed to []" from an action
  // without a list.
  EXPECT_EQ(a[7].list, nullptr);
  EXPECT_EQ(a[8].fieldname, "i");
  EXPECT_EQ(a[8].undef, 1);
  EXPECT_EQ(a[8].type, 0);
  // "change j extract warm from k" uses three names: the target in fieldname, the abstraction in
  // absname and the source field in text.
  EXPECT_EQ(a[9].fieldname, "j");
  EXPECT_EQ(a[9].extract, 1);
  EXPECT_EQ(a[9].type, SYMBOLTYPE);
  EXPECT_EQ(a[9].absname, "warm");
  EXPECT_EQ(a[9].text, "k");
  EXPECT_EQ(a[10].repair, 1);
  EXPECT_EQ(a[10].type, 0);
  EXPECT_EQ(a[11].reselect, 1);
  EXPECT_EQ(a[12].pr, 1);
  EXPECT_EQ(a[12].list, nullptr);
  EXPECT_EQ(a[13].chweight, 1);
  EXPECT_EQ(a[13].fieldname, "l");
  // Zero is an accepted weight and is stored as such, with chweight to show that it was given.
  EXPECT_EQ(a[13].weight, 0.0f);
  // At most one flag in any action.
  for (const replist& x : a)
    EXPECT_LE(x.undef + x.repair + x.pr + x.reselect + x.onlist + x.extract + x.chweight, 1);
}

TEST(Reader, SourceOrderAndDefaults) {
  std::string file =
      "introduction is 'one', 'two', 'three' end;\n"
      "case definition is\n"
      "field f1 type is (s1, s2, s3) weight is 0;\n"
      "field f2 type is number weight is 2.5;\n"
      "field f3 type is string prompt is ['p'];\n"
      "end;\n"
      "index definition is index on f1; index on f3; index on f2; end;\n"
      "modification definition is\n"
      "field f2 similar range 1 to 2;\n"
      "abstraction b is (s2, s1);\n"
      "abstraction a is (s3);\n"
      "end;\n"
      "preprocess rule definition is\n"
      "repair rule p2 is when f2 > 1 then repair; end;\n"
      "repair rule p1 is when f2 > 1 then repair; end;\n"
      "end;\n"
      "repair rule definition is\n"
      "repair rule g is when f2 > 1 then change f1 to s1; change f1 to s2; reselect; end;\n"
      "end;\n"
      "case instance k3 is f1 = s1; f2 = 1; f3 = 'x'; solution is z = [a b [c d] e]; y = 2;"
      " end;\n"
      "case instance k1 is f1 = s2; solution is z = 1; end;\n"
      "case instance k2 is f1 = s3; solution is z = 1; end;\n";
  reading r = readtext(file);
  ASSERT_EQ(r.code, -1) << r.err;
  const knowledgebase& kb = r.kb();
  EXPECT_EQ(kb.introlines, (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(kb.casedef.size(), 3u);
  EXPECT_EQ(kb.casedef[0].weight, 0.0f);
  EXPECT_EQ(kb.casedef[0].baseweight, 0.0f);
  EXPECT_EQ(kb.casedef[0].symbols, (std::vector<std::string>{"s1", "s2", "s3"}));
  EXPECT_EQ(kb.casedef[1].weight, 2.5f);
  EXPECT_EQ(kb.casedef[1].baseweight, 2.5f);
  EXPECT_EQ(kb.casedef[2].weight, 1.0f);
  EXPECT_EQ(kb.casedef[2].baseweight, 1.0f);
  ASSERT_EQ(kb.indexdefs.size(), 3u);
  EXPECT_EQ(kb.indexdefs[0].name, "f1");
  EXPECT_EQ(kb.indexdefs[1].name, "f3");
  EXPECT_EQ(kb.indexdefs[2].name, "f2");
  ASSERT_EQ(kb.moddefs.size(), 3u);
  EXPECT_EQ(kb.moddefs[0].fieldname, "f2");
  EXPECT_EQ(kb.moddefs[1].absname, "b");
  EXPECT_EQ(kb.moddefs[1].symbols, (std::vector<std::string>{"s2", "s1"}));
  EXPECT_EQ(kb.moddefs[2].absname, "a");
  ASSERT_EQ(kb.preprocessrules.size(), 2u);
  EXPECT_EQ(kb.preprocessrules[0].name, "p2");
  EXPECT_EQ(kb.preprocessrules[1].name, "p1");
  ASSERT_EQ(kb.repairrules[0].actions.size(), 3u);
  EXPECT_EQ(kb.repairrules[0].actions[0].text, "s1");
  EXPECT_EQ(kb.repairrules[0].actions[1].text, "s2");
  EXPECT_EQ(kb.repairrules[0].actions[2].reselect, 1);
  ASSERT_EQ(kb.casebase.size(), 3u);
  EXPECT_EQ(kb.casebase[0]->name, "k3");
  EXPECT_EQ(kb.casebase[1]->name, "k1");
  EXPECT_EQ(kb.casebase[2]->name, "k2");
  std::vector<std::string> order;
  for (const fieldval* v = kb.casebase[0]->problem.get(); v; v = v->next.get())
    order.push_back(v->name);
  EXPECT_EQ(order, (std::vector<std::string>{"f1", "f2", "f3"}));
  EXPECT_EQ(render(kb.casebase[0]->solution->list()), "[a b [c d] e]");
  EXPECT_EQ(kb.casebase[0]->solution->next->name, "y");
}

// The introduction, modification, preprocess rule and repair rule blocks may each be left out, and
// the matching vectors are then empty.
TEST(Reader, WithoutOptionalBlocks) {
  reading r = readtext(kbhead + onecase);
  ASSERT_EQ(r.code, -1) << r.err;
  EXPECT_TRUE(r.kb().introlines.empty());
  EXPECT_TRUE(r.kb().moddefs.empty());
  EXPECT_TRUE(r.kb().preprocessrules.empty());
  EXPECT_TRUE(r.kb().repairrules.empty());
  EXPECT_EQ(r.kb().casebase.size(), 1u);
}

TEST(Reader, NegatedNumbers) {
  reading r = readtext(kbhead +
                       "modification definition is\n"
                       "field a similar range -5 to -1;\n"
                       "field b similar range -5 to 3;\n"
                       "field c similar range 2 to 2;\n"
                       "end;\n"
                       "case instance c is\nx = -4;\ny = - 0;\nz = [ -3 [ -2.5 ] 7 ];\n"
                       "solution is\nw = [];\nend;\n");
  ASSERT_EQ(r.code, -1) << r.err;
  const knowledgebase& kb = r.kb();
  EXPECT_EQ(kb.moddefs[0].low, -5.0f);
  EXPECT_EQ(kb.moddefs[0].high, -1.0f);
  EXPECT_EQ(kb.moddefs[1].low, -5.0f);
  EXPECT_EQ(kb.moddefs[1].high, 3.0f);
  EXPECT_EQ(kb.moddefs[2].low, 2.0f);
  EXPECT_EQ(kb.moddefs[2].high, 2.0f);
  const fieldval* x = kb.casebase[0]->problem.get();
  EXPECT_EQ(x->number(), -4.0f);
  EXPECT_TRUE(std::signbit(x->next->number()));
  EXPECT_EQ(render(x->next->next->list()), "[-3 [-2.5] 7]");
  const fieldval* w = kb.casebase[0]->solution.get();
  EXPECT_EQ(w->type(), LISTTYPE);
  EXPECT_EQ(w->list(), nullptr);
}

// Low must not exceed high, judged on the signed values: "-5 to -1" is valid and "-1 to -5" is
// not, though 5 is the larger number without its sign.
TEST(Reader, InvalidNumberRange) {
  struct row {
    const char* range;
    bool valid;
  };
  const row table[] = {{"3 to 2", false},     {"2 to 2", true},  {"-5 to -1", true},
                       {"-1 to -5", false},   {"-1 to 5", true}, {"0 to 0.5", true},
                       {"0.5 to 0.25", false}};
  for (const row& t : table) {
    // The ";" on a line of its own, and a character right after it that is
    // no token: the range is checked before that character is read.
    std::string file = kbhead + "modification definition is\nfield x similar range " + t.range +
                       "\n\n;!\nend;\n" + onecase;
    reading r = readtext(file);
    if (t.valid) {
      EXPECT_EQ(r.err, readingerrorat("unidentified lexeme", 10)) << t.range;
    } else {
      EXPECT_EQ(r.code, 1) << t.range;
      EXPECT_EQ(r.err, readingerrorat("Invalid number range", 10)) << t.range;
    }
  }
}

// Zero gives an empty string. A negative n is not allowed, since the cast would turn it into a
// huge size to reserve.
std::string repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Every nested form, n levels deep: each file reads at n = MAXNESTING and
// ends in "nesting too deep" (never a crash) beyond it.
TEST(Reader, NestingIsBounded) {
  using form = std::string (*)(int);
  const form forms[] = {
      [](int n) { return withcondition(repeat("(", n) + "x is y" + repeat(")", n)); },
      [](int n) { return withcondition(repeat("(", n) + "x" + repeat(")", n) + " > 1"); },
      [](int n) { return withcondition(repeat("not ", n) + "x is y"); },
      [](int n) { return withcondition(repeat("x is y or ", n) + "x is y"); },
      [](int n) { return withcondition(repeat("x is y and ", n) + "x is y"); },
      [](int n) { return withcondition(repeat("hd(", n) + "x" + repeat(")", n) + " is y"); },
      [](int n) { return withcondition("x is " + repeat("[", n) + repeat("]", n)); },
      [](int n) { return withactions("evaluate x to " + repeat("- ", n) + "1;"); },
      [](int n) { return withactions("evaluate x to " + repeat("1 + ", n) + "1;"); },
      [](int n) { return withactions("evaluate x to " + repeat("1 * ", n) + "1;"); },
      [](int n) { return withactions("evaluate x to " + repeat("x ^ ", n) + "1;"); },
      [](int n) {
        return withactions("evaluate x to " + repeat("(", n) + "1" + repeat(")", n) + ";");
      },
      [](int n) {
        // The outer tl counts as one level, so n - 1 hd's bring the total to n, closed by n
        // parentheses; n = 3 gives tl(hd(hd(x))).
        return withactions("change tl(" + repeat("hd(", n - 1) + "x" + repeat(")", n) + " to y;");
      },
      [](int n) { return withactions("pr(" + repeat("[", n) + repeat("]", n) + ");"); },
      [](int n) {
        // The extra lines before y are needed for the expected position: the nested list stands on
        // the fourth line after kbhead.
        return kbhead + "case instance c is\nx = 1;\nsolution is\ny = " + repeat("[", n) +
               repeat("]", n) + ";\nend;\n";
      },
  };
  for (form f : forms) {
    reading fits = readtext(f(MAXNESTING));
    // Failures print f(3), the same form at a depth that can still be read, rather than a text of
    // thousands of levels.
    EXPECT_EQ(fits.code, -1) << fits.err << "\n" << f(3);
    // One level over the limit pins the exact edge; 100000 levels check that the reader stops at
    // the bound instead of descending as far as the text goes and running out of stack.
    for (int n : {MAXNESTING + 1, 100000}) {
      reading r = readtext(f(n));
      EXPECT_EQ(r.code, 1) << f(3);
      EXPECT_EQ(r.err, readingerrorat("nesting too deep", 10)) << f(3);
    }
  }
}

// A left-grouping chain deepens the tree with every operator, and a chain
// of chains deepens it further: the depth of the tree, not only the
// parser's recursion, is bounded.
TEST(Reader, ChainsDeepenTheTree) {
  // A chain of MAXNESTING / 2 subtractions in parentheses. It groups to the left, so its tree is
  // that many levels deep, half of what is allowed.
  const std::string half = "(" + repeat("1 - ", MAXNESTING / 2) + "1)";
  // Three such chains hold more operators than MAXNESTING, but they stand side by side under two
  // multiplications, so the tree is only two levels deeper than one chain.
  reading wide = readtext(withactions("evaluate x to " + half + " * " + half + " * " + half + ";"));
  EXPECT_EQ(wide.code, -1) << wide.err;
  // Here the depths add up: every further "- 1" becomes a new root above what came before, so half
  // ends up under MAXNESTING / 2 more levels and just fits. One more, as in deep, is too many.
  reading fits =
      readtext(withactions("evaluate x to " + half + repeat(" - 1", MAXNESTING / 2) + ";"));
  EXPECT_EQ(fits.code, -1) << fits.err;
  reading deep =
      readtext(withactions("evaluate x to " + half + repeat(" - 1", MAXNESTING / 2 + 1) + ";"));
  EXPECT_EQ(deep.err, readingerrorat("nesting too deep", 10));

  // "or" and "and" group to the right: the last operand hangs lowest.
  const std::string both = "(" + repeat("x is y or ", MAXNESTING / 2) + "x is y)";
  // The "and" chain puts the "or" chain in its lowest place, so the two halves add up to the limit
  // and still fit.
  EXPECT_EQ(readtext(withcondition(repeat("x is y and ", MAXNESTING / 2) + both)).code, -1);
  // Known too deep only once the last operand is complete: at "then".
  reading conditions = readtext(withcondition(repeat("x is y and ", MAXNESTING / 2 + 1) + both));
  EXPECT_EQ(conditions.err, readingerrorat("nesting too deep", 11));
  // With the "or" chain as the first operand instead, it hangs directly under the topmost "and".
  // Its depth no longer adds to that of the chain, so a full MAXNESTING of "and"s still reads.
  EXPECT_EQ(readtext(withcondition(both + repeat(" and x is y", MAXNESTING))).code, -1);
  // Mixed chains: each "and" chain hangs one level below its "or".
  EXPECT_EQ(
      readtext(withcondition(repeat("x is y and z is w or ", MAXNESTING - 1) + "x is y")).code, -1);
  // MAXNESTING "or"s alone would fit, but the last of them has an "and" on its left, one level
  // further down, which makes MAXNESTING + 1.
  EXPECT_EQ(readtext(withcondition(repeat("x is y and z is w or ", MAXNESTING) + "x is y")).err,
            readingerrorat("nesting too deep", 10));
}

TEST(Reader, LongListsDoNotDeepenTheStack) {
  const int n = 200000;
  std::string items;
  for (int i = 0; i < n; ++i) items += "a ";
  std::string file = kbhead + "case instance c is\nx = [" + items + "];\nsolution is\n";
  for (int i = 0; i < n; ++i) file += "y = 1;\n";
  file += "end;\n";
  for (int i = 0; i < n; ++i) file += "case instance d is x = 1; solution is y = 2; end;\n";
  reading r = readtext(file);
  ASSERT_EQ(r.code, -1) << r.err;
  EXPECT_EQ(r.kb().casebase.size(), static_cast<std::size_t>(n) + 1);
  int count = 0;
  for (const listitem* i = r.kb().casebase[0]->problem->list(); i; i = i->next.get()) ++count;
  EXPECT_EQ(count, n);
}

// Any bytes end in a clean read or a reading error.
TEST(Reader, MangledFilesEndCleanly) {
  const std::string base = examplefile;
  // A fixed seed, and plain remainders instead of library distributions, give the same edits on
  // each run, so a failing round can be repeated.
  std::mt19937 random(20240601);
  const char alphabet[] =
      "()[];,=<>!-+*/^:~'\n \x80"
      "\0"
      "aZ09._";
  for (int round = 0; round < 3000; ++round) {
    std::string text = base;
    int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      // The remainder needs a text that is not empty; the check at the end of the loop body keeps
      // that true for the next edit.
      std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          // The count may reach past the end of the text; erase then stops at the end.
          text.erase(at, 1 + random() % 8);
          break;
        case 1:
          // Subtracting 1 leaves out the terminating zero but keeps the zero byte inside the
          // alphabet, at which strlen would stop.
          text.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]);
          break;
        default:
          text[at] = static_cast<char>(random() % 256);
          break;
      }
      if (text.empty()) text = "x";
    }
    reading r = readtext(text);
    // A clean read is allowed because some edits do no harm, for instance a changed letter inside
    // a comment or a string.
    EXPECT_TRUE(r.code == -1 || r.code == 1) << text;
    if (r.code == 1) {
      // rfind with position 0 tests for a prefix without searching the rest. The other message is
      // compared whole, as it does not begin with that prefix.
      EXPECT_TRUE(r.err.rfind("Error reading case file - ", 0) == 0 ||
                  r.err == "Error - STRBUFSIZE not big enough\n")
          << r.err;
    }
  }
}

}  // namespace
}  // namespace veltran
