#include "dialogue/entry.h"

#include <gtest/gtest.h>

#include "dialogue/console.h"
#include "dialogue/listread.h"
#include "kb/chains.h"

namespace veltran {
namespace {

using testing::console;
using testing::makefield;
using testing::render;

// The order of the symbols sets the menu numbers, so answer 2 means green; MENU below has to list
// them in the same order.
fielddef colours() {
  fielddef f = makefield("colour", SYMBOLTYPE);
  f.symbols = {"red", "green", "blue"};
  return f;
}

// A prompt list of a string and a symbol: 'text' symbol.
std::unique_ptr<listitem> promptlist(const std::string& text, const std::string& symbol = "") {
  // The first item owns the second through next; with an empty symbol the list is the text alone.
  auto head = newstringitem(text);
  if (!symbol.empty()) head->next = newsymbolitem(symbol);
  return head;
}

// Holds only the numbered part, because the heading above it differs between the built-in sentence
// and a prompt list.
const std::string MENU = "\n\t1) red\n\t2) green\n\t3) blue\n\n";

TEST(Enterusercase, UnansweredFieldsMakeNoValue) {
  console con("\n2\n\n");
  con.st.kb.casedef.push_back(makefield("size", NUMBERTYPE));
  con.st.kb.casedef.push_back(colours());
  con.st.kb.casedef.push_back(makefield("notes", STRINGTYPE));
  enterusercase(con.st);
  ASSERT_NE(con.st.cs.usercase, nullptr);
  const caseinst& u = *con.st.cs.usercase;
  EXPECT_EQ(u.name, "usercase");
  ASSERT_NE(u.problem, nullptr);
  EXPECT_EQ(u.problem->name, "colour");
  EXPECT_EQ(u.problem->type(), SYMBOLTYPE);
  EXPECT_EQ(u.problem->text(), "green");
  EXPECT_EQ(u.problem->next, nullptr);
  EXPECT_EQ(u.solution, nullptr);
  EXPECT_EQ(con.out.str(), "Enter the number value for size: \n\nSelect value for colour\n" + MENU +
                               "Enter choice (1 to 3 or hit RETURN): \n\n"
                               "Enter the string value for notes: ");
  EXPECT_EQ(con.err.str(), "");
}

TEST(Enterusercase, ValuesFollowTheDefinitionOrder) {
  console con("box\n4\n1\n[a];\nleaking pump.\n");
  con.st.kb.casedef.push_back(makefield("item", STRINGTYPE));
  con.st.kb.casedef.push_back(makefield("size", NUMBERTYPE));
  con.st.kb.casedef.push_back(colours());
  con.st.kb.casedef.push_back(makefield("parts", LISTTYPE));
  con.st.kb.casedef.push_back(makefield("keywords", LISTTYPE));
  enterusercase(con.st);
  std::string names;
  for (const fieldval* v = con.st.cs.usercase->problem.get(); v; v = v->next.get())
    names += v->name + "/" + std::to_string(v->type()) + " ";
  EXPECT_EQ(names, "item/1 size/2 colour/3 parts/4 keywords/4 ");
  const fieldval* kw = findfieldval("keywords", con.st.cs.usercase->problem.get());
  ASSERT_NE(kw, nullptr);
  EXPECT_EQ(render(kw->list()), "'leaking' 'pump'");
}

TEST(Askstring, FiftyCharactersAcceptedFiftyOneRefused) {
  const std::string fifty(50, 'x');
  console con(fifty + "y\n" + fifty + "\n");
  auto v = askstring(con.st, makefield("notes", STRINGTYPE));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type(), STRINGTYPE);
  EXPECT_EQ(v->text(), fifty);
  EXPECT_EQ(con.out.str(), "Enter the string value for notes: Enter the string value for notes: ");
  EXPECT_EQ(con.err.str(), "Error - string is too long\n");
}

TEST(Askstring, BlanksInsideAndAtTheEndAreKept) {
  console con("  \t big  red box  \n");
  auto v = askstring(con.st, makefield("notes", STRINGTYPE));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->text(), "big  red box  ");
}

TEST(Askstring, RefusalRepeatsThePromptList) {
  console con(std::string(80, 'x') + "\nok\n");
  fielddef f = makefield("notes", STRINGTYPE);
  f.prompt = promptlist("Notes");
  auto v = askstring(con.st, f);
  ASSERT_NE(v, nullptr);
  // A prompt list starts on a new line and puts a blank after each item, and a refusal prints it
  // again from that line end on.
  EXPECT_EQ(con.out.str(), "\nNotes \nNotes ");
}

TEST(Asknumber, ConvertsWithoutValidation) {
  const std::pair<const char*, float> cases[] = {
      {"abc\n", 0.0f}, {"-2.5\n", -2.5f}, {"  12 apples\n", 12.0f}, {"1e2\n", 100.0f}};
  for (const auto& [input, number] : cases) {
    console con(input);
    auto v = asknumber(con.st, makefield("size", NUMBERTYPE));
    ASSERT_NE(v, nullptr) << input;
    EXPECT_EQ(v->type(), NUMBERTYPE);
    EXPECT_EQ(v->number(), number) << input;
  }
  console empty(" \n");
  EXPECT_EQ(asknumber(empty.st, makefield("size", NUMBERTYPE)), nullptr);
}

TEST(Asksymbol, IndexedFieldCannotBeLeftEmpty) {
  console con("\n \n1\n");
  indexdef def;
  def.name = "colour";
  con.st.kb.indexdefs.push_back(def);
  auto v = asksymbol(con.st, colours());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->text(), "red");
  EXPECT_EQ(con.out.str(), "\n\nSelect value for colour\n" + MENU +
                               "Enter choice (1 to 3): Enter choice (1 to 3): "
                               "Enter choice (1 to 3): \n\n");
}

TEST(Prompts, PromptListsReplaceTheBuiltInSentences) {
  struct promptcase {
    short type;
    std::string name;
    std::string input;
    std::string out;
  };
  // A prompt list replaces just the opening sentence: the symbol menu, its choice line and the
  // hints on how to end a list stay.
  const promptcase cases[] = {
      {STRINGTYPE, "notes", "x\n", "\nAsk "},
      {NUMBERTYPE, "size", "1\n", "\nAsk "},
      {SYMBOLTYPE, "colour", "1\n", "\nAsk\n" + MENU + "Enter choice (1 to 3 or hit RETURN): \n\n"},
      {LISTTYPE, "parts", "[a];\n", "\nAsk use ; to terminate: "},
      {LISTTYPE, "keywords", "x.\n", "\nAsk (use . to terminate):\n\n"},
  };
  for (const promptcase& c : cases) {
    console con(c.input);
    std::vector<fielddef> defs;
    defs.push_back(makefield(c.name, c.type));
    if (c.type == SYMBOLTYPE) defs.back().symbols = {"red", "green", "blue"};
    defs.back().prompt = promptlist("Ask");
    // askfields only fills a chain, so the case that owns the chain has to exist before the call;
    // enterusercase makes it itself.
    con.st.cs.usercase = newcaseinst("usercase");
    askfields(con.st, defs, &con.st.cs.usercase->problem);
    EXPECT_EQ(con.out.str(), c.out) << c.name;
    EXPECT_NE(con.st.cs.usercase->problem, nullptr) << c.name;
  }
}

TEST(Prompts, BuiltInSentences) {
  console con("[a];\nx.\n");
  std::vector<fielddef> defs;
  defs.push_back(makefield("parts", LISTTYPE));
  defs.push_back(makefield("keywords", LISTTYPE));
  con.st.cs.usercase = newcaseinst("usercase");
  askfields(con.st, defs, &con.st.cs.usercase->problem);
  EXPECT_EQ(con.out.str(),
            "Enter the list value for parts, use ; to terminate: "
            "\nEnter description (use . to terminate):\n\n");
}

TEST(Prompts, PromptListShowsAnEarlierAnswer) {
  // A symbol in a prompt list that names an earlier field shows that field's answer, "box"; if the
  // field was left empty, the name "item" itself is shown.
  for (const auto& [answer, shown] :
       {std::pair<std::string, std::string>{"box", "box"}, {"", "item"}}) {
    console con(answer + "\n3\n");
    con.st.kb.casedef.push_back(makefield("item", STRINGTYPE));
    con.st.kb.casedef.push_back(makefield("width", NUMBERTYPE));
    con.st.kb.casedef.back().prompt = promptlist("Width of", "item");
    std::ostringstream elsewhere;
    con.st.io.casestream = &elsewhere;  // prompts go to standard output whatever it was
    enterusercase(con.st);
    EXPECT_EQ(con.out.str(), "Enter the string value for item: \nWidth of " + shown + " ");
    EXPECT_EQ(elsewhere.str(), "");
  }
}

TEST(Asklist, LoneSemicolonMakesNoValueEmptyListDoes) {
  console con(";\n[ ];\n");
  EXPECT_EQ(asklist(con.st, makefield("parts", LISTTYPE)), nullptr);
  auto v = asklist(con.st, makefield("parts", LISTTYPE));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type(), LISTTYPE);
  EXPECT_EQ(v->list(), nullptr);
}

TEST(Asklist, ErrorAsksTheSameFieldAgain) {
  console con("[a, b];\n['x\n[c d\n e];\n");
  auto v = asklist(con.st, makefield("parts", LISTTYPE));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(render(v->list()), "c d e");
  const std::string prompt = "Enter the list value for parts, use ; to terminate: ";
  EXPECT_EQ(con.out.str(), prompt + prompt + "newline character in string\n" + prompt);
  EXPECT_EQ(con.err.str(), "Error - Syntax Error in list\n");
}

TEST(Asklist, LeftoverOfTheLineAnswersTheNextPrompt) {
  console con("[a]; x y\n");
  std::vector<fielddef> defs;
  defs.push_back(makefield("parts", LISTTYPE));
  defs.push_back(makefield("notes", STRINGTYPE));
  con.st.cs.usercase = newcaseinst("usercase");
  askfields(con.st, defs, &con.st.cs.usercase->problem);
  const fieldval* notes = findfieldval("notes", con.st.cs.usercase->problem.get());
  ASSERT_NE(notes, nullptr);
  EXPECT_EQ(notes->text(), "x y");
}

TEST(Asklist, EndOfInputAfterAnErrorEndsTheProgram) {
  // Discarding the bad line stops at the end of input without ending the program; it is the
  // repeated question that then ends it with code 1.
  console con("[a,");
  EXPECT_EQ(con.exitcode([&] { asklist(con.st, makefield("parts", LISTTYPE)); }), 1);
  EXPECT_EQ(con.err.str(), "Error - Syntax Error in list\nError - unexpected end of input\n");
  const std::string prompt = "Enter the list value for parts, use ; to terminate: ";
  EXPECT_EQ(con.out.str(), prompt + prompt);
}

TEST(Askdescription, LoneFullStopGivesTheEmptyList) {
  console con(".\n");
  auto v = askdescription(con.st, makefield("keywords", LISTTYPE));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->name, "keywords");
  EXPECT_EQ(v->type(), LISTTYPE);
  EXPECT_EQ(v->list(), nullptr);
}

TEST(Askfields, AttachesAtTheGivenPlace) {
  // As for the local fields of a retrieved case: appended to an existing chain.
  console con("\n7\n");
  poolptr<fieldval> chain = newsymbolval("first", "x");
  std::vector<fielddef> defs;
  defs.push_back(makefield("skipped", STRINGTYPE));
  defs.push_back(makefield("depth", NUMBERTYPE));
  askfields(con.st, defs, chainend(chain));
  ASSERT_NE(chain->next, nullptr);
  EXPECT_EQ(chain->next->name, "depth");
  EXPECT_EQ(chain->next->number(), 7.0f);
  EXPECT_EQ(chain->next->next, nullptr);
}

TEST(Enterusercase, EndOfInputMidDialogueEndsTheProgram) {
  console con("box\n");
  con.st.kb.casedef.push_back(makefield("item", STRINGTYPE));
  con.st.kb.casedef.push_back(makefield("size", NUMBERTYPE));
  // The prompt for size is printed before the read fails, so both prompts are in the output
  // although only item was answered.
  EXPECT_EQ(con.exitcode([&] { enterusercase(con.st); }), 1);
  EXPECT_EQ(con.err.str(), "Error - unexpected end of input\n");
  EXPECT_EQ(con.out.str(), "Enter the string value for item: Enter the number value for size: ");
}

}  // namespace
}  // namespace veltran
