// veltran import: small tables with the case file and the report each must
// give, every refused input, and the start-up of the shell on every file
// written.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "frontends/frontend.h"
#include "support/fixture.h"
#include "support/memory.h"

namespace veltran {
namespace {

namespace fs = std::filesystem;

// A folder of its own for each test, made the working folder, so that the
// data files are named in messages as the user typed them.
struct goodcase;

class importtest : public ::testing::Test {
 protected:
  void importsall(const std::vector<goodcase>& cases);

  // The old working folder is saved before anything else because TearDown goes back to it. The
  // process id and the test's name keep test processes running at the same time out of each
  // other's folder, and remove_all clears what an earlier run may have left under the same name.
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
           ("veltran-import-test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
  }
  // The order matters: the process leaves the folder before deleting it, so that it never stands
  // in a folder that is gone and the next SetUp can read a valid current path.
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }

  // What one call of the import gave: its return value and the full text of the two streams, so
  // that tests can compare whole outputs and not just parts.
  struct outcome {
    int code;
    std::string out;
    std::string err;
  };

  // Each call gets a fresh harness, so no state or stream text passes from one import to the next;
  // input is what the import finds on standard input. The harness gives -1 when the callback
  // returned without ending the program. If it did end, code keeps its own -1, which matches none
  // of the exit codes 0, 1 and 2 that the tests expect.
  outcome run(const std::vector<std::string>& args, const std::string& input = "") {
    testing::harness h(input);
    int code = -1;
    int ended = h.ends([&] { code = frontends::import(h.st, args); });
    EXPECT_EQ(ended, -1) << "the import ended the program";
    return {code, h.out.str(), h.err.str()};
  }

  // Binary mode keeps the bytes as given, which the tables with "\r\n", NUL and broken UTF-8
  // depend on. The stream is a temporary, so the file is flushed and closed at the end of the
  // statement, before an import opens it.
  static void write(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
  }

  // The shell's start-up on the case file: no error, and the cases loaded.
  static std::size_t startsinshell(const std::string& casefile) {
    // As in write, the temporary stream is closed by the end of this line, so the loader below
    // sees the complete text.
    std::ofstream("check.case", std::ios::binary) << casefile;
    testing::harness h;
    int code = h.ends([&] { frontends::loadquietly(h.st, "check.case"); });
    // Here -1 means that the loader came back without ending the program. On a failure both the
    // loader's messages and the case text are printed, since the file itself is removed below.
    EXPECT_EQ(code, -1) << h.err.str() << "\n" << casefile;
    std::size_t cases = h.st.kb.casebase.size();
    // The file goes again at once, so that the test's folder holds only what the test itself put
    // there.
    fs::remove("check.case");
    return cases;
  }

  // old_ is where TearDown returns to; dir_ is the folder it deletes with all its contents.
  fs::path old_, dir_;
};

// One table that must import. The file name is part of the test: its ending tells the import how
// to read the data, and the name comes back in the first line of the case file.
struct goodcase {
  const char* name;
  const char* file;
  std::string data;
  // Appended after the file name on the command line; empty means that the import picks the index
  // and the solution column by itself.
  std::vector<std::string> options;
  std::string casefile;
  std::string report;
};

// Each data file imports, with its options, to the case file and the report
// written out, and the shell starts on the case file.
void importtest::importsall(const std::vector<goodcase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.file, c.data);
    std::vector<std::string> args = {c.file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    outcome o = run(args);
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, c.casefile);
    EXPECT_EQ(o.err, c.report);
    if (o.code == 0) startsinshell(o.out);
  }
}

TEST_F(importtest, TablesBecomeTheCaseFilesAndReportsWorkedOutByHand) {
  const std::vector<goodcase> cases = {
      {"empty cells, a row without index value, a row without solution",
       "calls.csv",
       "colour,size,owner,advice\n"
       "red,4,Ann,tighten bolts\n"
       "blue,12.5,\"O'Brien, Pat\",lift with care\n"
       "red,,,check\n"
       ",3,Bo,x\n"
       "green,7,Cy,\n",
       {},
       "~ Made by veltran import from calls.csv.\n\n"
       "case definition is\n"
       "  field colour type is (red, blue, green);\n"
       "  field size type is number;\n"
       "  field owner type is (Ann, O_Brien_Pat, Bo, Cy);\n"
       "end;\n\n"
       "index definition is\n"
       "  index on colour;\n"
       "end;\n\n"
       "modification definition is\n"
       "  field size similar range 3 to 12.5;\n"
       "end;\n\n"
       "case instance case1 is\n  colour = red;\n  size = 4;\n  owner = Ann;\n"
       "solution is\n  advice = 'tighten bolts';\nend;\n\n"
       "case instance case2 is\n  colour = blue;\n  size = 12.5;\n  owner = O_Brien_Pat;\n"
       "solution is\n  advice = 'lift with care';\nend;\n\n"
       "case instance case3 is\n  colour = red;\nsolution is\n  advice = 'check';\nend;\n",
       "import: row 2, column 3 (owner): 'O'Brien, Pat' written as the symbol O_Brien_Pat\n"
       "import: row 3, column 2 (size): empty, no assignment\n"
       "import: row 3, column 3 (owner): empty, no assignment\n"
       "import: row 4: skipped, no value for the index field colour\n"
       "import: row 5: skipped, no solution value\n"
       "import: 5 rows read, 3 cases written, 2 rows skipped, 3 values changed\n"},

      {"quoted fields, doubled quotes, a line break inside quotes, a long string",
       "notes.csv",
       "kind,note,fix\r\n"
       "a,\"say \"\"hi\"\"\",one\r\n"
       "b,\"two\r\nlines\",two\r\n"
       "a,\"it's a long text that goes on and on past fifty characters\",three\r\n",
       {"--max-symbols", "2"},
       "~ Made by veltran import from notes.csv.\n\n"
       "case definition is\n"
       "  field kind type is (a, b);\n"
       "  field note type is string;\n"
       "end;\n\n"
       "index definition is\n"
       "  index on kind;\n"
       "end;\n\n"
       "case instance case1 is\n  kind = a;\n  note = 'say \"hi\"';\nsolution is\n  fix = "
       "'one';\nend;\n\n"
       "case instance case2 is\n  kind = b;\n  note = 'two lines';\nsolution is\n  fix = "
       "'two';\nend;\n\n"
       "case instance case3 is\n  kind = a;\n  note = 'it`s a long text that goes on and on past "
       "fifty ch';\n"
       "solution is\n  fix = 'three';\nend;\n",
       "import: row 2, column 2 (note): a line break or control character replaced by a blank\n"
       "import: row 3, column 2 (note): a quote replaced by a backquote\n"
       "import: row 3, column 2 (note): cut to 50 bytes\n"
       "import: 3 rows read, 3 cases written, 0 rows skipped, 2 values changed\n"},

      {"column names made names of the language, unique; symbols one-to-one",
       "names.csv",
       "Sepal.Length,end,end,2x,\n"
       "1,on,x y,p,s1\n"
       "2,is,x_y,q,s2\n",
       {},
       "~ Made by veltran import from names.csv.\n\n"
       "case definition is\n"
       "  field Sepal_Length type is number;\n"
       "  field end_ type is (on_, is_);\n"
       "  field end__2 type is (x_y_2, x_y);\n"
       "  field f2x type is (p, q);\n"
       "end;\n\n"
       "index definition is\n"
       "  index on end_;\n"
       "end;\n\n"
       "modification definition is\n"
       "  field Sepal_Length similar range 1 to 2;\n"
       "end;\n\n"
       "case instance case1 is\n  Sepal_Length = 1;\n  end_ = on_;\n  end__2 = x_y_2;\n  f2x = p;\n"
       "solution is\n  column5 = 's1';\nend;\n\n"
       "case instance case2 is\n  Sepal_Length = 2;\n  end_ = is_;\n  end__2 = x_y;\n  f2x = q;\n"
       "solution is\n  column5 = 's2';\nend;\n",
       "import: column 1 (Sepal.Length) becomes the field Sepal_Length\n"
       "import: column 2 (end) becomes the field end_\n"
       "import: column 3 (end) becomes the field end__2\n"
       "import: column 4 (2x) becomes the field f2x\n"
       "import: column 5 () becomes the field column5\n"
       "import: row 1, column 2 (end): 'on' written as the symbol on_\n"
       "import: row 1, column 3 (end): 'x y' written as the symbol x_y_2\n"
       "import: row 2, column 2 (end): 'is' written as the symbol is_\n"
       "import: 2 rows read, 2 cases written, 0 rows skipped, 3 values changed\n"},

      {"a symbol that would be its field's name; a column of one value is a string field",
       "own.csv",
       "colour,city,fix\n"
       "colour,Oslo,a\n"
       "red,Oslo,b\n",
       {},
       "~ Made by veltran import from own.csv.\n\n"
       "case definition is\n"
       "  field colour type is (colour_2, red);\n"
       "  field city type is string;\n"
       "end;\n\n"
       "index definition is\n"
       "  index on colour;\n"
       "end;\n\n"
       "case instance case1 is\n  colour = colour_2;\n  city = 'Oslo';\nsolution is\n  fix = "
       "'a';\nend;\n\n"
       "case instance case2 is\n  colour = red;\n  city = 'Oslo';\nsolution is\n  fix = "
       "'b';\nend;\n",
       "import: row 1, column 1 (colour): 'colour' written as the symbol colour_2\n"
       "import: 2 rows read, 2 cases written, 0 rows skipped, 1 values changed\n"},

      {"tab-separated, a negative range bound, NA as no value",
       "parts.tsv",
       "kind\tsize\tfix\n"
       "a\t1\tone\n"
       "b\t-2.5\ttwo\n"
       "a\tNA\tthree\n",
       {},
       "~ Made by veltran import from parts.tsv.\n\n"
       "case definition is\n"
       "  field kind type is (a, b);\n"
       "  field size type is number;\n"
       "end;\n\n"
       "index definition is\n"
       "  index on kind;\n"
       "end;\n\n"
       "modification definition is\n"
       "  field size similar range -2.5 to 1;\n"
       "end;\n\n"
       "case instance case1 is\n  kind = a;\n  size = 1;\nsolution is\n  fix = 'one';\nend;\n\n"
       "case instance case2 is\n  kind = b;\n  size = -2.5;\nsolution is\n  fix = 'two';\nend;\n\n"
       "case instance case3 is\n  kind = a;\nsolution is\n  fix = 'three';\nend;\n",
       "import: row 3, column 2 (size): 'NA' taken as no value, no assignment\n"
       "import: column 2 (size): 'NA' taken as no value in 1 row (a column of numbers)\n"
       "import: 3 rows read, 3 cases written, 0 rows skipped, 1 values changed\n"},

      {"a JSON array of objects: arrays become lists, nested objects columns",
       "rows.json",
       "[{\"kind\":\"a\",\"size\":1,\"tags\":[\"x\",2,null],\"meta\":{\"by\":\"me\"},\"fix\":"
       "\"one\"},\n"
       " {\"kind\":\"b\",\"size\":2.5,\"tags\":\"solo\",\"meta\":{\"by\":\"you\"},\"fix\":\"two\"}]"
       "\n",
       {},
       "~ Made by veltran import from rows.json.\n\n"
       "case definition is\n"
       "  field kind type is (a, b);\n"
       "  field size type is number;\n"
       "  field tags type is list;\n"
       "  field meta_by type is (me, you);\n"
       "end;\n\n"
       "index definition is\n"
       "  index on kind;\n"
       "end;\n\n"
       "modification definition is\n"
       "  field size similar range 1 to 2.5;\n"
       "end;\n\n"
       "case instance case1 is\n  kind = a;\n  size = 1;\n  tags = [ 'x' 2 ];\n  meta_by = me;\n"
       "solution is\n  fix = 'one';\nend;\n\n"
       "case instance case2 is\n  kind = b;\n  size = 2.5;\n  tags = [ 'solo' ];\n  meta_by = "
       "you;\n"
       "solution is\n  fix = 'two';\nend;\n",
       "import: column 4 (meta.by) becomes the field meta_by\n"
       "import: row 1, column 3 (tags): list item 3: null left out\n"
       "import: row 2, column 3 (tags): a single value written as a list of one item\n"
       "import: 2 rows read, 2 cases written, 0 rows skipped, 2 values changed\n"},

      {"JSON lines, cases named from a column, a number column indexed on request",
       "cars.jsonl",
       "{\"id\":\"Mazda RX4\",\"cyl\":6,\"mpg\":21}\n"
       "{\"id\":\"Datsun 710\",\"cyl\":4,\"mpg\":22.8}\n"
       "\n"
       "{\"id\":\"Mazda RX4\",\"cyl\":6,\"mpg\":21.4}\n",
       {"--name", "id", "--index", "cyl", "--solution", "mpg"},
       "~ Made by veltran import from cars.jsonl.\n\n"
       "case definition is\n"
       "  field cyl type is (v6, v4);\n"
       "end;\n\n"
       "index definition is\n"
       "  index on cyl;\n"
       "end;\n\n"
       "case instance Mazda_RX4 is\n  cyl = v6;\nsolution is\n  mpg = 21;\nend;\n\n"
       "case instance Datsun_710 is\n  cyl = v4;\nsolution is\n  mpg = 22.8;\nend;\n\n"
       "case instance Mazda_RX4_2 is\n  cyl = v6;\nsolution is\n  mpg = 21.4;\nend;\n",
       "import: row 1, column 1 (id): 'Mazda RX4' names the case Mazda_RX4\n"
       "import: row 1, column 2 (cyl): '6' written as the symbol v6\n"
       "import: row 2, column 1 (id): 'Datsun 710' names the case Datsun_710\n"
       "import: row 2, column 2 (cyl): '4' written as the symbol v4\n"
       "import: row 3, column 1 (id): 'Mazda RX4' names the case Mazda_RX4_2\n"
       "import: row 3, column 2 (cyl): '6' written as the symbol v6\n"
       "import: 3 rows read, 3 cases written, 0 rows skipped, 6 values changed\n"},
  };
  importsall(cases);
}

// The report lists the first ten changes of a kind in a column and then gives one line with the
// number of the others. The limit touches only the report, not the data or the totals.
TEST_F(importtest, ManyChangesOfOneKindInOneColumnAreSummedUpAfterTen) {
  std::string data = "kind,note,fix\n";
  std::string report;
  for (int i = 1; i <= 13; ++i) {
    // Odd rows get kind a and even rows b, which gives the import a column with two values to
    // index. The row number makes the 13 notes all different, so that they can exceed the symbol
    // limit set below.
    data += std::string(i % 2 ? "a" : "b") + ",it's " + std::to_string(i) + ",f\n";
    // Rows 1 to 10 are listed singly; rows 11, 12 and 13 go into the summary line, hence its 3.
    if (i <= 10)
      report += "import: row " + std::to_string(i) +
                ", column 2 (note): a quote replaced by a backquote\n";
  }
  report +=
      "import: column 2 (note): 3 more strings with a quote replaced by a backquote not shown\n";
  // The total still counts all 13 changes, also the three that were not listed.
  report += "import: 13 rows read, 13 cases written, 0 rows skipped, 13 values changed\n";
  write("many.csv", data);
  // With 13 different notes against a limit of 12, note becomes a string field. As a symbol field
  // its values would be rewritten as names, and no quote would be replaced by a backquote.
  outcome o = run({"many.csv", "--max-symbols", "12"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.err, report);
  // Row 13 is one of those left out of the report, and its quote must be replaced all the same.
  EXPECT_NE(o.out.find("  note = 'it`s 13';\n"), std::string::npos);
  EXPECT_EQ(startsinshell(o.out), 13u);
}

// Every number written must read back as the single-precision number that
// the data's text stands for.
TEST_F(importtest, NumbersReadBackAsTheDataHadThem) {
  const std::vector<std::string> numbers = {"0.1",
                                            "3.14159",
                                            "1e3",
                                            "-2.5",
                                            "16777217",
                                            "0.000001234",
                                            "1e20",
                                            "-0",
                                            "123456.789",
                                            "3.4e38",
                                            "1.17549435e-38",
                                            "-7.000001",
                                            "0.3",
                                            "2.675",
                                            "99999.99",
                                            "1.5E-10",
                                            "+42",
                                            "007",
                                            "1.90",
                                            "1.9",
                                            "12345678.9",
                                            "0.00000000000000000000000000000000000001"};
  std::string data = "kind,x,fix\n";
  for (std::size_t i = 0; i < numbers.size(); ++i)
    data += std::string(i % 2 ? "a" : "b") + "," + numbers[i] + ",f\n";
  write("numbers.csv", data);
  outcome o = run({"numbers.csv", "--output", "numbers.case"});
  ASSERT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "");
  testing::harness h;
  ASSERT_EQ(h.ends([&] { frontends::loadquietly(h.st, "numbers.case"); }), -1) << h.err.str();
  ASSERT_EQ(h.st.kb.casebase.size(), numbers.size());
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const caseinst& c = *h.st.kb.casebase[i];
    const fieldval* v = c.problem.get();
    while (v && v->type() != NUMBERTYPE) v = v->next.get();
    ASSERT_NE(v, nullptr) << numbers[i];
    EXPECT_EQ(v->number(), std::strtof(numbers[i].c_str(), nullptr)) << numbers[i];
  }
  EXPECT_EQ(o.err, "import: 22 rows read, 22 cases written, 0 rows skipped, 0 values changed\n");
}

// Some large numbers cannot be written so that the reader, which rounds
// after every digit, gives them back: each such value is reported, and the
// number written is one of its close neighbours.
TEST_F(importtest, ANumberNoTextGivesBackIsReportedAndWrittenAsANeighbour) {
  const std::vector<std::string> numbers = {"1234567000", "987654321", "3e15",  "123456789012",
                                            "6.92865e13", "2.5e30",    "1e-25", "7e-39"};
  std::string data = "kind,x,fix\n";
  for (std::size_t i = 0; i < numbers.size(); ++i)
    data += std::string(i % 2 ? "a" : "b") + "," + numbers[i] + ",f\n";
  write("large.csv", data);
  outcome o = run({"large.csv", "-o", "large.case"});
  ASSERT_EQ(o.code, 0) << o.err;
  testing::harness h;
  ASSERT_EQ(h.ends([&] { frontends::loadquietly(h.st, "large.case"); }), -1) << h.err.str();
  ASSERT_EQ(h.st.kb.casebase.size(), numbers.size());
  long reported = 0;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    float want = std::strtof(numbers[i].c_str(), nullptr);
    float got = h.st.kb.casebase[i]->problem->next->number();
    bool line = o.err.find("row " + std::to_string(i + 1) + ", column 2 (x): " + numbers[i] +
                           " cannot be written") != std::string::npos;
    EXPECT_EQ(line, got != want) << numbers[i];
    EXPECT_LE(std::fabs(got - want), std::fabs(want) * 1e-6f) << numbers[i];
    reported += line;
  }
  EXPECT_NE(o.err.find(std::to_string(reported) + " values changed\n"), std::string::npos) << o.err;
}

// The header alone decides. Its lack of commas makes the semicolon or the tab the separator for
// the whole file, although the file is named .csv.
TEST_F(importtest, AHeaderWithoutCommasButWithSemicolonsOrTabsSetsTheSeparator) {
  // The comma in "1,5" is in a data row, after the separator is settled. It stays part of the
  // value, which is then no number and is written as the string '1,5'.
  write("semi.csv", "k;v\nx;1,5\ny;2\n");
  outcome semi = run({"semi.csv"});
  EXPECT_EQ(semi.code, 0) << semi.err;
  EXPECT_NE(semi.out.find("  k = x;\nsolution is\n  v = '1,5';\n"), std::string::npos) << semi.out;
  EXPECT_EQ(startsinshell(semi.out), 2u);
  // The values 1 and 2 are plain numbers here, so the solution below stands without quotes.
  write("tabs.csv", "k\tv\nx\t1\ny\t2\n");
  outcome tabs = run({"tabs.csv"});
  EXPECT_EQ(tabs.code, 0) << tabs.err;
  EXPECT_NE(tabs.out.find("  k = y;\nsolution is\n  v = 2;\n"), std::string::npos) << tabs.out;
}

TEST_F(importtest, StandardInputIsReadAsCsv) {
  // The file name - stands for standard input. The message for empty input has no file name to
  // give and says standard input instead.
  outcome empty = run({"-"}, "");
  EXPECT_EQ(empty.code, 1);
  EXPECT_EQ(empty.err, "import: standard input is empty\n");
  // There is no file ending to tell the format, so the text is taken as CSV, and the first line of
  // the case file names standard input as the source.
  outcome o = run({"-"}, "k,v\nx,1\ny,2\n");
  EXPECT_EQ(o.code, 0);
  EXPECT_NE(o.out.find("~ Made by veltran import from standard input.\n"), std::string::npos);
  EXPECT_EQ(o.err, "import: 2 rows read, 2 cases written, 0 rows skipped, 0 values changed\n");
  EXPECT_EQ(startsinshell(o.out), 2u);
}

// One input that must be refused, with all that the import may say about it.
struct badcase {
  const char* file;
  std::string data;
  std::vector<std::string> options;
  // 1 when the data cannot be imported, 2 when the command line is wrong, as with an index column
  // that the file does not have.
  int code;
  std::string message;  // the whole error stream
};

TEST_F(importtest, BadInputIsOneLineExitOneAndNothingWritten) {
  const std::vector<badcase> cases = {
      {"empty.csv", "", {}, 1, "import: empty.csv is empty\n"},
      {"blank.csv", "\n\n  \n", {}, 1, "import: blank.csv is empty\n"},
      {"header.csv", "a,b\n", {}, 1, "import: header.csv has a header but no rows\n"},
      {"ragged.csv",
       "a,b\n1,2\n3\n",
       {},
       1,
       "import: ragged.csv: row 2 has 1 value, the header has 2\n"},
      {"long.csv",
       "a,b\n1,2,3\n",
       {},
       1,
       "import: long.csv: row 1 has 3 values, the header has 2\n"},
      {"utf8.csv", "a,b\nx,\xff\n", {}, 1, "import: utf8.csv: line 2 is not valid UTF-8\n"},
      {"cut.csv", "a,b\nx,\xc3", {}, 1, "import: cut.csv: line 2 is not valid UTF-8\n"},
      {"surrogate.csv",
       "a,b\nx,\xed\xa0\x80\n",
       {},
       1,
       "import: surrogate.csv: line 2 is not valid UTF-8\n"},
      {"nul.csv",
       std::string("a,b\nx\0,y\n", 9),
       {},
       1,
       "import: nul.csv: line 2 holds a NUL byte: not a text file\n"},
      {"unclosed.csv",
       "a,b\nx,\"y\n",
       {},
       1,
       "import: unclosed.csv: row 1: a quoted value is not closed\n"},
      {"object.json",
       "{\"a\":1}",
       {},
       1,
       "import: object.json: a JSON array of objects was expected, the file holds an object (for "
       "an object a "
       "line, name the file .jsonl)\n"},
      {"numbers.json",
       "[1,2]",
       {},
       1,
       "import: numbers.json: a JSON array of objects was expected, element 1 is a number\n"},
      {"lists.json",
       "[{\"a\":1},[2]]",
       {},
       1,
       "import: lists.json: a JSON array of objects was expected, element 2 is an array\n"},
      {"scalar.json",
       "42",
       {},
       1,
       "import: scalar.json: a JSON array of objects was expected, the file holds a number\n"},
      {"deep.json",
       "[{\"a\":" + std::string(70, '[') + std::string(70, ']') + "}]",
       {},
       1,
       "import: deep.json: nested deeper than 64 levels\n"},
      {"emptyarray.json", "[]", {}, 1, "import: emptyarray.json holds no rows\n"},
      {"line.jsonl",
       "{\"a\":1,\"b\":2}\n[1]\n",
       {},
       1,
       "import: line.jsonl: line 2: each line must hold a JSON object, this one holds an array\n"},
      {"onecol.csv",
       "a\nx\ny\n",
       {},
       1,
       "import: onecol.csv: at least two columns are needed, one for the problem and one for the "
       "solution\n"},
      {"noindex.csv",
       "a,b\n1,x\n2,y\n",
       {},
       1,
       "import: no problem column can be the index (it needs 2 to 32 different values); give "
       "--index COL, with "
       "--max-symbols raised to fit it; the columns: a (2 different numbers)\n"},
      {"manycolumns.csv",  // a wide table's message names 20 columns and counts the rest
       "c0,c1,c2,c3,c4,c5,c6,c7,c8,c9,c10,c11,c12,c13,c14,c15,c16,c17,c18,c19,c20,c21,c22,c23,c24,"
       "s\n1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,x\n1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,"
       "1,1,1,1,1,1,1,1,y\n",
       {},
       1,
       "import: no problem column can be the index (it needs 2 to 32 different values); give "
       "--index COL, with --max-symbols raised to fit it; the columns: "
       "c0 (1 different number), c1 (1 different number), c2 (1 different number), c3 (1 different "
       "number), c4 (1 different number), c5 (1 different number), c6 (1 different number), c7 (1 "
       "different number), c8 (1 different number), c9 (1 different number), c10 (1 different "
       "number), c11 (1 different number), c12 (1 different number), c13 (1 different number), c14 "
       "(1 different number), c15 (1 different number), c16 (1 different number), c17 (1 different "
       "number), c18 (1 different number), c19 (1 different number) and 5 more\n"},
      {"wide.csv",
       "k,s\na,1\nb,2\nc,3\n",
       {"--max-symbols", "2", "--index", "k"},
       1,
       "import: --index k: the column has more than 2 different values; raise --max-symbols to 3 "
       "or more to index "
       "on it\n"},
      {"single.csv",
       "k,s\na,1\na,2\n",
       {"--index", "k"},
       1,
       "import: --index k: the column has one value only; an index needs at least two\n"},
      {"nosuch.csv",
       "k,s\na,1\nb,2\n",
       {"--index", "zz"},
       2,
       "import: --index zz: no such column (the columns: k, s)\n"},
      {"nosolution.csv",
       "k,s\na,\nb,\n",
       {},
       1,
       "import: row 1: skipped, no solution value\n"
       "import: row 2: skipped, no solution value\n"
       "import: nosolution.csv: no row has both a problem (with the index fields) and a solution "
       "value; nothing "
       "written\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.data);
    std::vector<std::string> args = {c.file, "--output", "out.case"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    outcome o = run(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.message);
    // Nothing but the data file is left in the folder.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(".")) {
      (void)entry;
      ++files;
    }
    EXPECT_EQ(files, 1u);
    EXPECT_FALSE(fs::exists("out.case"));
    fs::remove(c.file);
    fs::remove("out.case");
  }
}

// What follows the prefix is the JSON parser's own wording, so the test fixes only the beginning
// of the message and that it is a single line.
TEST_F(importtest, BrokenJsonIsOneLine) {
  write("broken.json", "[{\"a\":1},");
  outcome o = run({"broken.json"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "");
  // Searching backwards from position 0 can match only at the very start, so this asks whether the
  // message begins with the text.
  EXPECT_EQ(o.err.rfind("import: broken.json: not valid JSON: ", 0), 0u) << o.err;
  EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1);
}

TEST_F(importtest, OptionsFollowTheCommandLineConventions) {
  // Help that was asked for is a success, and its text goes to standard output, not to the error
  // stream.
  outcome help = run({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--max-symbols"), std::string::npos);
  // x.csv does not exist, yet the code is 2 and not 1: the wrong option is refused ahead of the
  // missing file.
  outcome wrong = run({"x.csv", "--bogus"});
  EXPECT_EQ(wrong.code, 2);
  EXPECT_EQ(std::count(wrong.err.begin(), wrong.err.end(), '\n'), 1);
  EXPECT_NE(wrong.err.find("Usage"), std::string::npos);
  write("k.csv", "k,s\na,1\nb,2\n");
  // An index needs at least two different values, so a limit of 1 symbol could never give one. It
  // is refused as a wrong option, with code 2, although the file is good.
  outcome few = run({"k.csv", "--max-symbols", "1"});
  EXPECT_EQ(few.code, 2);
  // A file that cannot be found counts as bad input, so the code is 1.
  outcome missing = run({"absent.csv"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "import: absent.csv: no such file\n");
}

// The output replaces an older file only when the import succeeds.
TEST_F(importtest, AFailedImportLeavesTheOldOutputAlone) {
  // The old content is no case file, only a text easy to recognise after the failed run.
  write("out.case", "old");
  write("bad.csv", "a,b\n1\n");
  // The header has two columns and the row only one value, so the import is refused.
  EXPECT_EQ(run({"bad.csv", "-o", "out.case"}).code, 1);
  std::ifstream in("out.case");
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "old");
  // The second half uses the same output path with good data, to show that an existing file does
  // not stop a successful import.
  write("good.csv", "a,b\nx,1\ny,2\n");
  EXPECT_EQ(run({"good.csv", "-o", "out.case"}).code, 0);
  std::ifstream again("out.case");
  std::string now((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
  // Two cases mean that the new content took the place of "old", which the loader could not have
  // read as cases.
  EXPECT_EQ(startsinshell(now), 2u);
}

}  // namespace
}  // namespace veltran

namespace veltran {
namespace {

// Small tables changed at random, a byte at a time: whatever the import
// makes of them is refused in one line or starts in the shell.
TEST_F(importtest, MangledTablesAreRefusedOrStartInTheShell) {
  // One seed for each of the four formats, rich in places where a changed byte matters: quoted
  // separators and line breaks, words of the language such as end and is, nested lists and
  // objects, and a lone quote.
  const std::vector<std::pair<std::string, std::string>> seeds = {
      {"m.csv", "kind,size,note,fix\nred,1.5,\"a, b\",x\nblue,-2,'q',y\nred,NA,\"l\nm\",z\n"},
      {"m.tsv", "kind\tsize\tfix\nend\t3\tx y\nis\t1e3\ty\n"},
      {"m.json",
       "[{\"k\":\"a\",\"n\":1,\"l\":[1,\"x\",[2]],\"o\":{\"p\":true},\"s\":\"t\"},{\"k\":\"b\","
       "\"n\":2.5,\"s\":\"u\"}]"},
      {"m.jsonl", "{\"k\":\"a\",\"v\":1}\n{\"k\":\"b\",\"v\":\"it's\"}\n"}};
  // Mostly characters with a meaning in CSV, JSON or numbers. The last three bytes belong to
  // multi-byte UTF-8; put in one at a time, they mostly leave the text invalid, which must lead to
  // a refusal.
  const std::string alphabet = ",\"'\n\r\t;[]{}:.-e0123456789 aZ_\\~\x80\xc3\xa9";
  // A fixed seed makes each run try the same 400 tables, so a failure can be repeated.
  std::uint32_t seed = 12345;
  // A linear congruential generator; the unsigned arithmetic wraps at 2^32 by definition. The
  // lowest bits of such a generator repeat after short periods, so the low eight are dropped, and
  // the result lies between 0 and 16777215.
  auto next = [&]() {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xFFFFFF;
  };
  int imported = 0;
  for (int round = 0; round < 400; ++round) {
    // The four seeds take turns, so each format gets 100 of the 400 rounds.
    const auto& [file, base] = seeds[round % seeds.size()];
    std::string data = base;
    int edits = 1 + static_cast<int>(next() % 4);
    // Deletions may empty the text, and the remainder by its size would then divide by zero; the
    // loop stops before that.
    for (int e = 0; e < edits && !data.empty(); ++e) {
      std::size_t at = next() % data.size();
      // Inserts a byte before position at, deletes the byte there, or replaces it. As at is always
      // smaller than the size, nothing is added after the last byte.
      switch (next() % 3) {
        case 0:
          data.insert(data.begin() + static_cast<long>(at), alphabet[next() % alphabet.size()]);
          break;
        case 1:
          data.erase(at, 1);
          break;
        default:
          data[at] = alphabet[next() % alphabet.size()];
          break;
      }
    }
    // The trace holds the changed text itself, which is enough to repeat a failing round by hand.
    SCOPED_TRACE(file + ": " + data);
    write(file, data);
    outcome o = run({file});
    // Code 2 is left out because no options are given, so no fault in the data may be reported as
    // a wrong command line.
    ASSERT_TRUE(o.code == 0 || o.code == 1) << o.err;
    // A successful import speaks as well: it ends its report with the line of totals.
    ASSERT_FALSE(o.err.empty());
    if (o.code == 0) {
      ++imported;
      EXPECT_NE(o.err.find(" values changed\n"), std::string::npos) << o.err;
      // A table accepted in spite of its damage must still give a case file that the shell loads;
      // this is the main check of the test.
      startsinshell(o.out);
    } else {
      EXPECT_EQ(o.out, "");
    }
  }
  // If nearly all tables were refused, the loop would pass without trying the shell, so more than
  // 50 of the 400 must get through.
  EXPECT_GT(imported, 50);
}

}  // namespace
}  // namespace veltran

namespace veltran {
namespace {

// The files of the working folder, but for those named.
std::vector<std::string> leftover(const std::vector<std::string>& expected) {
  std::vector<std::string> more;
  for (const auto& entry : fs::recursive_directory_iterator(".")) {
    std::string name = entry.path().lexically_relative(".").string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) more.push_back(name);
  }
  return more;
}

std::string readfile(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(importtest, TheDataFileIsNeverTheOutputEvenThroughALink) {
  const std::string data = "k,s\na,1\nb,2\n";
  write("data.csv", data);
  fs::create_symlink("data.csv", "link.csv");
  fs::create_hard_link("data.csv", "hard.csv");
  fs::create_directory("sub");
  fs::create_symlink("../link.csv", "sub/up.csv");
  const std::string same = ": the import would replace it; give another file\n";
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"data.csv", "-o", "data.csv"},
       "import: --output data.csv is the data file data.csv" + same},
      {{"data.csv", "-o", "./data.csv"},
       "import: --output ./data.csv is the data file data.csv" + same},
      {{"data.csv", "--output", "link.csv"},
       "import: --output link.csv is the data file data.csv" + same},
      {{"link.csv", "-o", "data.csv"},
       "import: --output data.csv is the data file link.csv" + same},
      {{"data.csv", "-o", "hard.csv"},
       "import: --output hard.csv is the data file data.csv" + same},
      {{"data.csv", "-o", "sub/up.csv"},
       "import: --output sub/up.csv is the data file data.csv" + same},
      {{"data.csv", "--output", ""},
       "import: --output: an empty file name (leave out --output for standard output)\n"},
      {{"data.csv", "-o", "sub"}, "import: --output sub: a directory, not a file\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(args.back());
    outcome o = run(args);
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, message);
    EXPECT_EQ(readfile("data.csv"), data);
    EXPECT_TRUE(fs::is_symlink("link.csv"));
    EXPECT_TRUE(fs::is_symlink("sub/up.csv"));
    EXPECT_EQ(leftover({"data.csv", "link.csv", "hard.csv", "sub", "sub/up.csv"}),
              std::vector<std::string>{});
  }
}

// An output that is a symbolic link is written through: the link stays and
// the file it names gets the case file, made if it is not there yet.
TEST_F(importtest, AnOutputThatIsASymbolicLinkIsWrittenThrough) {
  write("data.csv", "k,s\na,1\nb,2\n");
  write("real.case", "old");
  fs::create_symlink("real.case", "link.case");
  fs::create_symlink("new.case", "dangling.case");
  fs::create_directory("sub");
  fs::create_symlink("inside.case", "sub/rel.case");  // names sub/inside.case
  fs::create_symlink("link.case", "chain.case");
  for (const auto& [link, file] :
       std::vector<std::pair<std::string, std::string>>{{"link.case", "real.case"},
                                                        {"dangling.case", "new.case"},
                                                        {"sub/rel.case", "sub/inside.case"},
                                                        {"chain.case", "real.case"}}) {
    SCOPED_TRACE(link);
    fs::remove(file);
    outcome o = run({"data.csv", "-o", link});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(startsinshell(readfile(file)), 2u);
  }
  EXPECT_EQ(leftover({"data.csv", "real.case", "link.case", "dangling.case", "new.case", "sub",
                      "sub/rel.case", "sub/inside.case", "chain.case"}),
            std::vector<std::string>{});
}

TEST_F(importtest, MarkersOfNoValueAreNoValueOnlyInColumnsOfNumbers) {
  const std::vector<goodcase> cases = {
      {"a damage column of None, Minor and Medium keeps None; NA, N/A and null are no cost",
       "damage.csv",
       "damage,cost,fix\n"
       "None,10,a\n"
       "Minor,NA,b\n"
       "Medium,N/A,c\n"
       "None,null,d\n",
       {},
       "~ Made by veltran import from damage.csv.\n\n"
       "case definition is\n"
       "  field damage type is (None, Minor, Medium);\n"
       "  field cost type is number;\n"
       "end;\n\n"
       "index definition is\n"
       "  index on damage;\n"
       "end;\n\n"
       "case instance case1 is\n  damage = None;\n  cost = 10;\nsolution is\n  fix = 'a';\nend;\n\n"
       "case instance case2 is\n  damage = Minor;\nsolution is\n  fix = 'b';\nend;\n\n"
       "case instance case3 is\n  damage = Medium;\nsolution is\n  fix = 'c';\nend;\n\n"
       "case instance case4 is\n  damage = None;\nsolution is\n  fix = 'd';\nend;\n",
       "import: row 2, column 2 (cost): 'NA' taken as no value, no assignment\n"
       "import: row 3, column 2 (cost): 'N/A' taken as no value, no assignment\n"
       "import: row 4, column 2 (cost): 'null' taken as no value, no assignment\n"
       "import: column 1 (damage): 'None' kept as a value in 2 rows (not a column of numbers; "
       "--na None makes it no value)\n"
       "import: column 2 (cost): 'N/A' taken as no value in 1 row (a column of numbers)\n"
       "import: column 2 (cost): 'NA' taken as no value in 1 row (a column of numbers)\n"
       "import: column 2 (cost): 'null' taken as no value in 1 row (a column of numbers)\n"
       "import: 4 rows read, 4 cases written, 0 rows skipped, 3 values changed\n"},

      {"--na names a marker that is no value in a column of texts too, and one of its own",
       "kinds.csv",
       "kind,damage,fix\n"
       "a,None,x\n"
       "b,Minor,-\n"
       "a,Medium,z\n"
       "b,Minor,w\n",
       {"--na", "None", "--na", "-", "--index", "kind"},
       "~ Made by veltran import from kinds.csv.\n\n"
       "case definition is\n"
       "  field kind type is (a, b);\n"
       "  field damage type is (Minor, Medium);\n"
       "end;\n\n"
       "index definition is\n"
       "  index on kind;\n"
       "end;\n\n"
       "case instance case1 is\n  kind = a;\nsolution is\n  fix = 'x';\nend;\n\n"
       "case instance case2 is\n  kind = a;\n  damage = Medium;\nsolution is\n  fix = "
       "'z';\nend;\n\n"
       "case instance case3 is\n  kind = b;\n  damage = Minor;\nsolution is\n  fix = 'w';\nend;\n",
       "import: row 1, column 2 (damage): 'None' taken as no value, no assignment\n"
       "import: row 2: skipped, no solution value\n"
       "import: column 2 (damage): 'None' taken as no value in 1 row (--na)\n"
       "import: column 3 (fix): '-' taken as no value in 1 row (--na)\n"
       "import: 4 rows read, 3 cases written, 1 rows skipped, 1 values changed\n"},

      {"--na names a sentinel number, which then bounds no range",
       "sentinel.csv",
       "k,v,f\na,-999,x\nb,2,y\na,3,z\n",
       {"--na", "-999"},
       "~ Made by veltran import from sentinel.csv.\n\n"
       "case definition is\n"
       "  field k type is (a, b);\n"
       "  field v type is number;\n"
       "end;\n\n"
       "index definition is\n"
       "  index on k;\n"
       "end;\n\n"
       "modification definition is\n"
       "  field v similar range 2 to 3;\n"
       "end;\n\n"
       "case instance case1 is\n  k = a;\nsolution is\n  f = 'x';\nend;\n\n"
       "case instance case2 is\n  k = b;\n  v = 2;\nsolution is\n  f = 'y';\nend;\n\n"
       "case instance case3 is\n  k = a;\n  v = 3;\nsolution is\n  f = 'z';\nend;\n",
       "import: row 1, column 2 (v): '-999' taken as no value, no assignment\n"
       "import: column 2 (v): '-999' taken as no value in 1 row (--na)\n"
       "import: 3 rows read, 3 cases written, 0 rows skipped, 1 values changed\n"},

      {"JSON: a marker in quotes is no number in a column of numbers, a value in one of texts",
       "rows.json",
       "[{\"k\":\"a\",\"n\":\"NaN\",\"t\":\"None\",\"f\":\"x\"},"
       "{\"k\":\"b\",\"n\":2,\"t\":\"Low\",\"f\":\"y\"},"
       "{\"k\":\"a\",\"n\":4,\"t\":null,\"f\":\"z\"}]",
       {},
       "~ Made by veltran import from rows.json.\n\n"
       "case definition is\n"
       "  field k type is (a, b);\n"
       "  field n type is number;\n"
       "  field t type is (None, Low);\n"
       "end;\n\n"
       "index definition is\n"
       "  index on k;\n"
       "end;\n\n"
       "modification definition is\n"
       "  field n similar range 2 to 4;\n"
       "end;\n\n"
       "case instance case1 is\n  k = a;\n  t = None;\nsolution is\n  f = 'x';\nend;\n\n"
       "case instance case2 is\n  k = b;\n  n = 2;\n  t = Low;\nsolution is\n  f = 'y';\nend;\n\n"
       "case instance case3 is\n  k = a;\n  n = 4;\nsolution is\n  f = 'z';\nend;\n",
       "import: row 1, column 2 (n): 'NaN' taken as no value, no assignment\n"
       "import: row 3, column 3 (t): 'null' taken as no value, no assignment\n"
       "import: column 2 (n): 'NaN' taken as no value in 1 row (a column of numbers)\n"
       "import: column 3 (t): 'null' taken as no value in 1 row (JSON null)\n"
       "import: column 3 (t): 'None' kept as a value in 1 row (not a column of numbers; --na None "
       "makes it no value)\n"
       "import: 3 rows read, 3 cases written, 0 rows skipped, 2 values changed\n"},
  };
  importsall(cases);
}

TEST_F(importtest, JsonDefaultsToTheLastKeyOfTheFirstObjectAndWarnsOfASparseSolution) {
  const std::vector<goodcase> cases = {
      {"a key that only a later row has is no solution",
       "calls.jsonl",
       "{\"symptom\":\"jam\",\"advice\":\"open\"}\n"
       "{\"symptom\":\"smear\",\"note\":\"rare\",\"advice\":\"clean\"}\n"
       "{\"symptom\":\"jam\",\"advice\":\"pull\"}\n",
       {},
       "~ Made by veltran import from calls.jsonl.\n\n"
       "case definition is\n"
       "  field symptom type is (jam, smear);\n"
       "  field note type is string;\n"
       "end;\n\n"
       "index definition is\n"
       "  index on symptom;\n"
       "end;\n\n"
       "case instance case1 is\n  symptom = jam;\nsolution is\n  advice = 'open';\nend;\n\n"
       "case instance case2 is\n  symptom = smear;\n  note = 'rare';\nsolution is\n  advice = "
       "'clean';\nend;\n\n"
       "case instance case3 is\n  symptom = jam;\nsolution is\n  advice = 'pull';\nend;\n",
       "import: row 1, column 3 (note): empty, no assignment\n"
       "import: row 3, column 3 (note): empty, no assignment\n"
       "import: 3 rows read, 3 cases written, 0 rows skipped, 2 values changed\n"},

      {"nor is a key of a nested object that a later row has",
       "nested.json",
       "[{\"k\":\"a\",\"fix\":\"x\"},{\"k\":\"b\",\"meta\":{\"by\":\"me\"},\"fix\":\"y\"}]",
       {},
       "~ Made by veltran import from nested.json.\n\n"
       "case definition is\n"
       "  field k type is (a, b);\n"
       "  field meta_by type is string;\n"
       "end;\n\n"
       "index definition is\n"
       "  index on k;\n"
       "end;\n\n"
       "case instance case1 is\n  k = a;\nsolution is\n  fix = 'x';\nend;\n\n"
       "case instance case2 is\n  k = b;\n  meta_by = 'me';\nsolution is\n  fix = 'y';\nend;\n",
       "import: column 3 (meta.by) becomes the field meta_by\n"
       "import: row 1, column 3 (meta.by): empty, no assignment\n"
       "import: 2 rows read, 2 cases written, 0 rows skipped, 1 values changed\n"},

      {"a solution that most rows lack is warned of",
       "sparse.jsonl",
       "{\"k\":\"a\",\"answer\":\"x\"}\n"
       "{\"k\":\"b\"}\n"
       "{\"k\":\"a\"}\n",
       {},
       "~ Made by veltran import from sparse.jsonl.\n\n"
       "case definition is\n"
       "  field k type is (a, b);\n"
       "end;\n\n"
       "index definition is\n"
       "  index on k;\n"
       "end;\n\n"
       "case instance case1 is\n  k = a;\nsolution is\n  answer = 'x';\nend;\n",
       "import: row 2: skipped, no solution value\n"
       "import: row 3: skipped, no solution value\n"
       "import: warning: 2 of 3 rows have no value in the solution, column 2 (answer); --solution "
       "COL names the column of the solution\n"
       "import: 3 rows read, 1 cases written, 2 rows skipped, 0 values changed\n"},
  };
  importsall(cases);
}

// Standard input in every format: told by its first character, or by
// --format where the content cannot tell (a file's ending neither).
TEST_F(importtest, StandardInputInEveryFormat) {
  struct stdincase {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    std::string fields;  // the case definition's fields
    std::string firstcase;
  };
  const std::vector<stdincase> cases = {
      {"a JSON array",
       {"-"},
       " [{\"k\":\"a\",\"f\":\"x\"},{\"k\":\"b\",\"f\":\"y\"}]",
       "  field k type is (a, b);\n",
       "case instance case1 is\n  k = a;\nsolution is\n  f = 'x';\nend;\n"},
      {"JSON lines",
       {"-"},
       "{\"k\":\"a\",\"f\":1}\n{\"k\":\"b\",\"f\":2}\n",
       "  field k type is (a, b);\n",
       "case instance case1 is\n  k = a;\nsolution is\n  f = 1;\nend;\n"},
      {"JSON lines after a byte-order mark",
       {"-"},
       "\xEF\xBB\xBF{\"k\":\"a\",\"f\":1}\n{\"k\":\"b\",\"f\":2}\n",
       "  field k type is (a, b);\n",
       "case instance case1 is\n  k = a;\nsolution is\n  f = 1;\nend;\n"},
      {"tabs in a header without commas",
       {"-"},
       "k\tf\na\tx\nb\ty\n",
       "  field k type is (a, b);\n",
       "case instance case1 is\n  k = a;\nsolution is\n  f = 'x';\nend;\n"},
      {"--format tsv for a header with a comma",
       {"-", "--format", "tsv"},
       "a,b\tc\n1,2\tx\n3,4\ty\n",
       "  field a_b type is (v1_2, v3_4);\n",
       "case instance case1 is\n  a_b = v1_2;\nsolution is\n  c = 'x';\nend;\n"},
      {"--format json for an array that starts on a later line",
       {"-", "--format", "jsonl"},
       "{\"k\":\"a\",\"f\":1}\n{\"k\":\"b\",\"f\":2}\n",
       "  field k type is (a, b);\n",
       "case instance case1 is\n  k = a;\nsolution is\n  f = 1;\nend;\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    outcome o = run(c.args, c.input);
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out.rfind("~ Made by veltran import from standard input.\n\ncase definition is\n" +
                              c.fields + "end;\n",
                          0),
              0u)
        << o.out;
    EXPECT_NE(o.out.find(c.firstcase), std::string::npos) << o.out;
    if (o.code == 0) {
      EXPECT_EQ(startsinshell(o.out), 2u);
    }
  }
  // A file whose ending tells nothing, read as --format says.
  write("rows.txt", "{\"k\":\"a\",\"f\":1}\n{\"k\":\"b\",\"f\":2}\n");
  outcome lines = run({"rows.txt", "--format", "jsonl"});
  EXPECT_EQ(lines.code, 0) << lines.err;
  outcome wrong = run({"rows.txt", "--format", "xml"});
  EXPECT_EQ(wrong.code, 2);
  // Nothing of standard input is left behind.
  EXPECT_EQ(leftover({"rows.txt"}), std::vector<std::string>{});
}

TEST_F(importtest, MadeSymbolsKeepAMarkOfALeadingPointAndCutsAreInBytes) {
  write("points.csv", "x,fix\n.5,a\n5,b\n-5,c\n");
  outcome o = run({"points.csv", "--index", "x"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("  field x type is (v_5, v5, v_5_2);\n"), std::string::npos) << o.out;
  EXPECT_NE(o.err.find("row 1, column 1 (x): '.5' written as the symbol v_5\n"), std::string::npos)
      << o.err;
  // 30 two-byte characters: 25 of them fit in 50 bytes.
  std::string accents;
  for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
  write("accents.csv", "k,note,fix\na," + accents + ",x\nb,y,z\na,w,v\n");
  outcome cut = run({"accents.csv", "--max-symbols", "2"});
  EXPECT_EQ(cut.code, 0) << cut.err;
  EXPECT_NE(cut.out.find("  note = '" + accents.substr(0, 50) + "';\n"), std::string::npos);
  EXPECT_NE(cut.err.find("row 1, column 2 (note): cut to 50 bytes\n"), std::string::npos)
      << cut.err;
  EXPECT_EQ(startsinshell(cut.out), 3u);
}

TEST_F(importtest, EveryChangeInsideAListIsReported) {
  write("lists.json", "[{\"k\":\"a\",\"l\":[\"it's\",\"" + std::string(60, 'x') +
                          "\",1e-50,null,{\"p\":1},[2,\"l\\nm\"],16777217,true],\"f\":\"x\"},"
                          "{\"k\":\"b\",\"l\":[1],\"f\":\"y\"}]");
  outcome o = run({"lists.json"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_NE(o.out.find("  l = [ 'it`s' '" + std::string(50, 'x') +
                       "' 0 '{\"p\":1}' [ 2 'l m' ] 16777217 'true' ];\n"),
            std::string::npos)
      << o.out;
  const std::string at = "import: row 1, column 2 (l): ";
  EXPECT_EQ(o.err, at + "list item 1: a quote replaced by a backquote\n" + at +
                       "list item 2: cut to 50 bytes\n" + at +
                       "list item 3: 1e-50 cannot be written exactly, written as 0\n" + at +
                       "list item 4: null left out\n" + at +
                       "list item 5: an object written as a string\n" + at +
                       "list item 6.2: a line break or control character replaced by a blank\n" +
                       "import: 2 rows read, 2 cases written, 0 rows skipped, 1 values changed\n");
  EXPECT_EQ(startsinshell(o.out), 2u);
  // As in a column of numbers.
  write("tiny.csv", "k,x,fix\na,1e-50,y\nb,2,z\n");
  outcome tiny = run({"tiny.csv"});
  EXPECT_NE(tiny.err.find("row 1, column 2 (x): 1e-50 cannot be written exactly, written as 0\n"),
            std::string::npos)
      << tiny.err;
}

// Nothing of the data reaches the error stream or the case file as a
// control character (a tab in a string excepted): each one is replaced and
// the change reported.
TEST_F(importtest, ControlCharactersAreReplacedAndReported) {
  const std::string esc = "\x1b[31m", del = "\x7f", csi = "\xC2\x9B";
  write("ctl.csv", "kind,no" + esc + "te,id,fix\n" + "a" + esc + ",say" + del + "it,x" + csi +
                       "1,f" + csi + "1\n" + "b,tab\there,y,f2\n" + "b,third,z,f3\n");
  outcome o = run({"ctl.csv", "--name", "id", "--max-symbols", "2"});
  EXPECT_EQ(o.code, 0) << o.err;
  auto clean = [](const std::string& text, bool tabs) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      unsigned char c = static_cast<unsigned char>(text[i]);
      if ((c < 0x20 && c != '\n' && !(tabs && c == '\t')) || c == 0x7F) return false;
      if (c == 0xC2 && i + 1 < text.size() &&
          (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80)
        return false;
    }
    return true;
  };
  EXPECT_TRUE(clean(o.out, true)) << o.out;
  EXPECT_TRUE(clean(o.err, false)) << o.err;
  EXPECT_NE(o.out.find("  no_31mte = 'tab\there';\n"), std::string::npos) << o.out;
  EXPECT_EQ(o.err,
            "import: column 2 (no [31mte) becomes the field no_31mte\n"
            "import: row 1, column 1 (kind): 'a [31m' written as the symbol a_31m\n"
            "import: row 1, column 2 (no [31mte): a line break or control character replaced by a "
            "blank\n"
            "import: row 1, column 3 (id): 'x 1' names the case x_1\n"
            "import: row 1, column 4 (fix): a line break or control character replaced by a "
            "blank\n"
            "import: 3 rows read, 3 cases written, 0 rows skipped, 4 values changed\n");
  EXPECT_EQ(startsinshell(o.out), 3u);
  // In a message that names columns, and in a JSON parser's own message.
  write("bad.json", "[{\"a" + esc + "\":1}, x" + esc + "]");
  outcome bad = run({"bad.json"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_TRUE(clean(bad.err, false)) << bad.err;
  write("cols.csv", "k" + esc + ",s\na,1\nb,2\n");
  outcome cols = run({"cols.csv", "--index", "zz"});
  EXPECT_EQ(cols.code, 2);
  EXPECT_EQ(cols.err, "import: --index zz: no such column (the columns: k [31m, s)\n");
}

TEST_F(importtest, TablesBeyondTheLimitsAreRefusedBeforeTheirRows) {
  std::string wide = "c1";
  for (int i = 2; i <= 16385; ++i) wide += ",c" + std::to_string(i);
  std::string widejson = "[{";
  for (int i = 1; i <= 16385; ++i)
    widejson += (i > 1 ? ",\"c" : "\"c") + std::to_string(i) + "\":1";
  widejson += "}]";
  std::string spread = "";
  for (int r = 0; r < 2; ++r) {
    spread += "{";
    for (int i = 1; i <= 9000; ++i)
      spread += (i > 1 ? ",\"" : "\"") + std::string(1, static_cast<char>('a' + r)) +
                std::to_string(i) + "\":1";
    spread += "}\n";
  }
  const std::vector<badcase> cases = {
      {"wide.csv",
       wide + "\n" + wide + "\n",
       {},
       1,
       "import: wide.csv: the header has more than 16384 columns, the most an import takes\n"},
      {"longname.csv",
       "k," + std::string(4097, 'n') + "\na,1\n",
       {},
       1,
       "import: longname.csv: the name of column 2 is longer than 4096 bytes, the longest an "
       "import takes\n"},
      {"wide.json",
       widejson,
       {},
       1,
       "import: wide.json: a row of more than 16384 keys, the most columns an import takes\n"},
      {"spread.jsonl",
       spread,
       {},
       1,
       "import: spread.jsonl: more than 16384 columns, the most an import takes\n"},
      {"longkey.jsonl",
       "{\"" + std::string(4097, 'n') + "\":1,\"f\":2}\n",
       {},
       1,
       "import: longkey.jsonl: line 1: a key of more than 4096 bytes, the longest column name an "
       "import takes\n"},
      {"huge.csv",
       "k,s\na,1\nb,2\n",
       {"--index", "99999999999999999999"},
       2,
       "import: --index 99999999999999999999: no such column (the columns: k, s)\n"},
      {"huge2.csv",
       "k,s\na,1\nb,2\n",
       {"--solution", "18446744073709551617"},
       2,
       "import: --solution 18446744073709551617: no such column (the columns: k, s)\n"},
      {"huge3.csv",
       "k,s\na,1\nb,2\n",
       {"--name", "00000000000000000000000000003"},
       2,
       "import: --name 00000000000000000000000000003: no such column (the columns: k, s)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    write(c.file, c.data);
    std::vector<std::string> args = {c.file, "--output", "out.case"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    outcome o = run(args);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.message);
    EXPECT_EQ(leftover({c.file}), std::vector<std::string>{});
    fs::remove(c.file);
  }
  // The widest table taken.
  std::string widest = "c1";
  for (int i = 2; i <= 16384; ++i) widest += ",c" + std::to_string(i);
  std::string row = "a";
  for (int i = 2; i <= 16384; ++i) row += ",1";
  write("widest.csv", widest + "\n" + row + "\nb" + row.substr(1) + "\n");
  outcome o = run({"widest.csv", "-o", "widest.case"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "import: 2 rows read, 2 cases written, 0 rows skipped, 0 values changed\n");
}

using testing::mappedbytes;

struct limited {
  int code;         // the import's; 3 when memory ran out past it, -1 when a signal ended it
  std::string err;  // its error stream
};

// The import in a child process whose address space may grow by `room`
// bytes beyond what it has mapped.
limited underlimit(const std::vector<std::string>& args, std::size_t room) {
  std::fflush(nullptr);
  pid_t child = ::fork();
  if (child == 0) {
    testing::harness h;
    rlimit before{};
    ::getrlimit(RLIMIT_AS, &before);
    rlimit limit = before;
    limit.rlim_cur = mappedbytes() + room;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(100);
    int code = 100;
    try {
      int ended = h.ends([&] { code = frontends::import(h.st, args); });
      if (ended != -1) code = ended;
    } catch (const std::bad_alloc&) {
      code = 3;
    }
    ::setrlimit(RLIMIT_AS, &before);
    std::ofstream("limited.err", std::ios::binary) << h.err.str();
    std::_Exit(code);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  limited result{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readfile("limited.err")};
  fs::remove("limited.err");
  return result;
}

// Memory that runs out in the middle of writing the case file leaves
// nothing behind: the limit is raised a megabyte at a time until the
// import succeeds, and some limit on the way stops it after its first
// row was written (its report is on the error stream).
TEST_F(importtest, NoTemporaryFileIsLeftWhenMemoryRunsOut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own reservations leave a limit of address space no meaning";
#endif
  std::string data = "[{\"k\":\"a\",\"l\":[\"" + std::string(60, 'x') + "\"],\"f\":\"x\"},\n";
  data += "{\"k\":\"b\",\"f\":\"y\",\"l\":[";
  for (int i = 0; i < 50000; ++i) data += (i ? ",\"" : "\"") + std::string(60, 'y') + "\"";
  data += "]}]\n";
  write("big.json", data);
  int midway = 0;
  bool done = false;
  for (std::size_t room = 1 << 20; room <= (std::size_t{512} << 20) && !done; room += 1 << 20) {
    limited o = underlimit({"big.json", "-o", "big.case"}, room);
    SCOPED_TRACE(std::to_string(room >> 20) + " MiB: " + o.err);
    ASSERT_TRUE(o.code == 0 || o.code == 1 || o.code == 3);
    if (o.code == 0) {
      done = true;
      EXPECT_EQ(leftover({"big.json", "big.case"}), std::vector<std::string>{});
    } else {
      EXPECT_EQ(leftover({"big.json"}), std::vector<std::string>{});
      if (o.err.find("row 1, column 2 (l): list item 1: cut to 50 bytes\n") != std::string::npos)
        ++midway;
    }
  }
  EXPECT_TRUE(done);
  EXPECT_GT(midway, 0);
}

// A header of millions of columns, or one of a name of 64 MB, is refused
// within 64 MB of memory, not read into all the memory there is.
TEST_F(importtest, AHugeHeaderIsRefusedWithinBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's own reservations leave a limit of address space no meaning";
#endif
  write("commas.csv", std::string(8 << 20, ',') + "\n1\n");
  limited commas = underlimit({"commas.csv"}, std::size_t{64} << 20);
  EXPECT_EQ(commas.code, 1);
  EXPECT_EQ(commas.err,
            "import: commas.csv: the header has more than 16384 columns, the most an import "
            "takes\n");
  write("name.csv", std::string(64 << 20, 'n') + "\n1\n");
  limited name = underlimit({"name.csv"}, std::size_t{64} << 20);
  EXPECT_EQ(name.code, 1);
  EXPECT_EQ(name.err,
            "import: name.csv: the name of column 1 is longer than 4096 bytes, the longest an "
            "import takes\n");
}

// The help and the manual page give the same defaults and limits.
TEST_F(importtest, TheHelpAndTheManualPageAgree) {
  // Both as words, whatever the lines they are broken into.
  auto words = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      bool blank = c == ' ' || c == '\n' || c == '\t';
      if (!blank)
        out += c;
      else if (!out.empty() && out.back() != ' ')
        out += ' ';
    }
    return out;
  };
  std::string help = words(run({"--help"}).out);
  std::string page =
      words(readfile((fs::path(__FILE__).parent_path() / "../../veltran.1").string()));
  ASSERT_FALSE(page.empty());
  for (const std::string said : {"default: the enumeration of fewest values", "16384", "4096"}) {
    EXPECT_NE(help.find(said), std::string::npos) << said << "\n" << help;
    EXPECT_NE(page.find(said), std::string::npos) << said;
  }
}

}  // namespace
}  // namespace veltran
