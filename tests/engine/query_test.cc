// JSON queries: every form of value, every error, a whole consultation with
// adaptation, local fields, printing and a reselect, and rankings held
// against the console's own entry and selection.
#include "engine/query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "adapt/adapt.h"
#include "dialogue/entry.h"
#include "engine/kbtext.h"
#include "retrieve/retrieve.h"
#include "retrieve/score.h"

namespace veltran {
namespace {

using engine::json;

// Sends JSON query lines through answerline against a small knowledge base of three cases and
// checks the answer objects, often down to their exact text. The fixture's tests share one loaded
// knowledge base but each has its own query state, so a query must leave weights and cases as it
// found them. One test also runs its problems through the console functions on a separate state
// and compares the choice and the scores. The last test checks the number format alone.
const char* const kbtext = R"(case definition is
  field kind type is (alpha, beta, gamma) weight is 2;
  field size type is number;
  field label type is string;
  field tags type is list;
  field colour type is (red, blue);
  field keywords type is list;
end;
index definition is
  index on kind;
  index on colour;
end;
modification definition is
  abstraction greek is (alpha, beta);
  field size similar range 0 to 100;
end;
preprocess rule definition is
  repair rule big is
    when size > 50
    then pr(['big' size]);
  end;
end;
repair rule definition is
  repair rule reject is
    when advice is 'bad'
    then pr(['rejecting' label]);
         change weight of size to 5;
         reselect;
  end;
end;
case instance c1 is
  kind = alpha;
  colour = red;
  size = 10;
  label = 'one';
  tags = [red 'x' 3];
  keywords = [pump noise];
solution is
  advice = 'bad';
end;
case instance c2 is
  kind = beta;
  colour = red;
  size = 60;
  tags = [blue [red]];
  keywords = [pump leak];
local field definition is
  field depth type is number;
  field grade type is (low, high);
solution is
  advice = 'good';
end;
case instance c3 is
  kind = alpha;
  colour = blue;
  size = 90;
solution is
  advice = 'deep';
end;
)";

class querytest : public ::testing::Test {
 protected:
  // Loaded on first use and never deleted, so references to it stay valid to the end of the
  // process.
  static testing::loadedkb& kb() {
    static testing::loadedkb* loaded = new testing::loadedkb(kbtext);
    return *loaded;
  }
  engine::querystate qs{kb().st.kb};

  // The line number is fixed at 7, which is why some expected messages begin with it. A blank line
  // gets no answer at all, and the string returned for it cannot be mistaken for one, since
  // answers are objects.
  json ask(const std::string& line) {
    std::optional<json> answer = engine::answerline(qs.st, line, 7);
    return answer ? *answer : json("blank");
  }
  // The case printer's line of a field in the answer's case text.
  static std::string textline(const json& answer, const std::string& field) {
    const std::string text = answer["case"]["text"].get<std::string>();
    // The leading tab keeps a field name from matching the end of a longer one. If the text were
    // only the size line, with the tab at 0 and the line break at 17, the 17 - 0 - 1 = 16
    // characters of "size = 12.00000;" would be returned.
    const std::size_t at = text.find("\t" + field + " = ");
    if (at == std::string::npos) return "(none)";
    return text.substr(at + 1, text.find('\n', at) - at - 1);
  }
};

// One problem value of the usercase, seen in the adapted case: the working
// case holds the usercase's problem values.
struct valuecase {
  const char* problem;  // the "problem" object
  const char* field;
  const char* line;  // the printer's line, or "(none)" for no value
};

TEST_F(querytest, EveryFormOfValueBuildsTheConsolesUsercase) {
  const valuecase cases[] = {
      {R"({"kind":"alpha","size":12})", "size", "size = 12.00000;"},
      {R"({"kind":"alpha","size":-0.5})", "size", "size = -0.50000;"},
      {R"({"kind":"alpha","label":" \t hello there"})", "label", "label = 'hello there';"},
      {R"({"kind":"alpha","label":""})", "label", "(none)"},
      {R"({"kind":"alpha","label":"   "})", "label", "(none)"},
      {R"({"kind":"alpha","colour":"blue"})", "colour", "colour = blue;"},
      {R"({"kind":"alpha","colour":""})", "colour", "(none)"},
      {R"({"kind":"alpha","tags":["red","two words",3,-1.5,["a",[]],"is",""]})", "tags",
       "tags = [ red 'two words' 3.00000 -1.50000 [ a [  ] ] is '' ];"},
      {R"({"kind":"alpha","tags":[]})", "tags", "tags = [  ];"},
      {R"({"kind":"alpha","tags":"[toner 'spare part' -2 [x]];"})", "tags",
       "tags = [ toner 'spare part' -2.00000 [ x ] ];"},
      {R"({"kind":"alpha","tags":"  [a];  \t"})", "tags", "tags = [ a ];"},
      {R"({"kind":"alpha","tags":";"})", "tags", "(none)"},
      {R"({"kind":"alpha","tags":""})", "tags", "(none)"},
      // A program's text is read to its end: a full stop inside it separates
      // words as a blank does (the console's answer would end there).
      {R"({"kind":"alpha","keywords":"The PUMP makes a noise, then stops. Ignored words"})",
       "keywords", "keywords = [ 'pump' 'makes' 'noise' 'then' 'stops' 'ignored' 'words' ];"},
      {R"({"kind":"alpha","keywords":"Version 2.5 fails."})", "keywords",
       "keywords = [ 'version' '2' '5' 'fails' ];"},
      {R"({"kind":"alpha","keywords":"...jam.\r\nTray"})", "keywords",
       "keywords = [ 'jam' 'tray' ];"},
      // An array is a description of its words, as a case's JSON gives them.
      {R"({"kind":"alpha","keywords":["pump","Noise","the","paper jam"]})", "keywords",
       "keywords = [ 'pump' 'noise' 'paper' 'jam' ];"},
      {R"({"kind":"alpha","keywords":[]})", "keywords", "keywords = [  ];"},
      {R"({"kind":"alpha","keywords":"rattle"})", "keywords", "keywords = [ 'rattle' ];"},
      {R"({"kind":"alpha","keywords":""})", "keywords", "keywords = [  ];"},
      {R"({"kind":"alpha"})", "keywords", "keywords = [  ];"},
  };
  for (const valuecase& c : cases) {
    const json answer =
        ask(std::string(R"({"adapt":true,"constraints":{"colour":"blue"},"problem":)") + c.problem +
            "}");
    ASSERT_FALSE(engine::iserror(answer)) << c.problem << ": " << answer.dump();
    EXPECT_EQ(textline(answer, c.field), c.line) << c.problem;
  }
}

TEST_F(querytest, TheUsercaseFollowsTheCaseDefinitionsOrder) {
  // Without the constraints this problem, alpha and red, would find c1. The error shows that they
  // are applied, as no stored case is gamma.
  const json answer = ask(
      R"({"problem":{"keywords":"pump","colour":"red","tags":[1],"label":"x","size":1,"kind":"alpha"},)"
      R"("constraints":{"kind":"gamma","colour":"blue"}})");
  EXPECT_EQ(answer["error"], "No cases matched all index constraints");
  // The keys are sent in exactly the reverse of the expected order. The one case that is alpha and
  // blue, c3, has no local fields to add.
  const json ok = ask(
      R"({"problem":{"keywords":"pump","colour":"blue","tags":[1],"label":"x","size":1,"kind":"alpha"}})");
  std::vector<std::string> order;
  for (const auto& [name, value] : ok["case"]["problem"].items()) order.push_back(name);
  EXPECT_EQ(order,
            (std::vector<std::string>{"kind", "size", "label", "tags", "colour", "keywords"}));
}

struct errorcase {
  const char* line;
  const char* message;  // the whole message of the error object
};

TEST_F(querytest, EveryFaultOfAQueryIsAnErrorObjectAndTheRunGoesOn) {
  const std::string long50(50, 'w');
  const std::string long51(51, 'w');
  const errorcase cases[] = {
      {R"({"id":1,"problem":{"kind":"alpha","nosuch":1}})", "Fieldname nosuch not defined"},
      {R"({"id":1,"problem":{"kind":"delta"}})",
       "Enumeration symbol delta not defined for field kind"},
      {R"({"id":1,"problem":{"kind":"greek"}})",
       "Enumeration symbol greek not defined for field kind"},
      {R"({"id":1,"problem":{"kind":7}})", "field kind takes a symbol as a string, not a number"},
      {R"({"id":1,"problem":{"kind":null}})", "field kind takes a symbol as a string, not null"},
      {R"({"id":1,"problem":{"kind":"alpha","size":"12"}})",
       "field size takes a number, not a string"},
      {R"({"id":1,"problem":{"kind":"alpha","size":true}})",
       "field size takes a number, not a boolean"},
      {R"({"id":1,"problem":{"kind":"alpha","size":1e39}})",
       "number 1e+39 of size is outside single precision's range"},
      {R"({"id":1,"problem":{"kind":"alpha","label":3}})",
       "field label takes a string, not a number"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":{"a":1}}})",
       "field tags takes a list (an array, or typed-list text as a string), not an object"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":[null]}})",
       "list item of tags is null; a list holds numbers, strings and lists"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":[true]}})",
       "list item of tags is a boolean; a list holds numbers, strings and lists"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":[1e39]}})",
       "number 1e+39 of tags is outside single precision's range"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":["it's"]}})",
       "string in the list of tags holds a single quote"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":"[a b]"}})",
       "list text of tags must end with ;"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":"[a b"}})", "list text of tags must end with ;"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":"[a]; x"}})",
       "list text of tags goes on after its ;"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":"[a]; [b];"}})",
       "list text of tags goes on after its ;"},
      {R"({"id":1,"problem":{"kind":"alpha","tags":"a;"}})",
       "list text of tags: Syntax Error in list"},
      {R"({"id":1,"problem":{"kind":"alpha","keywords":["pump",3]}})",
       "a word of keywords is a number; keywords takes text, or an array of words as strings"},
      {R"({"id":1,"problem":{"kind":"alpha","keywords":{"w":"pump"}}})",
       "field keywords takes a description (text, or an array of words), not an object"},
      // Misspelt keys and answers that no case could ask for are named.
      {R"({"id":1,"problem":{"kind":"alpha"},"tpo":1})",
       "unknown key tpo (a query takes \"id\", \"problem\", \"constraints\", \"top\", "
       "\"adapt\" and \"answers\")"},
      {R"({"id":1,"adpat":false,"problem":{"kind":"alpha"},"Top":2})",
       "unknown keys adpat, Top (a query takes \"id\", \"problem\", \"constraints\", \"top\", "
       "\"adapt\" and \"answers\")"},
      {R"({"id":1,"problme":{"kind":"alpha"}})",
       "unknown key problme (a query takes \"id\", \"problem\", \"constraints\", \"top\", "
       "\"adapt\" and \"answers\")"},
      {R"({"id":1,"problem":{"kind":"alpha"},"answers":{"depth":7,"nosuch":1}})",
       "unknown field nosuch in \"answers\" (they answer the local fields of the case "
       "retrieved, and no case defines it)"},
      {R"({"id":1,"problem":{"kind":"alpha"},"answers":{"kind":"alpha","Depth":1,"grade":"low"}})",
       "unknown fields kind, Depth in \"answers\" (they answer the local fields of the case "
       "retrieved, and no case defines them)"},
      {R"({"id":1,"problem":{"kind":"alpha","size":5},"constraints":{"size":"x"}})",
       "Field size is not indexed"},
      {R"({"id":1,"problem":{"kind":"alpha"},"constraints":{"kind":"delta"}})",
       "Enumeration symbol delta not defined for field kind"},
      {R"({"id":1,"problem":{"kind":"alpha"},"constraints":{"kind":3}})",
       "constraint on kind must be a symbol as a string, not a number"},
      {R"({"id":1,"problem":{"kind":"alpha"},"constraints":{}})", "No index constraint given"},
      {R"({"id":1,"problem":{"kind":"alpha"},"constraints":[]})",
       "\"constraints\" must be an object, not an array"},
      {R"({"id":1,"problem":{"kind":"gamma"}})", "No cases matched all index constraints"},
      {R"({"id":1,"problem":{"size":3}})",
       "No index constraint: the problem gives no value of an indexed field"},
      {R"({"id":1,"problem":{"kind":"alpha"},"top":0})",
       "\"top\" must be an integer of at least 1"},
      {R"({"id":1,"problem":{"kind":"alpha"},"top":1.5})",
       "\"top\" must be an integer of at least 1"},
      {R"({"id":1,"problem":{"kind":"alpha"},"top":-3})",
       "\"top\" must be an integer of at least 1"},
      {R"({"id":1,"problem":{"kind":"alpha"},"top":"5"})",
       "\"top\" must be an integer of at least 1"},
      {R"({"id":1,"problem":{"kind":"alpha"},"adapt":1})", "\"adapt\" must be true or false"},
      {R"({"id":1,"problem":{"kind":"alpha"},"answers":[]})",
       "\"answers\" must be an object, not an array"},
      {R"({"id":1,"problem":[]})", "\"problem\" must be an object, not an array"},
      {R"({"id":1})", "a query needs a \"problem\" object"},
  };
  for (const errorcase& c : cases) {
    const json answer = ask(c.line);
    EXPECT_EQ(answer.dump(), json({{"id", 1}, {"error", c.message}}).dump()) << c.line;
  }
  // Strings of 50 characters are taken, longer ones are not; list strings
  // keep to the typed list's limit of 49.
  const std::string head = R"({"problem":{"kind":"alpha",)";
  EXPECT_FALSE(engine::iserror(ask(head + "\"label\":\"" + long50 + "\"}}")));
  const json toolong = ask(head + "\"label\":\"" + long51 + "\"}}");
  EXPECT_EQ(toolong.dump(),
            R"({"id":null,"error":"string of label is longer than 50 characters"})");
  const json longitem = ask(head + "\"tags\":[\"a b" + std::string(47, 'w') + "\"]}}");
  EXPECT_EQ(longitem["error"], "string in the list of tags is too long");
  EXPECT_FALSE(engine::iserror(ask(head + "\"tags\":[\"a b" + std::string(46, 'w') + "\"]}}")));
  const json longsymbol = ask(head + "\"tags\":[\"" + long51 + "\"]}}");
  EXPECT_EQ(longsymbol["error"], "symbol of tags is too long");
  EXPECT_FALSE(engine::iserror(ask(head + "\"tags\":[\"" + long50 + "\"]}}")));
  // Lines that are no query object.
  EXPECT_EQ(ask("   \t"), json("blank"));
  const json broken = ask(R"({"id":1,"problem":)");
  EXPECT_EQ(broken["id"], nullptr);
  EXPECT_EQ(broken["error"].get<std::string>().rfind("line 7: ", 0), 0u) << broken.dump();
  EXPECT_EQ(ask("[1,2]").dump(),
            R"({"id":null,"error":"line 7: a query is a JSON object, not an array"})");
  EXPECT_EQ(ask(R"({"id":1,"problem":{"kind":"alpha","size":1e400}})")["error"],
            "line 7: number overflow parsing '1e400'");
  // Lists nest as deeply as the typed-list reader allows, and no deeper.
  const std::string deep = std::string(1000, '[') + std::string(1000, ']');
  EXPECT_FALSE(engine::iserror(ask(head + "\"tags\":" + deep + "}}")));
  EXPECT_FALSE(engine::iserror(ask(head + "\"tags\":\"" + deep + ";\"}}")));
  const std::string deeper = std::string(1001, '[') + std::string(1001, ']');
  EXPECT_EQ(ask(head + "\"tags\":" + deeper + "}}")["error"], "list of tags is nested too deeply");
  EXPECT_EQ(ask(head + "\"tags\":\"" + deeper + ";\"}}")["error"],
            "list text of tags: Syntax Error in list");
  // After all of that, a good query is answered as ever.
  EXPECT_FALSE(engine::iserror(ask(R"({"id":[1,"x"],"problem":{"kind":"alpha"}})")));
}

TEST_F(querytest, AWholeConsultationWithAReselectAndLocalFields) {
  // c1 is retrieved first: its advice is bad, so the rule prints, changes a
  // weight and reselects; c2 (beta, a partial match of alpha, and red) beats
  // c3 (alpha, blue) and asks for its two local fields.
  const json answer =
      ask(R"({"id":"q","problem":{"kind":"alpha","colour":"red","size":10,"label":"one"},)"
          R"("constraints":{"kind":"greek"},"top":2,"answers":{"depth":7}})");
  ASSERT_FALSE(engine::iserror(answer)) << answer.dump();
  EXPECT_EQ(answer["id"], "q");
  EXPECT_EQ(answer["candidates"], 3);
  EXPECT_EQ(answer["retrieved"], "c1");
  EXPECT_EQ(answer["reselected"], json::array({"c1"}));
  EXPECT_EQ(answer["asked"], json::array({"depth", "grade"}));
  EXPECT_EQ(answer["printed"], "\nrejecting one");
  ASSERT_EQ(answer["ranking"].size(), 2u);
  // c1: kind 2, size 1, label 1, colour 1 (keywords, empty, score 0).
  EXPECT_EQ(
      answer["ranking"][0].dump(),
      R"({"case":"c1","score":5.0,"fields":{"kind":2.0,"size":1.0,"label":1.0,"colour":1.0,"keywords":0.0}})");
  // c2: kind 0.75 × 2, size 1 × (1 - 50/100), colour 1, keywords 0.
  EXPECT_EQ(
      answer["ranking"][1].dump(),
      R"({"case":"c2","score":3.0,"fields":{"kind":1.5,"size":0.5,"colour":1.0,"keywords":0.0}})");
  const json& c = answer["case"];
  EXPECT_EQ(c["name"], "c2");
  EXPECT_EQ(
      c["problem"].dump(),
      R"({"kind":"alpha","size":10.0,"label":"one","colour":"red","keywords":[],"depth":7.0})");
  EXPECT_EQ(c["solution"].dump(), R"({"advice":"good"})");
  EXPECT_EQ(c["text"],
            "case instance c2 is\n\n\tkind = alpha;\n\tsize = 10.00000;\n\tlabel = 'one';\n"
            "\tcolour = red;\n\tkeywords = [  ];\n\tdepth = 7.00000;\n\nsolution is\n\n"
            "\tadvice = 'good';\n\nend;\n");
  // The weight the rule changed is back for the next query: c1 scores 5 again.
  const json again =
      ask(R"({"problem":{"kind":"alpha","colour":"red","size":10,"label":"one"},"adapt":false})");
  EXPECT_EQ(again["ranking"][0]["score"], 5.0);
  EXPECT_EQ(again["asked"], json::array());
  EXPECT_EQ(again["reselected"], json::array());
  EXPECT_EQ(again["case"]["name"], "c1");
  EXPECT_EQ(again["case"]["solution"].dump(), R"({"advice":"bad"})");  // not adapted
  EXPECT_EQ(again["printed"], "");
}

TEST_F(querytest, PrintingOfPreprocessingAndAFailedReselect) {
  // Only c1 is a candidate: the reselect fails and the repairs are
  // abandoned; the adapted case is what they left.
  const json answer = ask(
      R"({"problem":{"kind":"alpha","colour":"red","size":70,"label":"x"},"answers":{"grade":"low"}})");
  ASSERT_FALSE(engine::iserror(answer)) << answer.dump();
  // Both index fields narrow the choice: c1 and c3 are alpha, c1 and c2 are red, and only c1 is
  // both.
  EXPECT_EQ(answer["candidates"], 1);
  EXPECT_EQ(answer["printed"], "\nbig 70.00000\nrejecting x");
  // c1 is listed although no other case could take its place, so reselected records the rejection
  // and not a successful change.
  EXPECT_EQ(answer["reselected"], json::array({"c1"}));
  EXPECT_EQ(answer["retrieved"], "c1");
  EXPECT_EQ(answer["case"]["name"], "c1");
  EXPECT_EQ(answer["asked"], json::array());
  // A local answer that does not fit its field fails the query.
  const json bad =
      ask(R"({"problem":{"kind":"beta","colour":"red"},"answers":{"grade":"middle"}})");
  // beta and red select c2, which asks for grade. A bad answer to a question fails the whole
  // query, whereas the grade given in the query above was not needed and did no harm.
  EXPECT_EQ(bad["error"], "Enumeration symbol middle not defined for field grade");
}

// Console input for the same problem as a query: the kind choice, size,
// label, tags, colour choice and description.
struct samecase {
  const char* query;
  const char* input;
};

// Each problem gets a fresh console state, so nothing entered for one reaches the next. top is 9,
// above the three stored cases, so no candidate is missing from the ranking.
TEST_F(querytest, RankingsAgreeWithTheConsolesSelection) {
  const samecase cases[] = {
      {R"({"problem":{"kind":"alpha","size":10,"label":"one","tags":["red","x",3],"colour":"red","keywords":"pump noise"},"top":9})",
       "1\n10\none\n[red x 3];\n1\npump noise.\n"},
      {R"({"problem":{"kind":"beta","size":55,"tags":"[blue [red]];","colour":"red","keywords":"a leaking pump"},"top":9})",
       "2\n55\n\n[blue [red]];\n1\na leaking pump.\n"},
      {R"({"problem":{"kind":"alpha","size":95,"colour":"blue","keywords":"noise"},"top":9})",
       "1\n95\n\n;\n2\nnoise.\n"},
  };
  for (const samecase& c : cases) {
    const json answer = ask(c.query);
    ASSERT_FALSE(engine::iserror(answer)) << answer.dump();
    std::istringstream in(c.input);
    std::ostringstream out;
    std::ostringstream err;
    state console(kb().st.kb, in, out, err);
    enterusercase(console);
    preprocess(console);
    findcandidates(console, constraintsfromusercase(console));
    const caseinst* best = selectbestcase(console, *console.cs.usercase);
    ASSERT_NE(best, nullptr);
    EXPECT_EQ(answer["ranking"][0]["case"], best->name) << c.query;
    EXPECT_EQ(answer["candidates"], console.cs.candidates.size());
    float previous = 1e30f;
    for (const json& entry : answer["ranking"]) {
      const caseinst* stored = nullptr;
      for (const caseinst* k : console.cs.candidates)
        if (k->name == entry["case"]) stored = k;
      ASSERT_NE(stored, nullptr);
      const float score = casescore(console, *stored, *console.cs.usercase);
      // The same single-precision number, read back from its JSON text.
      EXPECT_EQ(json::parse(entry["score"].dump()).get<float>(), score) << c.query;
      EXPECT_LE(score, previous);
      previous = score;
    }
  }
}

TEST(FloatJson, ShortestTextThatReadsBackAsTheSameFloat) {
  for (const float f : {0.1f, 1.0f / 3.0f, 7.0666666f, 3.4028235e38f, 1e-45f, -2.5f, 0.0f, 1e10f}) {
    const std::string text = engine::floatjson(f).dump();
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
    // A float needs at most nine digits to read back; with a sign, a point and an exponent such as
    // e-38 that makes 1 + 9 + 1 + 4 = 15.
    EXPECT_LE(text.size(), 15u) << text;
  }
  // Written as a double, 0.1f would come out as 0.10000000149011612.
  EXPECT_EQ(engine::floatjson(0.1f).dump(), "0.1");
  EXPECT_EQ(engine::floatjson(2.0f / 3.0f).dump(), "0.6666667");
}

}  // namespace
}  // namespace veltran
