#include "reader/parser.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "reader/lexer.h"
#include "reader/reader.h"

namespace veltran {

namespace {

// A subtree with its depth: the number of operator nodes on its longest
// path from the root to a leaf (a leaf alone has depth 0).
struct exprtree {
  std::unique_ptr<exprnode> node;
  int depth = 0;
};

struct condtree {
  std::unique_ptr<combnode> node;
  int depth = 0;
};

// What the text between a "(" at the start of a test and its ")" turned out
// to be: a condition, or (only there) a bare expression that the rest of the
// test continues.
struct condorexpr {
  condtree cond;
  exprtree expr;
  bool isexpr = false;
};

bool isrelop(int code) {
  return code == tok::NE || code == tok::LE || code == tok::GE || code == '=' || code == '<' ||
         code == '>';
}

bool startsaction(int code) {
  return code == tok::CHANGE || code == tok::EVALUATE || code == tok::REPAIR ||
         code == tok::RESELECT || code == tok::PR;
}

class parser {
 public:
  parser(state& st, std::string_view text, casetext* source) : st_(st), lex_(st, text, source) {}

  void casefile();

 private:
  // One level of a recursive construct; the depth of the recursion is
  // bounded, so no case file can exhaust the call stack.
  class nest {
   public:
    explicit nest(parser& p) : p_(p) {
      if (++p_.nesting_ > MAXNESTING) p_.toodeep();
    }
    ~nest() { --p_.nesting_; }
    nest(const nest&) = delete;
    nest& operator=(const nest&) = delete;

   private:
    parser& p_;
  };

  void advance() { lex_.read(tok_); }
  [[noreturn]] void syntaxerror() { readingerror(st_, "syntax error", lex_.lineno()); }
  [[noreturn]] void toodeep() { readingerror(st_, "nesting too deep", lex_.lineno()); }
  void limitdepth(int depth) {
    if (depth > MAXNESTING) toodeep();
  }

  void expect(int code) {
    if (tok_.code != code) syntaxerror();
    advance();
  }
  std::string identifier();
  float number();

  std::vector<std::string> introduction();
  std::vector<fielddef> fielddefs();
  fielddef fielddefinition();
  std::vector<std::string> symbolset();
  std::vector<indexdef> indexdefinition();
  std::vector<moddef> modificationdefinition();
  moddef moddefinition();
  std::vector<repairrule> rules();
  repairrule rule();

  condorexpr condition(bool mayendinexpr);
  condtree chain(condtree first);
  condorexpr operand(bool mayendinexpr);
  condorexpr exprtest(exprtree left, bool mayendinexpr);
  std::unique_ptr<testnode> istest(std::string field);
  std::unique_ptr<testnode> accesstest();
  std::unique_ptr<accessnode> listaccess();

  replist action();

  exprtree expression();
  exprtree continueexpression(exprtree primary);
  exprtree sum(exprtree left);
  exprtree product(exprtree left);
  exprtree unary();
  exprtree power(exprtree base);
  exprtree primary();
  exprtree binary(short op, exprtree left, exprtree right);

  std::unique_ptr<caseinst> caseinstance();
  std::unique_ptr<fieldval> assignments();
  std::unique_ptr<fieldval> assignment();
  std::unique_ptr<listitem> listvalue();
  template <typename Record>
  void value(Record& record);

  state& st_;
  lexer lex_;
  token tok_;
  int nesting_ = 0;
};

std::string parser::identifier() {
  if (tok_.code != tok::IDENT) syntaxerror();
  std::string name(tok_.text);
  advance();
  return name;
}

float parser::number() {
  if (tok_.code != tok::NUMBER) syntaxerror();
  float n = tok_.number;
  advance();
  return n;
}

// casefile: [introduction] casedefinition indexdefinition [modificationdefinition]
//           [preprocessrules] [repairrules] caseinstance {caseinstance} END
// The file ends after the last case.
void parser::casefile() {
  advance();
  std::vector<std::string> intro;
  if (tok_.code == tok::INTRODUCTION) intro = introduction();

  expect(tok::CASE);
  expect(tok::DEFINITION);
  expect(tok::IS);
  std::vector<fielddef> defs = fielddefs();
  expect(tok::KWEND);
  if (tok_.code != ';') syntaxerror();
  st_.kb.casedef = std::move(defs);
  advance();

  std::vector<indexdef> index = indexdefinition();
  std::vector<moddef> mods;
  if (tok_.code == tok::MODIFICATION) mods = modificationdefinition();
  std::vector<repairrule> preprocess;
  if (tok_.code == tok::PREPROCESS) {
    advance();
    expect(tok::RULE);
    expect(tok::DEFINITION);
    expect(tok::IS);
    preprocess = rules();
    expect(tok::KWEND);
    expect(';');
  }
  std::vector<repairrule> repairs;
  if (tok_.code == tok::REPAIR) {
    advance();
    expect(tok::RULE);
    expect(tok::DEFINITION);
    expect(tok::IS);
    repairs = rules();
    expect(tok::KWEND);
    expect(';');
  }

  std::deque<std::unique_ptr<caseinst>> cases;
  do {
    cases.push_back(caseinstance());
  } while (tok_.code == tok::CASE);
  if (tok_.code != tok::END) syntaxerror();

  st_.kb.introlines = std::move(intro);
  st_.kb.indexdefs = std::move(index);
  st_.kb.moddefs = std::move(mods);
  st_.kb.preprocessrules = std::move(preprocess);
  st_.kb.repairrules = std::move(repairs);
  st_.kb.casebase = std::move(cases);
}

// introduction: "introduction" "is" STRING {"," STRING} "end" ";"
std::vector<std::string> parser::introduction() {
  expect(tok::INTRODUCTION);
  expect(tok::IS);
  std::vector<std::string> lines;
  for (;;) {
    if (tok_.code != tok::STRING) syntaxerror();
    lines.emplace_back(tok_.text);
    advance();
    if (tok_.code != ',') break;
    advance();
  }
  expect(tok::KWEND);
  expect(';');
  return lines;
}

// fielddefs: fielddef {fielddef}
std::vector<fielddef> parser::fielddefs() {
  std::vector<fielddef> defs;
  do {
    defs.push_back(fielddefinition());
  } while (tok_.code == tok::FIELD);
  return defs;
}

// fielddef: "field" IDENT "type" "is" ("string" | "number" | "list" | symbolset)
//           ["weight" "is" NUMBER] ["prompt" "is" listvalue] ";"
fielddef parser::fielddefinition() {
  expect(tok::FIELD);
  fielddef def;
  def.name = identifier();
  expect(tok::TYPE);
  expect(tok::IS);
  switch (tok_.code) {
    case tok::KWSTRING:
      def.type = STRINGTYPE;
      advance();
      break;
    case tok::KWNUMBER:
      def.type = NUMBERTYPE;
      advance();
      break;
    case tok::LIST:
      def.type = LISTTYPE;
      advance();
      break;
    case '(':
      def.type = SYMBOLTYPE;
      def.symbols = symbolset();
      break;
    default:
      syntaxerror();
  }
  float weight = 1.0f;
  if (tok_.code == tok::WEIGHT) {
    advance();
    expect(tok::IS);
    weight = number();
  }
  def.weight = weight;
  def.baseweight = weight;
  if (tok_.code == tok::PROMPT) {
    advance();
    expect(tok::IS);
    def.prompt = listvalue();
  }
  expect(';');
  return def;
}

// symbolset: "(" IDENT {"," IDENT} ")"
std::vector<std::string> parser::symbolset() {
  expect('(');
  std::vector<std::string> symbols;
  for (;;) {
    symbols.push_back(identifier());
    if (tok_.code != ',') break;
    advance();
  }
  expect(')');
  return symbols;
}

// indexdefinition: "index" "definition" "is" indexentry {indexentry} "end" ";"
// indexentry: "index" "on" IDENT ";"
std::vector<indexdef> parser::indexdefinition() {
  expect(tok::INDEX);
  expect(tok::DEFINITION);
  expect(tok::IS);
  std::vector<indexdef> entries;
  do {
    expect(tok::INDEX);
    expect(tok::ON);
    indexdef entry;
    entry.name = identifier();
    expect(';');
    entries.push_back(std::move(entry));
  } while (tok_.code == tok::INDEX);
  expect(tok::KWEND);
  expect(';');
  return entries;
}

// modificationdefinition: "modification" "definition" "is" moddef {moddef} "end" ";"
std::vector<moddef> parser::modificationdefinition() {
  expect(tok::MODIFICATION);
  expect(tok::DEFINITION);
  expect(tok::IS);
  std::vector<moddef> mods;
  do {
    mods.push_back(moddefinition());
  } while (tok_.code == tok::ABSTRACTION || tok_.code == tok::FIELD);
  expect(tok::KWEND);
  expect(';');
  return mods;
}

// moddef: "abstraction" IDENT "is" symbolset ";"
//       | "field" IDENT "similar" "range" NUMBER "to" NUMBER ";"
//       | "field" IDENT "similar" "range" "-" NUMBER "to" ["-"] NUMBER ";"
moddef parser::moddefinition() {
  moddef mod;
  if (tok_.code == tok::ABSTRACTION) {
    advance();
    mod.type = SYMBOLTYPE;
    mod.absname = identifier();
    expect(tok::IS);
    mod.symbols = symbolset();
    expect(';');
    return mod;
  }
  expect(tok::FIELD);
  mod.type = NUMBERTYPE;
  mod.fieldname = identifier();
  expect(tok::SIMILAR);
  expect(tok::RANGE);
  bool negativelow = false;
  if (tok_.code == '-') {
    negativelow = true;
    advance();
  }
  float low = number();
  expect(tok::TO);
  // Only a negative lower bound may have a negative upper bound.
  bool negativehigh = false;
  if (negativelow && tok_.code == '-') {
    negativehigh = true;
    advance();
  }
  float high = number();
  if (tok_.code != ';') syntaxerror();
  mod.low = negativelow ? -low : low;
  mod.high = negativehigh ? -high : high;
  // Checked on the ";" that ends the entry, before the token after it is read.
  if (negativelow == negativehigh && mod.high < mod.low)
    readingerror(st_, "Invalid number range", lex_.lineno());
  advance();
  return mod;
}

// rules: rule {rule}
std::vector<repairrule> parser::rules() {
  std::vector<repairrule> list;
  do {
    list.push_back(rule());
  } while (tok_.code == tok::REPAIR);
  return list;
}

// rule: "repair" "rule" IDENT "is" "when" condition "then" action {action} "end" ";"
repairrule parser::rule() {
  expect(tok::REPAIR);
  expect(tok::RULE);
  repairrule r;
  r.name = identifier();
  expect(tok::IS);
  expect(tok::WHEN);
  r.condition = std::move(condition(false).cond.node);
  expect(tok::THEN);
  do {
    r.actions.push_back(action());
  } while (startsaction(tok_.code));
  expect(tok::KWEND);
  expect(';');
  return r;
}

// condition: operand {("or" | "and") operand}, "and" binding tighter than
// "or". A condition is an "or" chain of "and" chains of operands;
// both group to the right. With `mayendinexpr` (the text just after a "(" at
// the start of a test) it may instead be a bare expression, which is then
// returned for the caller to continue after the ")".
condorexpr parser::condition(bool mayendinexpr) {
  condorexpr first = operand(mayendinexpr);
  if (first.isexpr) return first;
  condorexpr result;
  result.cond = chain(std::move(first.cond));
  return result;
}

// The chains are built with a loop, each new "or" or "and" node hanging from
// the right of the one before. Every check is made on a lower bound of the
// final depth, at the operator that deepens the tree, so that a chain that is
// too deep is stopped where it becomes so.
condtree parser::chain(condtree first) {
  std::unique_ptr<combnode> root;
  std::unique_ptr<combnode>* orslot = &root;
  int ors = 0;
  int depth = 0;
  condtree operand = std::move(first);
  for (;;) {
    std::unique_ptr<combnode> androot;
    std::unique_ptr<combnode>* andslot = &androot;
    int ands = 0;
    int anddepth = 0;
    for (;;) {
      if (tok_.code != tok::AND) {
        anddepth = std::max(anddepth, ands + operand.depth);
        *andslot = std::move(operand.node);
        break;
      }
      anddepth = std::max(anddepth, ands + 1 + operand.depth);
      limitdepth(ors + anddepth);
      auto node = std::make_unique<combnode>();
      node->op = COMB_AND;
      node->left = std::move(operand.node);
      *andslot = std::move(node);
      andslot = &(*andslot)->right;
      ++ands;
      advance();
      operand = std::move(this->operand(false).cond);
    }
    if (tok_.code != tok::OR) {
      depth = std::max(depth, ors + anddepth);
      limitdepth(depth);
      *orslot = std::move(androot);
      break;
    }
    depth = std::max(depth, ors + 1 + anddepth);
    limitdepth(depth);
    auto node = std::make_unique<combnode>();
    node->op = COMB_OR;
    node->left = std::move(androot);
    *orslot = std::move(node);
    orslot = &(*orslot)->right;
    ++ors;
    advance();
    operand = std::move(this->operand(false).cond);
  }
  return {std::move(root), depth};
}

// An operand of "and" and "or": "not" and its operand, a parenthesis, or a
// test. A "(" may open a condition or an expression; which one is known only
// from what follows its ")".
condorexpr parser::operand(bool mayendinexpr) {
  switch (tok_.code) {
    case tok::NOT: {
      condtree negated;
      {
        nest level(*this);
        advance();
        negated = std::move(operand(false).cond);
      }
      int depth = negated.depth + 1;
      limitdepth(depth);
      auto node = std::make_unique<combnode>();
      node->op = COMB_NOT;
      node->left = std::move(negated.node);
      condorexpr result;
      result.cond = {std::move(node), depth};
      return result;
    }
    case tok::HD:
    case tok::TL: {
      auto node = std::make_unique<combnode>();
      node->op = COMB_TEST;
      node->test = accesstest();
      condorexpr result;
      result.cond = {std::move(node), 0};
      return result;
    }
    case tok::IDENT: {
      std::string name(tok_.text);
      advance();
      if (tok_.code == tok::IS) {
        auto node = std::make_unique<combnode>();
        node->op = COMB_TEST;
        node->test = istest(std::move(name));
        condorexpr result;
        result.cond = {std::move(node), 0};
        return result;
      }
      auto field = std::make_unique<exprnode>();
      field->op = EXPR_FIELD;
      field->name = std::move(name);
      return exprtest(continueexpression({std::move(field), 0}), mayendinexpr);
    }
    case '(': {
      condorexpr inner;
      {
        nest level(*this);
        advance();
        inner = condition(true);
        expect(')');
      }
      if (!inner.isexpr) return inner;
      return exprtest(continueexpression(std::move(inner.expr)), mayendinexpr);
    }
    case tok::NUMBER:
    case '-':
      return exprtest(expression(), mayendinexpr);
    default:
      syntaxerror();
  }
}

// test: expression relop expression. The left expression is complete; inside
// a parenthesis at the start of a test it may instead stand alone, as the
// parenthesised start of a longer expression.
condorexpr parser::exprtest(exprtree left, bool mayendinexpr) {
  condorexpr result;
  if (!isrelop(tok_.code)) {
    if (!mayendinexpr) syntaxerror();
    result.isexpr = true;
    result.expr = std::move(left);
    return result;
  }
  auto test = std::make_unique<testnode>();
  test->type = NUMBERTYPE;
  test->relop = static_cast<short>(tok_.code);
  advance();
  test->lexpr = std::move(left.node);
  test->rexpr = std::move(expression().node);
  auto node = std::make_unique<combnode>();
  node->op = COMB_TEST;
  node->test = std::move(test);
  result.cond = {std::move(node), 0};
  return result;
}

// test: IDENT "is" (IDENT | STRING | listvalue | "undefined"). The field name
// has been read, "is" is the look-ahead.
std::unique_ptr<testnode> parser::istest(std::string field) {
  expect(tok::IS);
  auto test = std::make_unique<testnode>();
  test->fieldname = std::move(field);
  switch (tok_.code) {
    case tok::IDENT:
      test->type = SYMBOLTYPE;
      test->text = std::string(tok_.text);
      advance();
      break;
    case tok::STRING:
      test->type = STRINGTYPE;
      test->text = std::string(tok_.text);
      advance();
      break;
    case '[':
      test->type = LISTTYPE;
      test->list = listvalue();
      break;
    case tok::UNDEFINED:
      test->undef = 1;
      advance();
      break;
    default:
      syntaxerror();
  }
  return test;
}

// test: listaccess ("is" (IDENT | STRING | listvalue) | relop expression)
std::unique_ptr<testnode> parser::accesstest() {
  auto test = std::make_unique<testnode>();
  test->onlist = 1;
  test->access = listaccess();
  if (isrelop(tok_.code)) {
    test->type = NUMBERTYPE;
    test->relop = static_cast<short>(tok_.code);
    advance();
    test->rexpr = std::move(expression().node);
    return test;
  }
  expect(tok::IS);
  switch (tok_.code) {
    case tok::IDENT:
      test->type = SYMBOLTYPE;
      test->text = std::string(tok_.text);
      advance();
      break;
    case tok::STRING:
      test->type = STRINGTYPE;
      test->text = std::string(tok_.text);
      advance();
      break;
    case '[':
      test->type = LISTTYPE;
      test->list = listvalue();
      break;
    default:
      syntaxerror();
  }
  return test;
}

// listaccess: ("hd" | "tl") "(" (listaccess | IDENT) ")"
std::unique_ptr<accessnode> parser::listaccess() {
  auto access = std::make_unique<accessnode>();
  access->kind = tok_.code == tok::HD ? 2 : 3;
  advance();
  if (tok_.code != '(') syntaxerror();
  nest level(*this);
  advance();
  if (tok_.code == tok::HD || tok_.code == tok::TL) {
    access->inner = listaccess();
  } else {
    auto field = std::make_unique<accessnode>();
    field->kind = 1;
    field->name = identifier();
    access->inner = std::move(field);
  }
  expect(')');
  return access;
}

// action: "change" IDENT "to" (IDENT | STRING | listvalue | "undefined") ";"
//       | "change" IDENT "extract" IDENT "from" IDENT ";"
//       | "change" listaccess "to" (IDENT | STRING | listvalue) ";"
//       | "change" "weight" "of" IDENT "to" NUMBER ";"
//       | "evaluate" (IDENT | listaccess) "to" expression ";"
//       | "repair" ";" | "reselect" ";" | "pr" "(" listvalue ")" ";"
replist parser::action() {
  replist a;
  switch (tok_.code) {
    case tok::CHANGE:
      advance();
      if (tok_.code == tok::IDENT) {
        a.fieldname = identifier();
        if (tok_.code == tok::EXTRACT) {
          advance();
          a.type = SYMBOLTYPE;
          a.extract = 1;
          a.absname = identifier();
          expect(tok::FROM);
          a.text = identifier();
          break;
        }
        expect(tok::TO);
        switch (tok_.code) {
          case tok::IDENT:
            a.type = SYMBOLTYPE;
            a.text = std::string(tok_.text);
            advance();
            break;
          case tok::STRING:
            a.type = STRINGTYPE;
            a.text = std::string(tok_.text);
            advance();
            break;
          case '[':
            a.type = LISTTYPE;
            a.list = listvalue();
            break;
          case tok::UNDEFINED:
            a.undef = 1;
            advance();
            break;
          default:
            syntaxerror();
        }
      } else if (tok_.code == tok::HD || tok_.code == tok::TL) {
        a.onlist = 1;
        a.access = listaccess();
        expect(tok::TO);
        switch (tok_.code) {
          case tok::IDENT:
            a.type = SYMBOLTYPE;
            a.text = std::string(tok_.text);
            advance();
            break;
          case tok::STRING:
            a.type = STRINGTYPE;
            a.text = std::string(tok_.text);
            advance();
            break;
          case '[':
            a.type = LISTTYPE;
            a.list = listvalue();
            break;
          default:
            syntaxerror();
        }
      } else if (tok_.code == tok::WEIGHT) {
        advance();
        expect(tok::OF);
        a.chweight = 1;
        a.fieldname = identifier();
        expect(tok::TO);
        a.weight = number();
      } else {
        syntaxerror();
      }
      break;
    case tok::EVALUATE:
      advance();
      if (tok_.code == tok::IDENT) {
        a.fieldname = identifier();
      } else if (tok_.code == tok::HD || tok_.code == tok::TL) {
        a.onlist = 1;
        a.access = listaccess();
      } else {
        syntaxerror();
      }
      expect(tok::TO);
      a.type = NUMBERTYPE;
      a.expr = std::move(expression().node);
      break;
    case tok::REPAIR:
      advance();
      a.repair = 1;
      break;
    case tok::RESELECT:
      advance();
      a.reselect = 1;
      break;
    case tok::PR:
      advance();
      expect('(');
      if (tok_.code != '[') syntaxerror();
      a.pr = 1;
      a.list = listvalue();
      expect(')');
      break;
    default:
      syntaxerror();
  }
  expect(';');
  return a;
}

// expression, by precedence: "+" "-" (left), "*" "/" (left), unary "-",
// "^" (right, binding tighter than unary minus). The left-associative
// operators are read by loops; the tree they build deepens by one with each
// operator, and is bounded like every other nesting.
exprtree parser::expression() { return sum(product(unary())); }

// The rest of an expression whose first primary has been read already.
exprtree parser::continueexpression(exprtree first) {
  return sum(product(power(std::move(first))));
}

exprtree parser::binary(short op, exprtree left, exprtree right) {
  int depth = 1 + std::max(left.depth, right.depth);
  limitdepth(depth);
  auto node = std::make_unique<exprnode>();
  node->op = op;
  node->left = std::move(left.node);
  node->right = std::move(right.node);
  return {std::move(node), depth};
}

exprtree parser::sum(exprtree left) {
  while (tok_.code == '+' || tok_.code == '-') {
    short op = tok_.code == '+' ? EXPR_ADD : EXPR_SUB;
    limitdepth(left.depth + 1);
    advance();
    exprtree right = product(unary());
    left = binary(op, std::move(left), std::move(right));
  }
  return left;
}

exprtree parser::product(exprtree left) {
  while (tok_.code == '*' || tok_.code == '/') {
    short op = tok_.code == '*' ? EXPR_MUL : EXPR_DIV;
    limitdepth(left.depth + 1);
    advance();
    exprtree right = unary();
    left = binary(op, std::move(left), std::move(right));
  }
  return left;
}

exprtree parser::unary() {
  if (tok_.code != '-') return power(primary());
  exprtree operand;
  {
    nest level(*this);
    advance();
    operand = unary();
  }
  int depth = operand.depth + 1;
  limitdepth(depth);
  auto node = std::make_unique<exprnode>();
  node->op = EXPR_NEG;
  node->left = std::move(operand.node);
  return {std::move(node), depth};
}

// "^" groups to the right, and its right operand may itself be negated:
// x ^ - y ^ z is x ^ (- (y ^ z)).
exprtree parser::power(exprtree base) {
  if (tok_.code != '^') return base;
  exprtree exponent;
  {
    nest level(*this);
    advance();
    exponent = unary();
  }
  return binary(EXPR_POW, std::move(base), std::move(exponent));
}

exprtree parser::primary() {
  switch (tok_.code) {
    case tok::NUMBER: {
      auto node = std::make_unique<exprnode>();
      node->op = EXPR_NUMBER;
      node->number = tok_.number;
      advance();
      return {std::move(node), 0};
    }
    case tok::IDENT: {
      auto node = std::make_unique<exprnode>();
      node->op = EXPR_FIELD;
      node->name = std::string(tok_.text);
      advance();
      return {std::move(node), 0};
    }
    case '(': {
      nest level(*this);
      advance();
      exprtree inner = expression();
      expect(')');
      return inner;
    }
    default:
      syntaxerror();
  }
}

// caseinstance: "case" "instance" IDENT "is" assignments
//     ["local" "field" "definition" "is" fielddefs] "solution" "is" assignments
//     ["local" "repair" "rule" "definition" "is" rules] "end" ";"
std::unique_ptr<caseinst> parser::caseinstance() {
  expect(tok::CASE);
  expect(tok::INSTANCE);
  auto c = std::make_unique<caseinst>();
  c->name = identifier();
  expect(tok::IS);
  c->problem = assignments();
  if (tok_.code == tok::LOCAL) {
    advance();
    expect(tok::FIELD);
    expect(tok::DEFINITION);
    expect(tok::IS);
    c->localdefs = fielddefs();
  }
  expect(tok::SOLUTION);
  expect(tok::IS);
  c->solution = assignments();
  if (tok_.code == tok::LOCAL) {
    advance();
    expect(tok::REPAIR);
    expect(tok::RULE);
    expect(tok::DEFINITION);
    expect(tok::IS);
    c->localrules = rules();
  }
  expect(tok::KWEND);
  expect(';');
  return c;
}

// assignments: assignment {assignment}
std::unique_ptr<fieldval> parser::assignments() {
  std::unique_ptr<fieldval> head;
  std::unique_ptr<fieldval>* tail = &head;
  do {
    *tail = assignment();
    tail = &(*tail)->next;
  } while (tok_.code == tok::IDENT);
  return head;
}

// The value of an assignment or of a list item (both records hold it in the
// same fields): IDENT | NUMBER | "-" NUMBER | STRING | listvalue.
template <typename Record>
void parser::value(Record& record) {
  switch (tok_.code) {
    case tok::IDENT:
      record.type = SYMBOLTYPE;
      record.text = tok_.text;
      advance();
      break;
    case tok::NUMBER:
      record.type = NUMBERTYPE;
      record.number = tok_.number;
      advance();
      break;
    case '-':
      advance();
      record.type = NUMBERTYPE;
      record.number = -number();
      break;
    case tok::STRING:
      record.type = STRINGTYPE;
      record.text = tok_.text;
      advance();
      break;
    case '[':
      record.type = LISTTYPE;
      record.list = listvalue();
      break;
    default:
      syntaxerror();
  }
}

// assignment: IDENT "=" (IDENT | NUMBER | "-" NUMBER | STRING | listvalue) ";"
std::unique_ptr<fieldval> parser::assignment() {
  auto v = std::make_unique<fieldval>();
  if (tok_.code != tok::IDENT) syntaxerror();
  v->name = tok_.text;
  advance();
  expect('=');
  value(*v);
  expect(';');
  return v;
}

// listvalue: "[" {IDENT | NUMBER | "-" NUMBER | STRING | listvalue} "]"
// The items of one list are read by a loop; a list nested in
// a list recurses.
std::unique_ptr<listitem> parser::listvalue() {
  if (tok_.code != '[') syntaxerror();
  nest level(*this);
  advance();
  std::unique_ptr<listitem> head;
  std::unique_ptr<listitem>* tail = &head;
  for (;;) {
    if (tok_.code == ']') {
      advance();
      return head;
    }
    auto item = std::make_unique<listitem>();
    value(*item);
    *tail = std::move(item);
    tail = &(*tail)->next;
  }
}

}  // namespace

void parsecasefile(state& st, std::string_view text, casetext* source) {
  parser p(st, text, source);
  p.casefile();
}

}  // namespace veltran
