// Runs the reader and the table-driven parser of grammar.y on many mutated
// case files and reports every text that they end differently: a different
// message, line or exit. The mutations work on tokens (delete, insert,
// replace, swap) and break lines at random, so that every error position is
// also a distinct line.
//
//   compare SEED ROUNDS FILE...
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reader/lexer.h"
#include "reader/reader.h"

// Takes no arguments, so viagrammar() passes the lexer and the state through the two pointers
// below. They point at its local objects and must be set anew before each call.
int yyparse();
extern veltran::lexer* L;
extern veltran::state* S;

namespace {

// How one parse ended. The code is -1 if the text was read to its end, 99 if yyparse() returned a
// failure, and otherwise the code carried by the exit_request. `err` is all that went to the error
// stream; normal output is not compared.
struct outcome {
  int code;
  std::string err;
};

// Streams and state are created for each text, so nothing that one text leaves behind can affect
// the next.
outcome viagrammar(const std::string& text) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  veltran::state st(in, out, err);
  veltran::lexer lx(st, text);
  L = &lx;
  S = &st;
  int code = -1;
  try {
    // Reached when the parser gives up without throwing an exit_request. The separate code keeps
    // this from passing for a clean read.
    if (yyparse() != 0) code = 99;
  } catch (const veltran::exit_request& r) {
    code = r.code;
  }
  return {code, err.str()};
}

// Uses the same set-up and the same -1 for a clean read as viagrammar(), so the two outcomes can
// be compared member by member.
outcome viareader(const std::string& text) {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  veltran::state st(in, out, err);
  int code = -1;
  try {
    veltran::readcasefile(st, text);
  } catch (const veltran::exit_request& r) {
    code = r.code;
  }
  return {code, err.str()};
}

// The tokens of a case file as texts (comments dropped).
std::vector<std::string> split(const std::string& s) {
  // Characters of a name or number gather in `cur` until something else comes, and flush() then
  // stores them ahead of it, which keeps the order. "x<=2.5;" becomes "x", "<=", "2.5" and ";".
  std::vector<std::string> t;
  std::string cur;
  auto flush = [&] {
    if (!cur.empty()) t.push_back(cur);
    cur.clear();
  };
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\'') {
      flush();
      // A quoted string stays one token with its quotes and inner blanks. Without a closing quote
      // it takes the rest of the text.
      std::size_t end = s.find('\'', i + 1);
      if (end == std::string::npos) end = s.size() - 1;
      t.push_back(s.substr(i, end - i + 1));
      i = end;
    } else if (c == '~') {
      // The skip stops before the newline, which the next turn handles as white space.
      flush();
      while (i + 1 < s.size() && s[i + 1] != '\n') ++i;
    } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      flush();
    } else if ((c == '<' || c == '>' || c == '!') && i + 1 < s.size() && s[i + 1] == '=') {
      // Tested before the single characters: split into "<" and "=", the operator would be joined
      // again with a blank between and read as two tokens.
      flush();
      t.push_back(s.substr(i, 2));
      ++i;
    } else if (std::string("()[];,=<>+-*/^:!").find(c) != std::string::npos) {
      flush();
      t.push_back(std::string(1, c));
    } else {
      cur += c;
    }
  }
  // The last name or number may have no separator after it.
  flush();
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  // At least one file is required, since the choice of a seed below divides by their number.
  if (argc < 4) {
    std::cerr << "usage: compare SEED ROUNDS FILE...\n";
    return 2;
  }
  std::vector<std::vector<std::string>> seeds;
  for (int i = 3; i < argc; ++i) {
    std::ifstream f(argv[i], std::ios::binary);
    // The extra parentheses around the first argument keep this from being parsed as the
    // declaration of a function.
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    seeds.push_back(split(s));
  }
  // Holds the keywords and operators of the table in lexer_test.cc, with two names, two numbers
  // and a string. A keyword added to the lexer has to be added here too, or no edit will put it
  // in.
  const char* const vocabulary[] = {"(",
                                    ")",
                                    "[",
                                    "]",
                                    ";",
                                    ",",
                                    "=",
                                    "!=",
                                    "<",
                                    ">",
                                    "<=",
                                    ">=",
                                    "+",
                                    "-",
                                    "*",
                                    "/",
                                    "^",
                                    ":",
                                    "x",
                                    "y",
                                    "3",
                                    "2.5",
                                    "'s'",
                                    "is",
                                    "or",
                                    "and",
                                    "not",
                                    "hd",
                                    "tl",
                                    "to",
                                    "then",
                                    "when",
                                    "end",
                                    "undefined",
                                    "change",
                                    "evaluate",
                                    "repair",
                                    "reselect",
                                    "pr",
                                    "weight",
                                    "of",
                                    "extract",
                                    "from",
                                    "case",
                                    "instance",
                                    "solution",
                                    "local",
                                    "field",
                                    "definition",
                                    "rule",
                                    "index",
                                    "on",
                                    "type",
                                    "string",
                                    "number",
                                    "list",
                                    "prompt",
                                    "similar",
                                    "range",
                                    "abstraction",
                                    "modification",
                                    "preprocess",
                                    "introduction"};
  const std::size_t words = sizeof vocabulary / sizeof *vocabulary;
  // The same seed, rounds and files in the same order give the same texts again, so a difference
  // can be reproduced. An additional draw anywhere in the loop changes all texts after it.
  std::mt19937 random(static_cast<unsigned>(std::stoul(argv[1])));
  const long rounds = std::stol(argv[2]);
  long clean = 0;
  long differences = 0;
  for (long round = 0; round < rounds; ++round) {
    // A copy, so that edits do not pile up in the seed from round to round.
    std::vector<std::string> t = seeds[random() % seeds.size()];
    for (int edits = 1 + static_cast<int>(random() % 3); edits > 0; --edits) {
      // May equal the size, which lets an insertion append. The other edits check the range and
      // then do nothing; in an empty list only insertion has an effect.
      std::size_t at = random() % (t.size() + 1);
      switch (random() % 4) {
        case 0:
          if (at < t.size()) t.erase(t.begin() + static_cast<long>(at));
          break;
        case 1:
          t.insert(t.begin() + static_cast<long>(at), vocabulary[random() % words]);
          break;
        case 2:
          if (at < t.size()) t[at] = vocabulary[random() % words];
          break;
        default:
          if (at + 1 < t.size()) std::swap(t[at], t[at + 1]);
          break;
      }
    }
    std::string text;
    // The separator after each token keeps neighbours from running together, such as "<" and "="
    // into "<=".
    for (const std::string& k : t) text += k + (random() % 3 == 0 ? "\n" : " ");
    outcome a = viagrammar(text);
    outcome b = viareader(text);
    // Shows whether the run also covered texts that the grammar accepts, and not just rejected
    // ones.
    if (a.code == -1) ++clean;
    if (a.code != b.code || a.err != b.err) {
      // Counts every difference but prints only the first ten.
      if (++differences <= 10)
        std::cout << "--- text\n"
                  << text << "\n--- grammar: " << a.code << " " << a.err
                  << "\n--- reader: " << b.code << " " << b.err << "\n";
    }
  }
  std::cout << rounds << " texts, " << clean << " read cleanly, " << differences
            << " ended differently\n";
  // The exit status is 0 if all texts ended alike and 1 if any differed; 2 is kept for wrong
  // usage.
  return differences == 0 ? 0 : 1;
}
