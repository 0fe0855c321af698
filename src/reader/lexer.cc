#include "reader/lexer.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "reader/reader.h"
#include "reader/trace.h"

namespace veltran {

namespace {

enum charclass : unsigned char { OTHER, BLANK, NEWLINE, LETTER, DIGIT, UNDERSCORE };

constexpr std::array<unsigned char, 256> makeclasses() {
  std::array<unsigned char, 256> c{};
  c[' '] = BLANK;
  c['\t'] = BLANK;
  c['\r'] = BLANK;  // a carriage return left over from a foreign line end is white space
  c['\n'] = NEWLINE;
  for (int i = 'a'; i <= 'z'; ++i) c[i] = LETTER;
  for (int i = 'A'; i <= 'Z'; ++i) c[i] = LETTER;
  for (int i = '0'; i <= '9'; ++i) c[i] = DIGIT;
  c['_'] = UNDERSCORE;
  return c;
}

constexpr std::array<unsigned char, 256> classes = makeclasses();

inline unsigned char classof(char c) { return classes[static_cast<unsigned char>(c)]; }
inline bool isnamechar(char c) { return classof(c) >= LETTER; }

// Eight characters at a time: a word of the text, with one bit (the high
// bit of its byte) for each character that has a property.
constexpr bool WORDWISE = std::endian::native == std::endian::little;
constexpr std::uint64_t ONES = 0x0101010101010101ull;
constexpr std::uint64_t HIGHS = 0x8080808080808080ull;

inline std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The bytes that are zero (exactly: no borrow runs from one byte into the
// next).
inline std::uint64_t zerobytes(std::uint64_t w) {
  return ~(((w & ~HIGHS) + ~HIGHS) | w | ~HIGHS);
}

inline std::uint64_t bytesequal(std::uint64_t w, unsigned char c) {
  return zerobytes(w ^ (ONES * c));
}

// The bytes from lo to hi (both below 0x80).
inline std::uint64_t bytesin(std::uint64_t w, unsigned char lo, unsigned char hi) {
  const std::uint64_t low7 = w & ~HIGHS;
  const std::uint64_t atleastlo = low7 + ONES * (0x80 - lo);
  const std::uint64_t abovehi = low7 + ONES * (0x7F - hi);
  return atleastlo & ~abovehi & ~w & HIGHS;
}

// Letters (either case), digits and underscores.
inline std::uint64_t namebytes(std::uint64_t w) {
  return bytesin(w | (ONES * 0x20), 'a', 'z') | bytesin(w, '0', '9') | bytesequal(w, '_');
}

// The number of bytes marked (a multiplication sums the marks into the top
// byte; a count of bits would be a call on processors without one).
inline unsigned countmarked(std::uint64_t marks) {
  return static_cast<unsigned>(((marks >> 7) * ONES) >> 56);
}

// The number of bytes before the first one marked.
inline std::size_t bytesbefore(std::uint64_t marks) {
  return static_cast<std::size_t>(std::countr_zero(marks)) / 8;
}

struct keyword {
  std::string_view word;
  int code;
};

// Grouped by length, so that a word is compared with a handful of keywords
// at most.
constexpr keyword keywords2[] = {{"hd", tok::HD}, {"is", tok::IS}, {"of", tok::OF},
                                 {"on", tok::ON}, {"or", tok::OR}, {"pr", tok::PR},
                                 {"tl", tok::TL}, {"to", tok::TO}};
constexpr keyword keywords3[] = {{"and", tok::AND}, {"end", tok::KWEND}, {"not", tok::NOT}};
constexpr keyword keywords4[] = {{"case", tok::CASE}, {"from", tok::FROM}, {"list", tok::LIST},
                                 {"rule", tok::RULE}, {"then", tok::THEN}, {"type", tok::TYPE},
                                 {"when", tok::WHEN}};
constexpr keyword keywords5[] = {
    {"field", tok::FIELD}, {"index", tok::INDEX}, {"local", tok::LOCAL}, {"range", tok::RANGE}};
constexpr keyword keywords6[] = {{"change", tok::CHANGE},   {"number", tok::KWNUMBER},
                                 {"prompt", tok::PROMPT},   {"repair", tok::REPAIR},
                                 {"string", tok::KWSTRING}, {"weight", tok::WEIGHT}};
constexpr keyword keywords7[] = {{"extract", tok::EXTRACT}, {"similar", tok::SIMILAR}};
constexpr keyword keywords8[] = {{"evaluate", tok::EVALUATE},
                                 {"instance", tok::INSTANCE},
                                 {"reselect", tok::RESELECT},
                                 {"solution", tok::SOLUTION}};
constexpr keyword keywords9[] = {{"undefined", tok::UNDEFINED}};
constexpr keyword keywords10[] = {{"definition", tok::DEFINITION}, {"preprocess", tok::PREPROCESS}};
constexpr keyword keywords11[] = {{"abstraction", tok::ABSTRACTION}};
constexpr keyword keywords12[] = {{"introduction", tok::INTRODUCTION},
                                  {"modification", tok::MODIFICATION}};

// Every keyword of a table has the length L, so the comparison has a
// constant length and compiles to a few loads instead of a call.
template <std::size_t L, std::size_t N>
int lookup(const keyword (&table)[N], std::string_view word) {
  for (const keyword& k : table)
    if (std::memcmp(k.word.data(), word.data(), L) == 0) return k.code;
  return 0;
}

template <std::size_t N>
constexpr bool oflength(const keyword (&table)[N], std::size_t length) {
  for (const keyword& k : table)
    if (k.word.size() != length) return false;
  return true;
}
static_assert(oflength(keywords2, 2) && oflength(keywords3, 3) && oflength(keywords4, 4) &&
              oflength(keywords5, 5) && oflength(keywords6, 6) && oflength(keywords7, 7) &&
              oflength(keywords8, 8) && oflength(keywords9, 9) && oflength(keywords10, 10) &&
              oflength(keywords11, 11) && oflength(keywords12, 12));

}  // namespace

int keywordcode(std::string_view word) {
  switch (word.size()) {
    case 2:
      return lookup<2>(keywords2, word);
    case 3:
      return lookup<3>(keywords3, word);
    case 4:
      return lookup<4>(keywords4, word);
    case 5:
      return lookup<5>(keywords5, word);
    case 6:
      return lookup<6>(keywords6, word);
    case 7:
      return lookup<7>(keywords7, word);
    case 8:
      return lookup<8>(keywords8, word);
    case 9:
      return lookup<9>(keywords9, word);
    case 10:
      return lookup<10>(keywords10, word);
    case 11:
      return lookup<11>(keywords11, word);
    case 12:
      return lookup<12>(keywords12, word);
    default:
      return 0;
  }
}

// How much text stays behind the current token, and how far apart the
// discards are (each one is a system call).
constexpr std::size_t KEPTBEHIND = 64 << 10;
constexpr std::size_t DISCARDSTEP = 4 << 20;

lexer::lexer(state& st, std::string_view text, casetext* source)
    : st_(st),
      p_(text.data()),
      end_(text.data() + text.size()),
      source_(source),
      nextdiscard_(source != nullptr && text.size() > DISCARDSTEP ? p_ + DISCARDSTEP : end_) {}

void lexer::discardbehind(const char* p) {
  source_->discardbefore(p - KEPTBEHIND);
  nextdiscard_ = static_cast<std::size_t>(end_ - p) > DISCARDSTEP ? p + DISCARDSTEP : end_;
}

void lexer::fail(const char* message) const { readingerror(st_, message, lineno()); }

void lexer::fault(token& t, const char* message, const char* at, const char* resume) {
  if (trace_ == nullptr) {
    p_ = resume;
    fail(message);
  }
  trace_->fault(at, message);
  t = token{};
  t.code = tok::FAULT;
  t.text = std::string_view(at, 0);
  p_ = resume;
}

void lexer::byteordermark() {
  static constexpr std::string_view mark = "\xEF\xBB\xBF";
  if (trace_ == nullptr || static_cast<std::size_t>(end_ - p_) < mark.size() ||
      std::string_view(p_, mark.size()) != mark)
    return;
  trace_->fault(p_, "UTF-8 byte-order mark: the shell cannot read it; save without it");
  p_ += mark.size();
}

void lexer::read(token& t) {
  const char* p = p_;
  const char* const end = end_;

  // White space and comments; every newline is counted once.
  for (;;) {
    if constexpr (WORDWISE) {
      while (end - p >= 8 && classof(*p) != OTHER && classof(*p) <= NEWLINE) {
        const std::uint64_t w = load8(p);
        const std::uint64_t newlines = bytesequal(w, '\n');
        const std::uint64_t others = ~(newlines | bytesequal(w, ' ') | bytesequal(w, '\t') |
                                       bytesequal(w, '\r')) &
                                     HIGHS;
        if (others == 0) {
          lines_ += countmarked(newlines);
          p += 8;
          continue;
        }
        const std::size_t n = bytesbefore(others);
        lines_ += countmarked(newlines & ((std::uint64_t{1} << (8 * n)) - 1));
        p += n;
        break;
      }
    }
    while (p != end) {
      unsigned char c = classof(*p);
      if (c == BLANK) {
        ++p;
      } else if (c == NEWLINE) {
        ++lines_;
        ++p;
      } else {
        break;
      }
    }
    if (p == end || *p != '~') break;
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    p = nl ? static_cast<const char*>(nl) : end;
  }

  if (p > nextdiscard_) discardbehind(p);

  // Every token's text is set below, so that it shows where the token
  // begins; the number is set for NUMBER only.
  if (p == end) {
    p_ = p;
    t.code = tok::END;
    t.text = std::string_view(p, 0);
    return;
  }

  const char c = *p;
  switch (classof(c)) {
    case LETTER: {
      const char* start = p;
      const char* limit = end - p > static_cast<long>(MAXNAME) ? p + MAXNAME : end;
      if constexpr (WORDWISE) {
        while (limit - p >= 8) {
          const std::uint64_t others = ~namebytes(load8(p)) & HIGHS;
          if (others != 0) {
            p += bytesbefore(others);
            break;
          }
          p += 8;
        }
      }
      while (p != limit && isnamechar(*p)) ++p;
      if (p != end && p == limit && isnamechar(*p)) {
        const char* rest = p;
        if (trace_ != nullptr) {
          while (rest != end && isnamechar(*rest)) ++rest;
        }
        fault(t, "lexeme is too long", start, rest);
        return;
      }
      p_ = p;
      t.text = std::string_view(start, static_cast<std::size_t>(p - start));
      int code = keywordcode(t.text);
      t.code = code ? code : tok::IDENT;
      return;
    }
    case DIGIT: {
      const char* digits = p;
      // The arithmetic of the number as written: each step in double
      // precision, rounded to a float after each step.
      float value = 0.0f;
      while (p != end && classof(*p) == DIGIT) {
        value = static_cast<float>(static_cast<double>(value) * 10.0 + (*p - '0'));
        ++p;
      }
      float fraction = 0.0f;
      if (p != end && *p == '.') {
        ++p;
        float scale = 0.1f;
        while (p != end && classof(*p) == DIGIT) {
          fraction = static_cast<float>(static_cast<double>(fraction) +
                                        (*p - '0') * static_cast<double>(scale));
          scale = static_cast<float>(static_cast<double>(scale) / 10.0);
          ++p;
        }
      }
      t.text = std::string_view(digits, static_cast<std::size_t>(p - digits));
      p_ = p;
      t.code = tok::NUMBER;
      t.number = static_cast<float>(static_cast<double>(value) + static_cast<double>(fraction));
      return;
    }
    default:
      break;
  }

  switch (c) {
    case '\'': {
      ++p;
      const char* start = p;
      for (;;) {
        if (p == end || static_cast<std::size_t>(p - start) == MAXNAME) {
          // A string still open at the end of the text runs on to its 50th
          // character just as one that is too long.
          if (p != end && *p == '\'') break;
          p_ = p;
          if (trace_ == nullptr) fatal(st_, "Error - STRBUFSIZE not big enough\n");
          // Reading for `check` goes on after the closing quote on the same
          // line, or at the end of the line.
          const char* rest = p;
          while (rest != end && *rest != '\'' && *rest != '\n') ++rest;
          if (rest != end && *rest == '\'') ++rest;
          fault(t, "STRBUFSIZE not big enough", start - 1, rest);
          return;
        }
        if (*p == '\'') break;
        if (*p == '\n') {
          fault(t, "newline character in string", start - 1, p);
          return;
        }
        ++p;
      }
      t.code = tok::STRING;
      t.text = std::string_view(start, static_cast<std::size_t>(p - start));
      p_ = p + 1;
      return;
    }
    case ':':
    case '[':
    case ']':
    case ';':
    case '(':
    case ')':
    case '+':
    case '-':
    case '*':
    case '/':
    case '^':
    case ',':
    case '=':
      p_ = p + 1;
      t.code = c;
      t.text = std::string_view(p, 1);
      return;
    case '<':
    case '>':
      if (p + 1 != end && p[1] == '=') {
        p_ = p + 2;
        t.code = c == '<' ? tok::LE : tok::GE;
        t.text = std::string_view(p, 2);
      } else {
        p_ = p + 1;
        t.code = c;
        t.text = std::string_view(p, 1);
      }
      return;
    case '!':
      if (p + 1 != end && p[1] == '=') {
        p_ = p + 2;
        t.code = tok::NE;
        t.text = std::string_view(p, 2);
        return;
      }
      break;
    default:
      break;
  }
  fault(t, "unidentified lexeme", p, p + 1);
}

}  // namespace veltran
