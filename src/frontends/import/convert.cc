#include "frontends/import/convert.h"

#include <cmath>
#include <cstdio>
#include <sstream>
#include <unordered_set>

#include "reader/lexer.h"
#include "reader/reader.h"

namespace veltran::importer {

namespace {

constexpr std::size_t MAXLEN = 50;

bool isletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isnamechar(char c) { return isletter(c) || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

std::string makename(std::string_view text, std::string_view prefix) {
  std::string name;
  bool gap = false, leadinggap = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isnamechar(c)) {
      if (gap && !name.empty()) name += '_';
      if (gap && name.empty()) leadinggap = true;
      gap = false;
      name += c;
    } else {
      gap = true;
      // One "_" for a whole UTF-8 character.
      while (i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) ++i;
    }
  }
  // A run in front is kept as "_" once the prefix stands before it, so
  // that ".5" (v_5) does not read as "5" (v5).
  if (name.empty() || !isletter(name[0]))
    name = std::string(prefix) + (leadinggap ? "_" : "") + name;
  if (name.size() > MAXLEN) name.resize(MAXLEN);
  if (iskeyword(name)) name += '_';
  return name;
}

std::string nametable::unique(const std::string& name, bool asitself) {
  if (!taken_.count(name) && (asitself || !reserved_.count(name))) {
    taken_.insert(name);
    return name;
  }
  for (long n = 2;; ++n) {
    std::string suffix = "_";
    suffix += std::to_string(n);
    std::string base = name.substr(0, std::min(name.size(), MAXLEN - suffix.size()));
    std::string candidate = base + suffix;
    if (!taken_.count(candidate) && !reserved_.count(candidate)) {
      taken_.insert(candidate);
      return candidate;
    }
  }
}

stringfix makestring(std::string_view text) {
  stringfix fix;
  std::string& out = fix.text;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += ' ';
      fix.linebreak = true;
    } else if ((c < 0x20 && c != '\t') || c == 0x7F) {
      out += ' ';
      fix.linebreak = true;
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080 to U+009F: the control characters of the second set, which
      // some terminals obey as ESC sequences.
      ++i;
      out += ' ';
      fix.linebreak = true;
    } else if (c == '\'') {
      out += '`';
      fix.quote = true;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() > MAXLEN) {
    std::size_t end = MAXLEN;
    while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
    out.resize(end);
    fix.cut = true;
  }
  return fix;
}

std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      out += ' ';
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
      out += ' ';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

float readback(const std::string& text) {
  static std::istringstream in;
  static std::ostringstream out;
  static state st(in, out, out);
  lexer lx(st, text);
  return lx.next().number;
}

namespace {

// "%.*f" without the zeros that end its fraction.
std::string fixed(double number, int places) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%.*f", places, number);
  std::string text = buffer;
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  return text;
}

// A large whole number is read digit by digit, rounded after each: the
// digits are found from the last one back, each time through a number near
// a tenth of the goal that reading can reach and that one more digit turns
// into the goal.
bool wholedigits(float goal, std::unordered_set<float>& dead, std::string& digits) {
  if (goal < 16777216.0f) {
    if (goal != std::floor(goal)) return false;
    digits = fixed(goal, 0);
    return true;
  }
  if (dead.count(goal)) return false;
  float tenth = static_cast<float>(static_cast<double>(goal) / 10.0);
  float lower = tenth, upper = tenth;
  for (int k = 0; k < 4; ++k) lower = std::nextafter(lower, 0.0f);
  for (int k = 0; k < 4; ++k) upper = std::nextafter(upper, HUGE_VALF);
  for (float u = lower; u <= upper; u = std::nextafter(u, HUGE_VALF)) {
    for (int d = 0; d <= 9; ++d) {
      if (static_cast<float>(static_cast<double>(u) * 10.0 + d) != goal) continue;
      if (wholedigits(u, dead, digits)) {
        digits += static_cast<char>('0' + d);
        return true;
      }
    }
  }
  dead.insert(goal);
  return false;
}

// A fraction is read with a scale that is itself rounded at every digit,
// then added to the whole part: each digit is the largest that keeps the
// number at or below the goal.
bool fractiondigits(float goal, std::string& text) {
  float whole = std::floor(goal);
  if (whole >= 16777216.0f) return false;
  auto sum = [&](float f) {
    return static_cast<float>(static_cast<double>(whole) + static_cast<double>(f));
  };
  float fraction = 0.0f, scale = 0.1f;
  text = fixed(whole, 0) + ".";
  for (int k = 0; k < 80 && scale > 0.0f; ++k) {
    int best = 0;
    for (int d = 9; d >= 1; --d) {
      float next =
          static_cast<float>(static_cast<double>(fraction) + d * static_cast<double>(scale));
      if (sum(next) <= goal) {
        best = d;
        break;
      }
    }
    fraction =
        static_cast<float>(static_cast<double>(fraction) + best * static_cast<double>(scale));
    scale = static_cast<float>(static_cast<double>(scale) / 10.0);
    text += static_cast<char>('0' + best);
    if (sum(fraction) == goal) return true;
  }
  return false;
}

// A text that reads back as exactly the number, if one is found.
bool exacttext(float number, std::string& text) {
  double d = number;
  for (int places = 0; places <= 12; ++places) {
    text = fixed(d, places);
    if (readback(text) == number) return true;
  }
  std::unordered_set<float> dead;
  if (number >= 16777216.0f && wholedigits(number, dead, text) && readback(text) == number)
    return true;
  if (number < 16777216.0f && fractiondigits(number, text) && readback(text) == number) return true;
  for (int places = 13; places <= 60; ++places) {
    text = fixed(d, places);
    if (readback(text) == number) return true;
  }
  return false;
}

}  // namespace

std::string numberliteral(float number, bool& exact) {
  std::string text;
  exact = exacttext(number, text);
  if (exact) return text;
  // Some numbers no text reads back as (the reader rounds after every
  // digit): the nearest one that some text does.
  float below = number, above = number;
  for (int k = 0; k < 64; ++k) {
    above = std::nextafter(above, HUGE_VALF);
    if (std::isfinite(above) && exacttext(above, text)) return text;
    below = std::nextafter(below, 0.0f);
    if (exacttext(below, text)) return text;
  }
  return fixed(number, 45);
}

}  // namespace veltran::importer
