#include "reader/parser.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <istream>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kb/sharing.h"
#include "reader/lexer.h"
#include "reader/reader.h"
#include "reader/trace.h"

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

// Thrown only while reading for `check`, to the nearest place where the
// reader can go on after a fault.
struct recovery {};

bool iskeywordtoken(int code) {
  return (code >= tok::ABSTRACTION && code <= tok::WHEN) || (code >= tok::OR && code <= tok::NOT);
}

// Keywords after which reading for `check` takes a missing ";" for granted.
bool startsitem(int code) {
  switch (code) {
    case tok::END:
    case tok::KWEND:
    case tok::FIELD:
    case tok::CASE:
    case tok::INDEX:
    case tok::ABSTRACTION:
    case tok::SOLUTION:
    case tok::LOCAL:
    case tok::REPAIR:
    case tok::CHANGE:
    case tok::EVALUATE:
    case tok::RESELECT:
    case tok::PR:
    case tok::MODIFICATION:
    case tok::PREPROCESS:
      return true;
    default:
      return false;
  }
}

std::string tokenname(int code, std::string_view text) {
  switch (code) {
    case tok::END:
      return "the end of the file";
    case tok::IDENT:
      return text.empty() ? "a name" : "'" + std::string(text) + "'";
    case tok::STRING:
      return "the string '" + std::string(text) + "'";
    case tok::NUMBER:
      return "a number";
    case tok::NE:
      return "'!='";
    case tok::LE:
      return "'<='";
    case tok::GE:
      return "'>='";
    default:
      break;
  }
  if (code > 0 && code < 256) return std::string("'") + static_cast<char>(code) + "'";
  static const struct {
    int code;
    const char* word;
  } words[] = {{tok::ABSTRACTION, "abstraction"},
               {tok::AND, "and"},
               {tok::CASE, "case"},
               {tok::CHANGE, "change"},
               {tok::DEFINITION, "definition"},
               {tok::KWEND, "end"},
               {tok::EVALUATE, "evaluate"},
               {tok::EXTRACT, "extract"},
               {tok::FIELD, "field"},
               {tok::FROM, "from"},
               {tok::HD, "hd"},
               {tok::INDEX, "index"},
               {tok::INSTANCE, "instance"},
               {tok::INTRODUCTION, "introduction"},
               {tok::IS, "is"},
               {tok::LIST, "list"},
               {tok::LOCAL, "local"},
               {tok::MODIFICATION, "modification"},
               {tok::NOT, "not"},
               {tok::KWNUMBER, "number"},
               {tok::OF, "of"},
               {tok::ON, "on"},
               {tok::OR, "or"},
               {tok::PR, "pr"},
               {tok::PREPROCESS, "preprocess"},
               {tok::PROMPT, "prompt"},
               {tok::RANGE, "range"},
               {tok::REPAIR, "repair"},
               {tok::RESELECT, "reselect"},
               {tok::RULE, "rule"},
               {tok::SIMILAR, "similar"},
               {tok::SOLUTION, "solution"},
               {tok::KWSTRING, "string"},
               {tok::THEN, "then"},
               {tok::TL, "tl"},
               {tok::TO, "to"},
               {tok::TYPE, "type"},
               {tok::UNDEFINED, "undefined"},
               {tok::WHEN, "when"},
               {tok::WEIGHT, "weight"}};
  for (const auto& w : words)
    if (w.code == code) return std::string("'") + w.word + "'";
  return "a token";
}

bool startsaction(int code) {
  return code == tok::CHANGE || code == tok::EVALUATE || code == tok::REPAIR ||
         code == tok::RESELECT || code == tok::PR;
}

class parser {
 public:
  parser(state& st, std::string_view text, casetext* source, readtrace* trace,
         const readsharing& sharing = {})
      : st_(st),
        lex_(st, text, source),
        trace_(trace),
        text_(text),
        source_(source),
        sharing_(sharing) {
    lex_.tracefaults(trace);
  }

  void casefile();
  std::size_t partsread() const { return partsread_; }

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
  [[noreturn, gnu::noinline, gnu::cold]] void syntaxerror(int expected = -1) {
    if (trace_ == nullptr) readingerror(st_, "syntax error", lex_.lineno());
    std::string text = "syntax error";
    if (expected >= 0) text += ": expected " + tokenname(expected, {}) + ",";
    text += " found " + tokenname(tok_.code, tok_.text);
    if (expected < 0)
      text = "syntax error: " + tokenname(tok_.code, tok_.text) + " is not expected here";
    traced(text);
    throw recovery{};
  }
  [[noreturn]] void toodeep() {
    if (trace_ == nullptr) readingerror(st_, "nesting too deep", lex_.lineno());
    traced("nesting too deep");
    throw recovery{};
  }
  void limitdepth(int depth) {
    if (depth > MAXNESTING) toodeep();
  }

  [[gnu::always_inline]] void expect(int code) {
    if (tok_.code != code) [[unlikely]] {
      if (takenasread(code)) return;
    }
    advance();
  }
  // Out of the way of the shell's reading: a token other than the one
  // expected. Returns (true) only reading for `check`, where a missing ";"
  // is taken as written.
  [[gnu::noinline, gnu::cold]] bool takenasread(int code) {
    if (code == ';' && trace_ != nullptr && missingsemicolon()) return true;
    syntaxerror(code);
  }

  // Reading for `check` only.
  //
  // A fault at the current token, unless one was reported there already or
  // the token is a lexical fault (reported by the lexer).
  void traced(const std::string& text) {
    const std::uint32_t at = here();
    if (tok_.code == tok::FAULT || (!trace_->faults.empty() && trace_->faults.back().offset == at))
      return;
    trace_->fault(tokenstart(tok_), text);
  }
  std::uint32_t here() const { return trace_->offset(tokenstart(tok_)); }
  [[gnu::always_inline]] void mark() {
    if (trace_ != nullptr) [[unlikely]]
      marktoken();
  }
  [[gnu::noinline]] void marktoken() { trace_->marks.push_back(here()); }
  // A ";" is missing before a token that starts the next item or a line:
  // reported, and taken as written.
  bool missingsemicolon() {
    if (!firstonline() && !startsitem(tok_.code)) return false;
    traced("syntax error: expected ';', found " + tokenname(tok_.code, tok_.text));
    return true;
  }
  // Skips the rest of a faulty item: past its ";", or up to a keyword that
  // cannot stand inside it, or to the end of the file. The faulty token
  // itself is skipped too, unless it is such a keyword at the start of a
  // line (where it more likely begins the next item). The names skipped go
  // into `lost`, when given: what they would have defined is unknown.
  void skipitem(std::initializer_list<int> inside,
                std::unordered_set<std::string>* lost = nullptr) {
    for (bool first = true;; first = false) {
      const int code = tok_.code;
      if (code == tok::END) return;
      if (code == ';') {
        advance();
        return;
      }
      if (iskeywordtoken(code) && std::find(inside.begin(), inside.end(), code) == inside.end() &&
          (!first || firstonline()))
        return;
      if (code == tok::IDENT && lost != nullptr) lost->emplace(tok_.text);
      advance();
    }
  }
  bool firstonline() const {
    for (const char* p = tokenstart(tok_); p != trace_->text.data();) {
      --p;
      if (*p == '\n') return true;
      if (*p != ' ' && *p != '\t' && *p != '\r') return false;
    }
    return true;
  }
  // Skips up to one of the tokens (not consumed) or the end of the file.
  void skipto(std::initializer_list<int> stops) {
    while (tok_.code != tok::END && std::find(stops.begin(), stops.end(), tok_.code) == stops.end())
      advance();
  }
  // Runs `body`; reading for `check`, a fault in it is reported and `sync`
  // finds where reading goes on. With `drop`, what the item left in the
  // trace goes with it.
  template <typename Body, typename Sync>
  bool attempt(Body body, Sync sync, bool drop = true) {
    if (trace_ == nullptr) {
      body();
      return true;
    }
    const std::size_t marks = trace_->marks.size();
    try {
      body();
      return true;
    } catch (const recovery&) {
      if (drop) trace_->marks.resize(marks);
      damaged_ = true;
      sync();
      return false;
    }
  }
  std::string identifier();
  float number();

  void introduction(std::vector<std::string>& lines);
  void fielddefs(std::vector<fielddef>& defs);
  void fielddefinition(fielddef& def);
  std::vector<std::string> symbolset();
  void indexdefinition(std::vector<indexdef>& entries);
  void modificationdefinition(std::vector<moddef>& mods);
  void moddefinition(moddef& mod);
  void rules(std::vector<repairrule>& list);
  void rule(repairrule& r);
  void casesection(std::deque<std::unique_ptr<caseinst>>& cases);
  bool casesinparts(std::deque<std::unique_ptr<caseinst>>& cases);

 public:
  // The cases of one part of a case section, read on a thread of its own
  // into `cases`: true when the part is whole cases up to its end.
  bool partcases(std::vector<std::unique_ptr<caseinst>>& cases, casetext::part* window);

 private:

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

  void caseinstance(caseinst& c);
  poolptr<fieldval> assignments();
  std::unique_ptr<fieldval> assignment();
  poolptr<listitem> listvalue();
  template <typename Record>
  void value(Record& record);

  state& st_;
  lexer lex_;
  token tok_;
  int nesting_ = 0;
  readtrace* trace_;
  std::string_view text_;
  casetext* source_;
  readsharing sharing_;
  std::size_t partsread_ = 1;
  bool damaged_ = false;         // a recovery went past some of the current case
  bool problemdamaged_ = false;  // ... and past some of its problem part
};

std::string parser::identifier() {
  if (tok_.code != tok::IDENT) syntaxerror(tok::IDENT);
  mark();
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
//
// Reading for `check`, a fault that no item of a section can absorb skips
// to the start of a later section.
void parser::casefile() {
  if (trace_ != nullptr) lex_.byteordermark();
  advance();
  // Reading for `check`: text before the first block (a stray character, a
  // word) is one fault; reading goes on at the first block's keyword.
  if (trace_ != nullptr && tok_.code != tok::INTRODUCTION && tok_.code != tok::CASE &&
      tok_.code != tok::END) {
    traced("syntax error: expected 'introduction' or 'case', found " +
           tokenname(tok_.code, tok_.text));
    skipto({tok::INTRODUCTION, tok::CASE, tok::INDEX, tok::MODIFICATION, tok::PREPROCESS,
            tok::REPAIR});
  }
  std::vector<std::string> intro;
  if (tok_.code == tok::INTRODUCTION) {
    attempt([&] { introduction(intro); },
            [&] {
              skipto({tok::CASE, tok::INDEX, tok::MODIFICATION, tok::PREPROCESS, tok::REPAIR});
            },
            false);
  }

  std::vector<fielddef> defs;
  attempt(
      [&] {
        expect(tok::CASE);
        expect(tok::DEFINITION);
        expect(tok::IS);
        fielddefs(defs);
        expect(tok::KWEND);
        // The definitions are stored before the ";" is read past.
        if (tok_.code != ';') takenasread(';');
      },
      [&] {
        skipto({tok::INDEX, tok::MODIFICATION, tok::PREPROCESS, tok::REPAIR, tok::CASE});
      },
      false);
  st_.kb.casedef = std::move(defs);
  if (tok_.code == ';') advance();

  std::vector<indexdef> index;
  attempt([&] { indexdefinition(index); },
          [&] {
            skipto({tok::MODIFICATION, tok::PREPROCESS, tok::REPAIR, tok::CASE});
          },
          false);
  std::vector<moddef> mods;
  if (tok_.code == tok::MODIFICATION) {
    attempt([&] { modificationdefinition(mods); },
            [&] {
              skipto({tok::PREPROCESS, tok::REPAIR, tok::CASE});
            },
            false);
  }
  // "preprocess rule definition is ... end;" and the same for "repair".
  // Recovery goes on at the cases: `repair` is also an action inside rules.
  auto rulesection = [&](int opener, std::vector<repairrule>& into) {
    if (tok_.code != opener) return;
    attempt(
        [&] {
          advance();
          expect(tok::RULE);
          expect(tok::DEFINITION);
          expect(tok::IS);
          rules(into);
          expect(tok::KWEND);
          expect(';');
        },
        [&] { skipto({tok::CASE}); }, false);
  };
  std::vector<repairrule> preprocess;
  rulesection(tok::PREPROCESS, preprocess);
  std::vector<repairrule> repairs;
  rulesection(tok::REPAIR, repairs);

  std::deque<std::unique_ptr<caseinst>> cases;
  casesection(cases);

  st_.kb.introlines = std::move(intro);
  st_.kb.indexdefs = std::move(index);
  st_.kb.moddefs = std::move(mods);
  st_.kb.preprocessrules = std::move(preprocess);
  st_.kb.repairrules = std::move(repairs);
  st_.kb.casebase = std::move(cases);
}

// caseinstance {caseinstance} END. Reading for `check`, a faulty case is
// left out up to the next "case", and so is any text after the last case.
void parser::casesection(std::deque<std::unique_ptr<caseinst>>& cases) {
  if (tok_.code == tok::CASE && casesinparts(cases)) return;
  for (;;) {
    do {
      auto c = std::make_unique<caseinst>();
      damaged_ = problemdamaged_ = false;
      if (attempt([&] { caseinstance(*c); }, [&] { skipto({tok::CASE}); })) {
        if (problemdamaged_ && trace_ != nullptr) trace_->damagedcases.push_back(cases.size());
        cases.push_back(std::move(c));
      }
    } while (tok_.code == tok::CASE);
    if (tok_.code == tok::END) return;
    attempt([&] { syntaxerror(tok::END); },
            [&] {
              advance();
              skipto({tok::CASE});
            });
    if (tok_.code == tok::END) return;
  }
}

// The cases of one part: whole cases up to the end of its text and nothing
// else. The part's pages are given back as they are read past.
bool parser::partcases(std::vector<std::unique_ptr<caseinst>>& cases, casetext::part* window) {
  advance();
  while (tok_.code == tok::CASE) {
    auto c = std::make_unique<caseinst>();
    caseinstance(*c);
    cases.push_back(std::move(c));
    if (window != nullptr) window->readto(tokenstart(tok_));
  }
  return tok_.code == tok::END;
}

namespace {

bool isblank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

bool isnamechar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the line that begins at `p` begins with the word "case". Strings
// and comments end with their line, so a line always begins between tokens.
bool startswithcase(const char* p, const char* end) {
  while (p != end && isblank(*p)) ++p;
  return end - p > 4 && std::memcmp(p, "case", 4) == 0 && !isnamechar(p[4]);
}

// The first line at or after `from` (and before `limit`) that begins with
// "case", or null.
const char* nextcaseline(const char* from, const char* limit, const char* end) {
  for (const char* p = from; p < limit;) {
    const void* newline = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (newline == nullptr) return nullptr;
    p = static_cast<const char*>(newline) + 1;
    if (p < end && startswithcase(p, end)) return p;
  }
  return nullptr;
}

struct partread {
  std::string_view text;
  std::vector<std::unique_ptr<caseinst>> cases;
  std::unique_ptr<readtrace> trace;  // reading for `check`: the part's own, over the whole text
  bool whole = false;
};

// Whether reading for `check` met nothing in the part that it went past.
bool clean(const readtrace& t) {
  return t.faults.empty() && t.damagedcases.empty() && t.lostfields.empty() &&
         t.lostabstractions.empty();
}

// While an object of this class lives, the heap grows in large steps. Each
// step changes the process's memory map, which waits until no other thread
// is bringing in pages; in small steps, threads reading side by side spend
// more time waiting than reading.
struct heapgrowth {
  static constexpr int USUAL = 128 << 10;  // the C library's own
  heapgrowth() { ::mallopt(M_TOP_PAD, 16 << 20); }
  ~heapgrowth() { ::mallopt(M_TOP_PAD, USUAL); }
  heapgrowth(const heapgrowth&) = delete;
  heapgrowth& operator=(const heapgrowth&) = delete;
};

// Reads one part on a state of its own, whose reports go nowhere: a fault
// only marks the part as not whole.
void readpart(partread& part, bool givesback) {
  nowhere out;
  std::istream in(out.rdbuf());
  try {
    state scratch(in, out, out);
    casetext::part window(part.text.data(), part.text.data() + part.text.size());
    parser p(scratch, part.text, nullptr, part.trace.get());
    part.whole = p.partcases(part.cases, givesback ? &window : nullptr) &&
                 (part.trace == nullptr || clean(*part.trace));
    if (givesback) window.finish();
  } catch (...) {
    part.whole = false;
  }
  if (!part.whole) {
    part.cases.clear();
    part.trace.reset();
  }
}

}  // namespace

// The cases of a large case section read in parts on several threads, into
// `cases` in file order; false (and `cases` untouched) where the section is
// short, one thread is all there is, or a part is not whole cases. Reading
// for `check`, each part keeps a trace of its own, and a part with a fault
// sends the reading back to one thread, which reports every fault in its
// own way; the marks of fault-free parts join the trace in file order.
bool parser::casesinparts(std::deque<std::unique_ptr<caseinst>>& cases) {
  const char* const begin = tokenstart(tok_);
  const char* const end = text_.data() + text_.size();
  const std::size_t size = static_cast<std::size_t>(end - begin);
  if (size < sharing_.from || size == 0) return false;
  // A copy of the text (read from a pipe) is given back as one thread reads
  // it, and could not be read again after a fault: it is read on one thread.
  if (source_ != nullptr && !source_->rereadable()) return false;
  unsigned threads = sharing_.threads != 0 ? std::min(sharing_.threads, 32u) : workthreads();
  if (threads < 2) return false;

  const std::size_t partsize =
      sharing_.partsize != 0 ? sharing_.partsize : std::max<std::size_t>(1u << 20, size / (8 * threads));
  const std::size_t wanted = std::max<std::size_t>(1, size / partsize);
  std::vector<const char*> bounds{begin};
  for (std::size_t k = 1; k < wanted; ++k) {
    const char* nominal = begin + size / wanted * k;
    if (nominal <= bounds.back()) continue;
    const char* limit = begin + size / wanted * (k + 1);
    if (const char* at = nextcaseline(nominal - 1, limit, end)) bounds.push_back(at);
  }
  bounds.push_back(end);
  const std::size_t count = bounds.size() - 1;
  if (count < 2) return false;
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));

  std::vector<partread> parts(count);
  for (std::size_t i = 0; i < count; ++i) {
    parts[i].text = std::string_view(bounds[i], static_cast<std::size_t>(bounds[i + 1] - bounds[i]));
    if (trace_ != nullptr) {
      parts[i].trace = std::make_unique<readtrace>(trace_->text);
      parts[i].trace->marks.reserve(parts[i].text.size() / 4 + 16);
    }
  }
  const bool givesback = source_ != nullptr;

  std::atomic<bool> faulty{false};
  {
    const heapgrowth largesteps;
    inparallel(count, threads, [&](std::size_t i) {
      readpart(parts[i], givesback);
      if (parts[i].whole) return true;
      faulty.store(true, std::memory_order_relaxed);
      return false;
    });
  }
  if (faulty.load()) return false;
  for (partread& part : parts) {
    for (std::unique_ptr<caseinst>& c : part.cases) cases.push_back(std::move(c));
    std::vector<std::unique_ptr<caseinst>>().swap(part.cases);
    if (part.trace != nullptr) {
      trace_->marks.insert(trace_->marks.end(), part.trace->marks.begin(),
                           part.trace->marks.end());
      part.trace.reset();
    }
  }
  tok_ = token{};
  tok_.text = std::string_view(end, 0);
  partsread_ = count;
  // The parts' lists of cases, and what each thread's heap held while it
  // read, are free now but spread over the heaps of threads that have
  // ended: given back, they leave room for the index.
  ::malloc_trim(0);
  return true;
}

// introduction: "introduction" "is" STRING {"," STRING} "end" ";"
void parser::introduction(std::vector<std::string>& lines) {
  expect(tok::INTRODUCTION);
  expect(tok::IS);
  for (;;) {
    if (tok_.code != tok::STRING) syntaxerror(tok::STRING);
    lines.emplace_back(tok_.text);
    advance();
    if (tok_.code != ',') break;
    advance();
  }
  expect(tok::KWEND);
  expect(';');
}

// fielddefs: fielddef {fielddef}
void parser::fielddefs(std::vector<fielddef>& defs) {
  do {
    fielddef def;
    if (attempt([&] { fielddefinition(def); },
                [&] {
                  if (!def.name.empty()) trace_->lostfields.insert(def.name);
                  skipitem({tok::TYPE, tok::IS, tok::KWSTRING, tok::KWNUMBER, tok::LIST,
                            tok::WEIGHT, tok::PROMPT},
                           &trace_->lostfields);
                }))
      defs.push_back(std::move(def));
  } while (tok_.code == tok::FIELD);
}

// fielddef: "field" IDENT "type" "is" ("string" | "number" | "list" | symbolset)
//           ["weight" "is" NUMBER] ["prompt" "is" listvalue] ";"
void parser::fielddefinition(fielddef& def) {
  expect(tok::FIELD);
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
void parser::indexdefinition(std::vector<indexdef>& entries) {
  expect(tok::INDEX);
  expect(tok::DEFINITION);
  expect(tok::IS);
  do {
    indexdef entry;
    if (attempt(
            [&] {
              expect(tok::INDEX);
              expect(tok::ON);
              entry.name = identifier();
              expect(';');
            },
            [&] { skipitem({tok::ON}); }))
      entries.push_back(std::move(entry));
  } while (tok_.code == tok::INDEX);
  expect(tok::KWEND);
  expect(';');
}

// modificationdefinition: "modification" "definition" "is" moddef {moddef} "end" ";"
void parser::modificationdefinition(std::vector<moddef>& mods) {
  expect(tok::MODIFICATION);
  expect(tok::DEFINITION);
  expect(tok::IS);
  do {
    moddef mod;
    if (attempt([&] { moddefinition(mod); },
                [&] {
                  if (!mod.absname.empty()) trace_->lostabstractions.insert(mod.absname);
                  if (!mod.fieldname.empty()) trace_->lostfields.insert(mod.fieldname);
                  skipitem(
                      {tok::IS, tok::SIMILAR, tok::RANGE, tok::TO},
                      mod.type == NUMBERTYPE ? &trace_->lostfields : &trace_->lostabstractions);
                }))
      mods.push_back(std::move(mod));
  } while (tok_.code == tok::ABSTRACTION || tok_.code == tok::FIELD);
  expect(tok::KWEND);
  expect(';');
}

// moddef: "abstraction" IDENT "is" symbolset ";"
//       | "field" IDENT "similar" "range" NUMBER "to" NUMBER ";"
//       | "field" IDENT "similar" "range" "-" NUMBER "to" ["-"] NUMBER ";"
void parser::moddefinition(moddef& mod) {
  if (tok_.code == tok::ABSTRACTION) {
    advance();
    mod.type = SYMBOLTYPE;
    mod.absname = identifier();
    expect(tok::IS);
    mod.symbols = symbolset();
    expect(';');
    return;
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
  const char* upper = tokenstart(tok_);
  // Only a negative lower bound may have a negative upper bound.
  bool negativehigh = false;
  if (negativelow && tok_.code == '-') {
    negativehigh = true;
    advance();
  }
  float high = number();
  if (tok_.code != ';') syntaxerror(';');
  mod.low = negativelow ? -low : low;
  mod.high = negativehigh ? -high : high;
  // Checked on the ";" that ends the entry, before the token after it is read.
  if (negativelow == negativehigh && mod.high < mod.low) {
    if (trace_ == nullptr) readingerror(st_, "Invalid number range", lex_.lineno());
    trace_->fault(upper, "Invalid number range: the upper bound is below the lower bound");
  }
  advance();
}

// rules: rule {rule}
// Reading for `check`, a faulty rule is left out up to its "end" ";".
void parser::rules(std::vector<repairrule>& list) {
  do {
    repairrule r;
    if (attempt([&] { rule(r); },
                [&] {
                  skipto({tok::KWEND, tok::REPAIR, tok::CASE});
                  if (tok_.code != tok::KWEND) return;
                  advance();
                  if (tok_.code == ';') advance();
                }))
      list.push_back(std::move(r));
  } while (tok_.code == tok::REPAIR);
}

// rule: "repair" "rule" IDENT "is" "when" condition "then" action {action} "end" ";"
// Reading for `check`, a faulty condition is skipped up to its "then", and
// a faulty action up to its ";".
void parser::rule(repairrule& r) {
  expect(tok::REPAIR);
  expect(tok::RULE);
  r.name = identifier();
  expect(tok::IS);
  expect(tok::WHEN);
  const bool whole = attempt([&] { r.condition = std::move(condition(false).cond.node); },
                             [&] {
                               skipto({tok::THEN, tok::KWEND, tok::CHANGE, tok::EVALUATE,
                                       tok::RESELECT, tok::PR, tok::CASE});
                             });
  if (whole) {
    expect(tok::THEN);
  } else if (tok_.code == tok::THEN) {
    advance();
  }
  if (whole || startsaction(tok_.code)) {
    do {
      replist a;
      if (attempt([&] { a = action(); },
                  [&] {
                    skipitem({tok::TO, tok::OF, tok::WEIGHT, tok::EXTRACT, tok::FROM,
                              tok::UNDEFINED, tok::HD, tok::TL});
                  }))
        r.actions.push_back(std::move(a));
    } while (startsaction(tok_.code));
  }
  expect(tok::KWEND);
  expect(';');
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
      mark();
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
  mark();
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
  mark();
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
        mark();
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
        mark();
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
        mark();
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
      mark();
      advance();
      a.repair = 1;
      break;
    case tok::RESELECT:
      mark();
      advance();
      a.reselect = 1;
      break;
    case tok::PR:
      mark();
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
      mark();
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
void parser::caseinstance(caseinst& c) {
  expect(tok::CASE);
  expect(tok::INSTANCE);
  c.name = identifier();
  expect(tok::IS);
  c.problem = assignments();
  problemdamaged_ = damaged_;
  if (tok_.code == tok::LOCAL) {
    advance();
    expect(tok::FIELD);
    expect(tok::DEFINITION);
    expect(tok::IS);
    fielddefs(c.localdefs.edit());
  }
  expect(tok::SOLUTION);
  expect(tok::IS);
  c.solution = assignments();
  if (tok_.code == tok::LOCAL) {
    advance();
    expect(tok::REPAIR);
    expect(tok::RULE);
    expect(tok::DEFINITION);
    expect(tok::IS);
    rules(c.localrules.edit());
  }
  expect(tok::KWEND);
  expect(';');
}

// assignments: assignment {assignment}
// Reading for `check`, a faulty assignment is left out up to its ";".
poolptr<fieldval> parser::assignments() {
  poolptr<fieldval> head;
  poolptr<fieldval>* tail = &head;
  do {
    if (trace_ == nullptr) {
      fieldval* v = assignment().release();
      tail->reset(v);
      tail = &v->next;
      continue;
    }
    std::unique_ptr<fieldval> v;
    if (attempt([&] { v = assignment(); }, [&] { skipitem({}); })) {
      *tail = std::move(v);
      tail = &(*tail)->next;
    }
  } while (tok_.code == tok::IDENT);
  return head;
}

// The value of an assignment or of a list item (both records hold it in the
// same fields): IDENT | NUMBER | "-" NUMBER | STRING | listvalue.
template <typename Record>
[[gnu::always_inline]] inline void parser::value(Record& record) {
  switch (tok_.code) {
    case tok::IDENT:
      record.setsymbol(tok_.text);
      advance();
      break;
    case tok::NUMBER:
      record.setnumber(tok_.number);
      advance();
      break;
    case '-':
      advance();
      record.setnumber(-number());
      break;
    case tok::STRING:
      record.setstring(tok_.text);
      advance();
      break;
    case '[':
      record.setlist(listvalue());
      break;
    default:
      syntaxerror();
  }
}

// assignment: IDENT "=" (IDENT | NUMBER | "-" NUMBER | STRING | listvalue) ";"
// (Inlined into the shell's loop over the assignments, the hottest of all.)
[[gnu::always_inline]] inline std::unique_ptr<fieldval> parser::assignment() {
  auto v = std::make_unique<fieldval>();
  if (tok_.code != tok::IDENT) syntaxerror(tok::IDENT);
  mark();
  v->name = tok_.text;
  advance();
  expect('=');
  mark();
  value(*v);
  expect(';');
  return v;
}

// listvalue: "[" {IDENT | NUMBER | "-" NUMBER | STRING | listvalue} "]"
// The items of one list are read by a loop; a list nested in
// a list recurses.
poolptr<listitem> parser::listvalue() {
  if (tok_.code != '[') syntaxerror();
  nest level(*this);
  advance();
  poolptr<listitem> head;
  poolptr<listitem>* tail = &head;
  for (;;) {
    if (tok_.code == ']') {
      advance();
      return head;
    }
    auto item = std::make_unique<listitem>();
    value(*item);
    listitem* last = item.get();
    *tail = std::move(item);
    tail = &last->next;
  }
}

}  // namespace

std::size_t parsecasefile(state& st, std::string_view text, casetext* source,
                          const readsharing& sharing) {
  parser p(st, text, source, nullptr, sharing);
  p.casefile();
  return p.partsread();
}

std::size_t parsecasefile(state& st, readtrace& trace, casetext* source,
                          const readsharing& sharing) {
  parser p(st, trace.text, source, &trace, sharing);
  p.casefile();
  return p.partsread();
}

}  // namespace veltran
