/*
 * Checks the evaluation of arithmetic expressions and the test, made beforehand, of whether the
 * fields they name have values. The fixture supplies two numbers to calculate with, a string and a
 * list that must be refused, and a stored 0.3 for the precision check. Results are compared
 * exactly, and errors are checked through the exit code and the text in err, which also shows the
 * order in which operands are evaluated.
 */
#include "adapt/expr.h"

#include <cmath>

#include "adapt/conditions.h"
#include "support/builders.h"

namespace veltran::testing {
namespace {

class exprtest : public adaptfixture {
 protected:
  void SetUp() override {
    adaptfixture::SetUp();
    put(work->problem, newnumberval("x", 4.0f));
    put(work->problem, newnumberval("y", 0.0f));
    put(work->problem, newstringval("label", "text"));
    put(work->problem, newlistval("parts", items(sym("a"))));
    put(work->problem, newnumberval("third", 0.3f));
  }
  // Returns the double as it is, since narrowing it to float would hide the differences tested
  // below.
  double eval(const std::unique_ptr<exprnode>& e) { return evalexpr(st, e.get(), *work); }
};

TEST_F(exprtest, ArithmeticInDoublePrecision) {
  EXPECT_EQ(eval(eop(EXPR_DIV, enumber(7), enumber(2))), 3.5);
  EXPECT_EQ(eval(eop(EXPR_POW, enumber(2), enumber(10))), 1024.0);
  EXPECT_EQ(eval(eop(EXPR_POW, enumber(2), enumber(0.5f))), std::sqrt(2.0));
  EXPECT_EQ(eval(eop(EXPR_POW, enumber(4), eneg(enumber(1)))), 0.25);
  EXPECT_EQ(eval(eneg(efield("x"))), -4.0);
  EXPECT_EQ(eval(eneg(eop(EXPR_SUB, enumber(2), enumber(5)))), 3.0);
  // Subtraction groups to the left as built here: (10 - 3) - 2 is 5, while 10 - (3 - 2) would be
  // 9.
  EXPECT_EQ(eval(eop(EXPR_SUB, eop(EXPR_SUB, enumber(10), enumber(3)), enumber(2))), 5.0);
  // The sum of the widened literals is not the widened stored 0.3.
  const double sum = eval(eop(EXPR_ADD, enumber(0.1f), enumber(0.2f)));
  // Each literal is a float widened before the addition, which gives about 0.3000000045.
  EXPECT_EQ(sum, static_cast<double>(0.1f) + static_cast<double>(0.2f));
  EXPECT_NE(sum, eval(efield("third")));
  EXPECT_NE(sum, 0.3);
}

TEST_F(exprtest, SolutionValueIsFoundBeforeProblemValue) {
  put(work->solution, newnumberval("x", 10.0f));
  // The problem chain still has x = 4, so 10 can only come from the solution.
  EXPECT_EQ(eval(efield("x")), 10.0);
}

TEST_F(exprtest, CanEvaluateNeedsEveryNamedField) {
  EXPECT_EQ(canevaluate(st, enumber(1).get(), *work), 1);
  // Only the presence of a value counts, not its type. The string in label passes here, though
  // evaluating the same product would end the program with a type mismatch.
  EXPECT_EQ(canevaluate(st, eop(EXPR_MUL, efield("x"), efield("label")).get(), *work), 1);
  EXPECT_EQ(canevaluate(st, eop(EXPR_ADD, efield("x"), efield("missing")).get(), *work), 0);
  EXPECT_EQ(canevaluate(st, eneg(efield("missing")).get(), *work), 0);
  put(work->solution, newnumberval("late", 1.0f));
  // A value in the solution chain is enough, even if the problem has none.
  EXPECT_EQ(canevaluate(st, efield("late").get(), *work), 1);
}

TEST_F(exprtest, CanEvaluateStopsAtTheFirstMissingField) {
  // The right operand is not looked at once the left one lacks a value, so
  // its unknown operation is never reported.
  auto bad = std::make_unique<exprnode>();
  bad->op = 9;
  EXPECT_EQ(canevaluate(st, eop(EXPR_ADD, efield("missing"), std::move(bad)).get(), *work), 0);
  EXPECT_EQ(err.str(), "");
  bad = std::make_unique<exprnode>();
  bad->op = 9;
  // Now the left field has a value, so the check goes on to the right operand and meets the
  // unknown operation.
  auto e = eop(EXPR_ADD, efield("x"), std::move(bad));
  EXPECT_EQ(exitcode([&] { canevaluate(st, e.get(), *work); }), 1);
  EXPECT_EQ(err.str(), "Huh? Unknown arithmetic operation type!\n");
}

struct failure {
  const char* name;
  std::function<std::unique_ptr<exprnode>()> build;
  const char* message;
};

TEST_F(exprtest, TheFirstErrorReportedFollowsTheEvaluationOrder) {
  // The rows pair two faults, and the one reported shows which operand came first. In label / (y -
  // y) the divisor is worked out as 0 and refused before label is read, whereas + and - read label
  // first. Negative zero is refused because it compares equal to zero. The last row shows what
  // happens when canevaluate is not asked first.
  const std::vector<failure> cases = {
      {"divisor before a mismatched dividend",
       [] { return eop(EXPR_DIV, efield("label"), eop(EXPR_SUB, efield("y"), efield("y"))); },
       "\n\nError - division by zero in expression\n"},
      {"negative zero divides by zero too",
       [] { return eop(EXPR_DIV, enumber(1), eneg(enumber(0))); },
       "\n\nError - division by zero in expression\n"},
      {"left operand of + first",
       [] { return eop(EXPR_ADD, efield("label"), eop(EXPR_SUB, efield("y"), efield("y"))); },
       "Error - Type mismatch - field label in arithmetical expression\n"},
      {"left operand of - first", [] { return eop(EXPR_SUB, efield("label"), efield("parts")); },
       "Error - Type mismatch - field label in arithmetical expression\n"},
      {"right operand of ^ first", [] { return eop(EXPR_POW, efield("label"), efield("parts")); },
       "Error - Type mismatch - field parts in arithmetical expression\n"},
      {"right operand of / first", [] { return eop(EXPR_DIV, efield("label"), efield("parts")); },
       "Error - Type mismatch - field parts in arithmetical expression\n"},
      {"a list value is no number", [] { return eop(EXPR_MUL, enumber(2), efield("parts")); },
       "Error - Type mismatch - field parts in arithmetical expression\n"},
      {"a field without a value, unguarded", [] { return efield("missing"); },
       "Huh? - fieldname missing in arithmetical expression does not exist\n"},
  };
  for (const failure& c : cases) {
    err.str("");
    auto e = c.build();
    EXPECT_EQ(exitcode([&] { eval(e); }), 1) << c.name;
    EXPECT_EQ(err.str(), c.message) << c.name;
  }
}

TEST_F(exprtest, OnlyAnExactZeroIsRefusedAsDivisor) {
  // The divisor is tiny but not zero, so the quotient of about 1e30 is returned. The expected
  // value widens the same float, because 1e-30f and the double 1e-30 differ.
  EXPECT_EQ(eval(eop(EXPR_DIV, enumber(1), enumber(1e-30f))), 1.0 / static_cast<double>(1e-30f));
}

TEST_F(exprtest, UnknownOperationEndsTheProgram) {
  auto e = std::make_unique<exprnode>();
  // The node has no operands, so the operation code is the only thing that can be reported.
  e->op = 8;
  EXPECT_EQ(exitcode([&] { eval(e); }), 1);
  EXPECT_EQ(err.str(), "Huh? Unknown arithmetic operation type!\n");
}

}  // namespace
}  // namespace veltran::testing
