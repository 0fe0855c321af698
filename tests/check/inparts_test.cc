// A large casebase is checked in runs side by side: a fault is reported as
// a check on one thread reports it, whichever run it falls in, and the
// earliest fault in casebase order is the one reported, even when a later
// run finds its own fault first. The index comes out as one thread builds it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "check/inparts.h"
#include "driver/driver.h"
#include "support/fixture.h"

namespace veltran {
namespace {

// More cases than the checks take on one thread.
constexpr int CASES = static_cast<int>(caseparts::SHAREDFROM) + 4000;

const std::string head =
    "case definition is\n"
    "  field kind type is (pump, valve, fan);\n"
    "  field size type is number;\n"
    "  field parts type is list;\n"
    "end;\n"
    "index definition is index on kind; end;\n";

// The text of case i, or the planted one.
std::string casetext(int i, const std::string& planted = "") {
  if (!planted.empty()) return planted;
  const std::string n = std::to_string(i);
  static const char* const kinds[] = {"pump", "valve", "fan"};
  return "case instance c" + n + " is kind = " + kinds[i % 3] + "; size = " + n +
         "; parts = [nut bolt];\nsolution is advice = 'a" + n + "'; end;\n";
}

struct planted {
  int at;
  std::string text;
};

std::string casebase(const std::vector<planted>& plants) {
  std::string s = head;
  s.reserve(static_cast<std::size_t>(CASES) * 90);
  for (int i = 0; i < CASES; ++i) {
    std::string p;
    for (const planted& x : plants) {
      if (x.at == i) p = x.text;
    }
    s += casetext(i, p);
  }
  return s;
}

struct outcome {
  int code;
  std::string out, err;
};

outcome start(const std::string& text) {
  testing::harness h;
  const int code = h.ends([&] { startup(h.st, text); });
  return {code, h.out.str(), h.err.str()};
}

// The same on one processor: every check on this thread alone.
outcome startalone(const std::string& text) {
  return testing::ononeprocessor([&] { return start(text); });
}

std::string named(int i, const std::string& rest) {
  return "case instance c" + std::to_string(i) + " is " + rest;
}

TEST(ChecksInRuns, ReportTheEarliestFaultAsOneThreadDoes) {
  const int middle = CASES / 2;
  const int last = CASES - 1;
  struct fault {
    std::vector<planted> plants;
    std::string message;
  };
  const std::vector<fault> faults = {
      {{{last, named(last, "kind = hose; solution is x = 1; end;\n")},
        {middle, named(middle, "kind = pipe; solution is x = 1; end;\n")}},
       "Error - Enumeration symbol pipe not defined\n"},
      {{{middle, named(middle, "kind = pump; size = [a]; solution is x = 1; end;\n")}},
       "Error - Type mismatch error on field size\n"},
      {{{last, named(last, "kind = pump; kind = fan; solution is x = 1; end;\n")},
        {3, named(3, "kind = pump; size = 1; size = 2; solution is x = 1; end;\n")}},
       "Error - field size used twice in case c3\n"},
      {{{last, "case instance c5 is kind = fan; solution is x = 1; end;\n"},
        {middle, "case instance c7 is kind = fan; solution is x = 1; end;\n"}},
       "Error - case name c5 is not unique\n"},
      {{{middle + 1, named(middle + 1, "size = 3; solution is x = 1; end;\n")}},
       "Error - indexed field kind value undefined in case c" + std::to_string(middle + 1) + "\n"},
      {{{last,
         named(last, "kind = fan; local field definition is field note type is string;\n"
                     "solution is note = 'x'; end;\n")}},
       "Error - locally defined field note is used in solution in case c" + std::to_string(last) +
           "\n"},
      {{{middle + 7,
         named(middle + 7, "kind = fan; solution is x = 1;\nlocal repair rule definition is\n"
                           "repair rule q is when size > 1 then repair; end;\n"
                           "repair rule q is when size > 2 then repair; end; end;\n")}},
       "Error - two repair rules with the same name: q\n\n"},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.message);
    const std::string text = casebase(f.plants);
    const outcome o = start(text);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, f.message);
    const outcome alone = startalone(text);
    EXPECT_EQ(alone.code, o.code);
    EXPECT_EQ(alone.out, o.out);
    EXPECT_EQ(alone.err, o.err);
  }
}

TEST(ChecksInRuns, BuildTheIndexAsOneThreadDoes) {
  const std::string text = casebase({});
  testing::harness h;
  ASSERT_EQ(h.ends([&] { startup(h.st, text); }), -1) << h.err.str();
  const auto& entries = h.st.kb.indexdefs.at(0).entries;
  // The nodes in the reverse order of the enumeration, each with its cases
  // in casebase order.
  ASSERT_EQ(entries.size(), 3u);
  const char* const values[] = {"fan", "valve", "pump"};
  for (int e = 0; e < 3; ++e) {
    EXPECT_EQ(entries[e].value, values[e]);
    const int first = 2 - e;
    ASSERT_EQ(entries[e].cases.size(), static_cast<std::size_t>((CASES - first + 2) / 3));
    for (std::size_t k = 0; k < entries[e].cases.size(); ++k) {
      ASSERT_EQ(entries[e].cases[k]->name, "c" + std::to_string(first + 3 * static_cast<int>(k)));
    }
  }
}

}  // namespace
}  // namespace veltran
