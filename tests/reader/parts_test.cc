// A large case section read in parts on several threads: the same casebase
// as one thread reads, in file order, and on a faulty file the same report,
// wherever the fault stands among the parts.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "reader/casetext.h"
#include "reader/parser.h"
#include "readfile.h"
#include "support/builders.h"

namespace veltran {
namespace {

namespace fs = std::filesystem;
using readertest::reading;
using readertest::render;

// Parts of a few dozen bytes, so that a small file has a boundary at nearly
// every line that begins with "case".
constexpr readsharing INPARTS{4, 0, 48};
constexpr readsharing ONETHREAD{1, 0, 0};

std::string renderdefs(const std::vector<fielddef>& defs) {
  std::string s;
  for (const fielddef& d : defs) {
    s += " def " + d.name + ":" + std::to_string(d.type) + ":" + readertest::number(d.weight);
    for (const std::string& symbol : d.symbols) s += "," + symbol;
    if (d.prompt) s += " prompt " + render(d.prompt.get());
  }
  return s;
}

// Every case with everything it holds, one line each.
std::string rendercases(const knowledgebase& kb) {
  std::string s;
  for (const auto& c : kb.casebase) {
    s += c->name + ":" + " " + testing::render(c->problem.get()) + renderdefs(c->localdefs) + " |" +
         " " + testing::render(c->solution.get());
    for (const repairrule& r : c->localrules) {
      s += " rule " + r.name + " " + render(r.condition.get()) + " actions " +
           std::to_string(r.actions.size());
      for (const replist& a : r.actions) s += " " + a.fieldname;
    }
    s += "\n";
  }
  return s;
}

struct partsreading : reading {
  std::size_t parts = 0;
};

partsreading readwith(const std::string& text, const readsharing& sharing) {
  partsreading r;
  r.code = r.h->ends([&] { r.parts = parsecasefile(r.h->st, text, nullptr, sharing); });
  r.err = r.h->err.str();
  return r;
}

const std::string head =
    "introduction is 'A casebase read in parts' end;\n"
    "case definition is\n"
    "  field kind type is (pump, valve) weight is 2;\n"
    "  field size type is number;\n"
    "  field parts type is list;\n"
    "end;\n"
    "index definition is index on kind; end;\n"
    "repair rule definition is\n"
    "  repair rule r is when size > 1 then repair; end;\n"
    "end;\n";

// Cases in every form the language has, laid out so that lines beginning
// with "case" come in all the ways a boundary finder could misread: after
// blanks and tabs, with a carriage return, as the start of a longer name, in
// a comment, and with a case's head split over lines.
std::string casesection(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    switch (i % 6) {
      case 0:
        s += "case instance c" + n + " is kind = pump; size = " + n +
             "; parts = [nut [bolt 'washer'] 2.5];\nsolution is advice = 'turn " + n +
             "'; end;\n";
        break;
      case 1:
        s += "  \tcase instance c" + n + " is\r\n  kind = valve;\n  cases = -" + n +
             ";\r\nsolution is\n  advice = 'seal';\nend;\n";
        break;
      case 2:
        s += "~ case instance fake" + n + " is kind = pump; end;\ncase\ninstance c" + n +
             "\nis kind = pump;\n  parts = [];\nsolution is advice = 'none'; end;\n";
        break;
      case 3:
        s += "case instance c" + n +
             " is kind = valve; size = 3;\n"
             "local field definition is\n  field colour type is (red, blue) weight is 0.5;\n"
             "  field note type is string prompt is ['Note?'];\n"
             "solution is advice = 'paint';\n"
             "local repair rule definition is\n"
             "  repair rule paint" + n + " is\n    when colour is red and size >= 2\n"
             "    then change advice to 'repaint'; evaluate size to size * 2;\n  end;\n"
             "end;\n";
        break;
      case 4:
        s += "case instance c" + n + " is kind = pump; parts = [[a [b]] c];\n"
             "caseload = 4;\nsolution is advice = 'x'; end;\n\n\n";
        break;
      default:
        s += "case instance c" + n + " is kind = valve; size = " + n + ".25;\n"
             "solution is advice = 'y'; cost = " + n + "; end; ~ a comment after the end\n";
    }
  }
  return s;
}

TEST(ReadingInParts, GivesTheCasebaseThatOneThreadReads) {
  for (const int count : {2, 7, 60, 401}) {
    SCOPED_TRACE(count);
    const std::string text = head + casesection(count);
    const partsreading one = readwith(text, ONETHREAD);
    ASSERT_EQ(one.code, -1) << one.err;
    ASSERT_EQ(one.kb().casebase.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(one.parts, 1u);
    for (const readsharing sharing :
         {INPARTS, readsharing{2, 0, 1}, readsharing{3, 0, 1000}, readsharing{32, 0, 0}}) {
      const partsreading parts = readwith(text, sharing);
      ASSERT_EQ(parts.code, -1) << parts.err;
      EXPECT_EQ(rendercases(parts.kb()), rendercases(one.kb()));
      if (sharing.partsize != 0 && sharing.partsize < 1000) {
        EXPECT_GT(parts.parts, 1u);
      }
      EXPECT_EQ(parts.kb().repairrules.size(), 1u);
      EXPECT_EQ(parts.kb().introlines, one.kb().introlines);
    }
  }
}

// A fault anywhere in the case section is reported exactly as one thread
// reports it: the same message, line and exit code, though the parts after
// it read without fault and those before it too.
TEST(ReadingInParts, ReportsAFaultAsOneThreadDoes) {
  const std::string valid = casesection(60);
  struct fault {
    const char* what;
    std::string from, to;  // the first `from` after the place becomes `to`
  };
  const std::vector<fault> faults = {
      {"a missing semicolon", "; size", " size"},
      {"a stray case at a line's start", "solution is", "case\nsolution is"},
      {"a lexical fault", "kind =", "kind @"},
      {"a string across lines", "'seal'", "'se\nal'"},
      {"a string too long", "'y'", "'" + std::string(60, 'y') + "'"},
      {"an unknown keyword's place", "end;", "end"},
      {"a list left open", "[nut", "[[nut"},
  };
  for (const fault& f : faults) {
    for (const std::size_t at : {std::size_t{0}, valid.size() / 3, valid.size() / 2,
                                 valid.size() * 9 / 10}) {
      SCOPED_TRACE(std::string(f.what) + " after byte " + std::to_string(at));
      std::string section = valid;
      std::size_t place = section.find(f.from, at);
      if (place == std::string::npos) place = section.rfind(f.from);
      ASSERT_NE(place, std::string::npos);
      section.replace(place, f.from.size(), f.to);
      const std::string text = head + section;
      const reading one = readwith(text, ONETHREAD);
      ASSERT_NE(one.code, -1);
      const reading parts = readwith(text, INPARTS);
      EXPECT_EQ(parts.code, one.code);
      EXPECT_EQ(parts.err, one.err);
    }
  }
  // Text after the last case, and a file that ends inside one.
  for (const std::string& text :
       {head + valid + "garbage here;\n", head + valid.substr(0, valid.rfind("end;")),
        head + valid + "case instance late is kind = pump; solution is end;\n" + "case"}) {
    const reading one = readwith(text, ONETHREAD);
    ASSERT_NE(one.code, -1);
    const reading parts = readwith(text, INPARTS);
    EXPECT_EQ(parts.code, one.code);
    EXPECT_EQ(parts.err, one.err);
  }
}

// Reading for `check`: the parts' marks join the trace in file order, as one
// thread leaves them; a faulty part sends reading back to one thread, which
// reports every fault and goes on after each.
TEST(ReadingInParts, ForCheckLeavesTheTraceThatOneThreadLeaves) {
  const std::string valid = head + casesection(90);
  std::string faulty = valid;
  faulty.replace(faulty.find("kind =", faulty.size() / 2), 6, "kind @");
  faulty.replace(faulty.rfind("; size"), 6, " size");
  const std::string* const files[] = {&valid, &faulty};
  for (const std::string* file : files) {
    const std::string& text = *file;
    struct traced {
      std::unique_ptr<testing::harness> h = std::make_unique<testing::harness>();
      readtrace trace;
      std::size_t parts = 0;
      explicit traced(const std::string& t) : trace(t) {}
    };
    traced one(text), inparts(text);
    one.parts = parsecasefile(one.h->st, one.trace, nullptr, ONETHREAD);
    inparts.parts = parsecasefile(inparts.h->st, inparts.trace, nullptr, INPARTS);
    EXPECT_EQ(one.parts, 1u);
    EXPECT_EQ(inparts.parts > 1, file == &valid);
    EXPECT_EQ(inparts.trace.marks, one.trace.marks);
    ASSERT_EQ(inparts.trace.faults.size(), one.trace.faults.size());
    for (std::size_t i = 0; i < one.trace.faults.size(); ++i) {
      EXPECT_EQ(inparts.trace.faults[i].offset, one.trace.faults[i].offset);
      EXPECT_EQ(inparts.trace.faults[i].text, one.trace.faults[i].text);
    }
    EXPECT_EQ(inparts.trace.damagedcases, one.trace.damagedcases);
    EXPECT_EQ(rendercases(inparts.h->st.kb), rendercases(one.h->st.kb));
    EXPECT_FALSE(one.trace.marks.empty());
  }
}

struct tempfile {
  fs::path path;
  explicit tempfile(const std::string& text) {
    path = fs::temp_directory_path() /
           ("veltran-parts-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".case");
    std::ofstream(path, std::ios::binary) << text;
  }
  ~tempfile() { fs::remove(path); }
};

// A mapped file of some megabytes, read in parts large enough that each one
// gives back pages behind it; a fault near the end sends reading back over
// text that the parts gave back, which the file supplies again.
TEST(ReadingInParts, AMappedFileGivesBackItsPagesAndReadsThemAgain) {
  std::string section = casesection(24000);
  const std::string text = head + section;
  const reading one = readwith(text, ONETHREAD);
  ASSERT_EQ(one.code, -1) << one.err;

  const auto readmapped = [](const fs::path& path, const readsharing& sharing) {
    partsreading r;
    casetext source;
    EXPECT_TRUE(source.load(path.string()));
    EXPECT_TRUE(source.rereadable());
    r.code = r.h->ends([&] { r.parts = parsecasefile(r.h->st, source.view(), &source, sharing); });
    r.err = r.h->err.str();
    return r;
  };
  const readsharing large{4, 0, 1u << 20};
  {
    const tempfile file(text);
    const partsreading parts = readmapped(file.path, large);
    ASSERT_EQ(parts.code, -1) << parts.err;
    EXPECT_GT(parts.parts, 2u);
    EXPECT_EQ(rendercases(parts.kb()), rendercases(one.kb()));
  }
  section.replace(section.rfind("kind ="), 6, "kind @");
  const tempfile faulty(head + section);
  const reading expected = readwith(head + section, ONETHREAD);
  ASSERT_NE(expected.code, -1);
  const reading parts = readmapped(faulty.path, large);
  EXPECT_EQ(parts.code, expected.code);
  EXPECT_EQ(parts.err, expected.err);
}

}  // namespace
}  // namespace veltran
