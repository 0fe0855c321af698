#include "engine/query.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/lookups.h"
#include "engine/consult.h"
#include "engine/jsonread.h"
#include "kb/chains.h"
#include "print/printer.h"
#include "values/valuetext.h"

namespace veltran::engine {

namespace {

// A query that cannot be answered; carries the message of its error object.
struct badquery {
  std::string message;
};

[[noreturn]] void bad(std::string message) { throw badquery{std::move(message)}; }

// Each phrase carries its article, so that it fits after "is" or "not" in a message. Integers and
// floating-point numbers both count as a number.
const char* jsontype(const json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "a boolean";
  if (v.is_number()) return "a number";
  if (v.is_string()) return "a string";
  if (v.is_array()) return "an array";
  return "an object";
}

// As the line reader gives an answer: without its leading blanks and tabs.
std::string answertext(const std::string& text) {
  // Blanks at the end stay, so "red " does not match a defined symbol red. A text of blanks alone
  // becomes empty, which jsonvalue and typedlist take as no value.
  const std::size_t first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

float singlenumber(const json& v, const std::string& field) {
  const double d = v.get<double>();
  // Written as a negation so that NaN, for which every comparison is false, is refused too. The
  // test must come before the cast, since converting a double beyond the float range is undefined:
  // 1e39 stops here because FLT_MAX is about 3.4e38.
  if (!(std::fabs(d) <= static_cast<double>(FLT_MAX)))
    bad("number " + v.dump() + " of " + field + " is outside single precision's range");
  return static_cast<float>(d);
}

bool isletter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Decides in jsonitem whether a JSON string becomes a symbol or a string item: "red_2" is a
// symbol, while "2red", "dark red" and the empty text are strings.
bool isnamelike(const std::string& text) {
  if (text.empty() || !isletter(text[0])) return false;
  for (const char c : text)
    if (!isletter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  return true;
}

// The message of a console reader, without its line ends and its "Error - ".
std::string readermessage(const std::string& text) {
  std::string m = text;
  while (!m.empty() && m.front() == '\n') m.erase(m.begin());
  // With the leading line ends gone, just the first line is kept: "\nError - no such word\nTry
  // again" comes out as "no such word".
  const std::size_t end = m.find('\n');
  if (end != std::string::npos) m.resize(end);
  if (m.rfind("Error - ", 0) == 0) m.erase(0, 8);
  return m;
}

std::unique_ptr<listitem> jsonlist(const json& items, const std::string& field, int depth);

// depth is the level of the list that holds v, counted from 1 for the outermost. Symbol or string
// is decided by the form of the text alone, and an empty string is kept as a string item, unlike
// an empty field value.
std::unique_ptr<listitem> jsonitem(const json& v, const std::string& field, int depth) {
  if (v.is_number()) return newnumberitem(singlenumber(v, field));
  if (v.is_array()) {
    // Tested before descending, so lists reach at most MAXNESTING levels with the outermost
    // counted, and the recursion is bounded whatever the query holds.
    if (depth >= MAXNESTING) bad("list of " + field + " is nested too deeply");
    return newlistitem(jsonlist(v, field, depth + 1));
  }
  if (!v.is_string())
    bad(std::string("list item of ") + field + " is " + jsontype(v) +
        "; a list holds numbers, strings and lists");
  const std::string& text = v.get_ref<const std::string&>();
  if (isnamelike(text)) {
    // A symbol may have exactly MAXNAME characters, whereas a string item must stay below that.
    if (text.size() > MAXNAME) bad("symbol of " + field + " is too long");
    return newsymbolitem(text);
  }
  if (text.size() >= MAXNAME) bad("string in the list of " + field + " is too long");
  if (text.find('\'') != std::string::npos)
    bad("string in the list of " + field + " holds a single quote");
  if (text.find('\n') != std::string::npos)
    bad("string in the list of " + field + " holds a line end");
  return newstringitem(text);
}

std::unique_ptr<listitem> jsonlist(const json& items, const std::string& field, int depth) {
  poolptr<listitem> list;
  // place is the link to fill next: first the head, then the next of the item just added. Items so
  // keep the order of the array without a walk to the end, and an empty array leaves the list
  // null.
  poolptr<listitem>* place = &list;
  for (const json& v : items) {
    *place = jsonitem(v, field, depth);
    place = &(*place)->next;
  }
  return list;
}

// Typed-list text, read by the console's rules for a list answer.
std::unique_ptr<fieldval> typedlist(const fielddef& def, const std::string& text) {
  if (answertext(text).empty()) return nullptr;
  textvalues input(text);
  std::unique_ptr<listitem> items;
  const listanswer answer = readlistvalue(input, items);
  if (input.endedinside()) bad("list text of " + def.name + " must end with ;");
  if (answer == listanswer::error)
    bad("list text of " + def.name + ": " + readermessage(input.message()));
  if (input.rest().find_first_not_of(" \t") != std::string_view::npos)
    bad("list text of " + def.name + " goes on after its ;");
  if (answer == listanswer::novalue) return nullptr;
  return newlistval(def.name, std::move(items));
}

// A description, read by the console's rules for one, but to the end of the
// text: a full stop inside it separates words as a blank does. An array is
// a description of its words (as the JSON of a case gives its keywords).
std::unique_ptr<fieldval> description(const json& v) {
  std::string text;
  if (v.is_string()) {
    text = v.get<std::string>();
  } else {
    for (const json& word : v) {
      if (!word.is_string())
        bad(std::string("a word of keywords is ") + jsontype(word) +
            "; keywords takes text, or an array of words as strings");
      text += word.get_ref<const std::string&>();
      text += ' ';
    }
  }
  textvalues input(text);
  return newlistval("keywords", readwords(input, fullstop::separates));
}

// The value of a field of that definition, or null for no value.
std::unique_ptr<fieldval> jsonvalue(const fielddef& def, const json& v) {
  const std::string& field = def.name;
  auto wrongtype = [&](const char* wanted) {
    bad("field " + field + " takes " + wanted + ", not " + jsontype(v));
  };
  switch (def.type) {
    case NUMBERTYPE:
      if (!v.is_number()) wrongtype("a number");
      return newnumberval(field, singlenumber(v, field));
    case STRINGTYPE: {
      if (!v.is_string()) wrongtype("a string");
      const std::string text = answertext(v.get<std::string>());
      if (text.empty()) return nullptr;
      if (text.size() > MAXNAME) bad("string of " + field + " is longer than 50 characters");
      if (text.find_first_of("\r\n") != std::string::npos)
        bad("string of " + field + " holds a line end");
      return newstringval(field, text);
    }
    case SYMBOLTYPE: {
      if (!v.is_string()) wrongtype("a symbol as a string");
      const std::string text = answertext(v.get<std::string>());
      if (text.empty()) return nullptr;
      if (std::find(def.symbols.begin(), def.symbols.end(), text) == def.symbols.end())
        bad("Enumeration symbol " + text + " not defined for field " + field);
      return newsymbolval(field, text);
    }
    default:
      if (field == "keywords") {
        if (!v.is_string() && !v.is_array())
          wrongtype("a description (text, or an array of words)");
        return description(v);
      }
      if (v.is_array()) return newlistval(field, jsonlist(v, field, 1));
      if (!v.is_string()) wrongtype("a list (an array, or typed-list text as a string)");
      return typedlist(def, v.get<std::string>());
  }
}

std::unique_ptr<caseinst> jsonusercase(state& st, const json& problem) {
  if (!problem.is_object())
    bad(std::string("\"problem\" must be an object, not ") + jsontype(problem));
  for (const auto& [name, value] : problem.items()) {
    if (!findfielddef(name, std::as_const(st.kb.casedef)))
      bad("Fieldname " + name + " not defined");
  }
  std::unique_ptr<caseinst> user = newcaseinst("usercase");
  poolptr<fieldval>* place = &user->problem;
  for (const fielddef& def : st.kb.casedef) {
    std::unique_ptr<fieldval> v;
    const auto found = problem.find(def.name);
    if (found != problem.end()) v = jsonvalue(def, *found);
    // The console's description prompt always gives a list.
    else if (def.type == LISTTYPE && def.name == "keywords")
      v = newlistval("keywords", nullptr);
    if (!v) continue;
    *place = std::move(v);
    place = &(*place)->next;
  }
  return user;
}

bool isindexed(const state& st, const std::string& name) {
  return std::any_of(st.kb.indexdefs.begin(), st.kb.indexdefs.end(),
                     [&](const indexdef& d) { return d.name == name; });
}

std::vector<indexconstraint> jsonconstraints(const state& st, const json& constraints) {
  if (!constraints.is_object())
    bad(std::string("\"constraints\" must be an object, not ") + jsontype(constraints));
  std::vector<indexconstraint> typed;
  for (const auto& [name, value] : constraints.items()) {
    if (!isindexed(st, name)) bad("Field " + name + " is not indexed");
    if (!value.is_string())
      bad("constraint on " + name + " must be a symbol as a string, not " + jsontype(value));
    const std::string symbol = answertext(value.get<std::string>());
    if (!isabstraction(st, symbol)) {
      const fielddef* def = findfielddef(name, st.kb.casedef);
      if (!def) bad("Fieldname " + name + " not defined");
      if (std::find(def->symbols.begin(), def->symbols.end(), symbol) == def->symbols.end())
        bad("Enumeration symbol " + symbol + " not defined for field " + name);
    }
    typed.push_back({name, symbol});
  }
  if (typed.empty()) bad("No index constraint given");
  return typed;
}

json listjson(const listitem* items);

// A value or a list item: both hold a type, a number, a text and a list.
template <typename Value>
json valuejson(const Value& v) {
  switch (v.type()) {
    case NUMBERTYPE:
      return floatjson(v.number());
    case STRINGTYPE:
    case SYMBOLTYPE:
      return v.text().str();
    case LISTTYPE:
      return listjson(v.list());
    default:
      return nullptr;
  }
}

// Nested lists recurse, bounded by the nesting the readers allow.
json listjson(const listitem* items) {
  // Made an array at once so that an empty list is written as [] and not as null.
  json list = json::array();
  for (const listitem* i = items; i; i = i->next.get()) list.push_back(valuejson(*i));
  return list;
}

json chainjson(const fieldval* chain) {
  json values = json::object();
  for (const fieldval* v = chain; v; v = v->next.get()) {
    // A chain may hold a name more than once and the first value counts: a = 1 followed by a = 2
    // gives {"a": 1}. Assigning without the test would keep the last.
    if (!values.contains(v->name.str())) values[v->name.str()] = valuejson(*v);
  }
  return values;
}

std::string casetext(state& st, const caseinst& c) {
  std::ostringstream text;
  // The whole console is kept and put back, so the stream and the list expansion set for this
  // printing do not carry over to later output.
  const console saved = st.io;
  st.io.casestream = &text;
  st.io.listexpansion = 0;
  printcase(st, &c);
  st.io = saved;
  std::string s = text.str();
  if (s.rfind("\n\n", 0) == 0) s.erase(0, 2);
  return s;
}

// Requires a consultation that ended without error, since the retrieved and the final case are
// dereferenced unchecked; answerquery tests result.error first.
json resultjson(state& st, const json& id, const consultresult& r) {
  json result = json::object();
  result["id"] = id;
  result["candidates"] = r.candidates;
  json ranking = json::array();
  for (const rankedcase& entry : r.ranking) {
    json fields = json::object();
    for (const fieldshare& share : entry.fields) fields[share.name.str()] = floatjson(share.score);
    ranking.push_back(
        json{{"case", entry.stored->name}, {"score", floatjson(entry.score)}, {"fields", fields}});
  }
  result["ranking"] = std::move(ranking);
  result["retrieved"] = r.retrieved->name;
  json reselected = json::array();
  for (const caseinst* c : r.reselected) reselected.push_back(c->name);
  result["reselected"] = std::move(reselected);
  result["asked"] = r.asked;
  result["case"] = casejson(st, *r.finalcase());
  result["printed"] = r.printed;
  return result;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A misspelt key would otherwise leave its default in force unnoticed.
void refuseunknownkeys(const json& query) {
  static constexpr std::string_view KEYS[] = {"id",  "problem", "constraints",
                                              "top", "adapt",   "answers"};
  std::vector<std::string> unknown;
  for (const auto& [key, value] : query.items()) {
    if (std::find(std::begin(KEYS), std::end(KEYS), key) == std::end(KEYS)) unknown.push_back(key);
  }
  if (unknown.empty()) return;
  bad((unknown.size() == 1 ? "unknown key " : "unknown keys ") + joined(unknown) +
      " (a query takes \"id\", \"problem\", \"constraints\", \"top\", \"adapt\" and "
      "\"answers\")");
}

// Answers are asked for only by the local fields of the case retrieved: an
// answer for a field that no case defines locally could never be taken.
void refuseunknownanswers(const state& st, const json& answers) {
  std::unordered_set<std::string> left;
  for (const auto& [key, value] : answers.items()) left.insert(key);
  for (const auto& c : st.kb.casebase) {
    if (left.empty()) return;
    for (const fielddef& d : c->localdefs) left.erase(d.name);
  }
  if (left.empty()) return;
  std::vector<std::string> unknown;
  for (const auto& [key, value] : answers.items())
    if (left.count(key)) unknown.push_back(key);
  bad((unknown.size() == 1 ? "unknown field " : "unknown fields ") + joined(unknown) +
      " in \"answers\" (they answer the local fields of the case retrieved, and no case defines " +
      (unknown.size() == 1 ? "it" : "them") + ")");
}

json errorjson(const json& id, const std::string& message) {
  return json{{"id", id}, {"error", message}};
}

}  // namespace

json floatjson(float number) {
  // JSON has no infinity or NaN, so these become null.
  if (!std::isfinite(number)) return nullptr;
  char buffer[64];
  // Without a precision, to_chars writes the fewest digits that read back as the same float. For
  // 0.1f that is "0.1", where widening the float directly would show 0.10000000149011612.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
  (void)ec;
  // The double nearest to the shortest decimal of the float; JSON writes it
  // back as that decimal.
  return std::strtod(std::string(buffer, end).c_str(), nullptr);
}

json casejson(state& st, const caseinst& c) {
  return json{{"name", c.name},
              {"problem", chainjson(c.problem.get())},
              {"solution", chainjson(c.solution.get())},
              {"text", casetext(st, c)}};
}

// Results never carry an "error" key, so its presence is enough to tell the two apart.
bool iserror(const json& answer) { return answer.is_object() && answer.contains("error"); }

json answerquery(state& st, const json& query) {
  const transientinterns scope;
  const json id = query.is_object() && query.contains("id") ? query["id"] : json(nullptr);
  try {
    if (!query.is_object()) bad("a query is a JSON object");
    refuseunknownkeys(query);
    if (!query.contains("problem")) bad("a query needs a \"problem\" object");
    consultoptions options;
    if (query.contains("top")) {
      const json& top = query["top"];
      // JSON integers from 0 up are read as unsigned ones.
      if (!top.is_number_unsigned() || top.get<std::uint64_t>() < 1)
        bad("\"top\" must be an integer of at least 1");
      options.top = static_cast<std::size_t>(top.get<std::uint64_t>());
    }
    if (query.contains("adapt")) {
      if (!query["adapt"].is_boolean()) bad("\"adapt\" must be true or false");
      options.adapt = query["adapt"].get<bool>();
    }
    const json* answers = nullptr;
    if (query.contains("answers")) {
      answers = &query["answers"];
      if (!answers->is_object())
        bad(std::string("\"answers\" must be an object, not ") + jsontype(*answers));
      refuseunknownanswers(st, *answers);
    }
    std::unique_ptr<caseinst> user = jsonusercase(st, query["problem"]);
    if (query.contains("constraints"))
      options.constraints = jsonconstraints(st, query["constraints"]);
    if (answers) {
      options.answer = [&](const fielddef& def, std::string& error) -> std::unique_ptr<fieldval> {
        const auto found = answers->find(def.name);
        if (found == answers->end()) return nullptr;
        try {
          return jsonvalue(def, *found);
        } catch (const badquery& b) {
          error = b.message;
          return nullptr;
        }
      };
    }
    const consultresult result = consult(st, std::move(user), options);
    if (!result.error.empty()) return errorjson(id, result.error);
    return resultjson(st, id, result);
  } catch (const badquery& b) {
    return errorjson(id, b.message);
  } catch (const std::bad_alloc&) {
    return errorjson(id, "out of memory answering the query");
  } catch (const std::exception& e) {
    return errorjson(id, std::string("the query could not be answered: ") + e.what());
  }
}

json answerquery(const knowledgebase& kb, const json& query) {
  querystate qs(kb);
  return answerquery(qs.st, query);
}

std::optional<json> answerline(state& st, std::string_view line, std::size_t lineno) {
  if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return std::nullopt;
  const std::string where = "line " + std::to_string(lineno) + ": ";
  json query;
  std::string why;
  if (!jsonread::parse(line, query, why)) return errorjson(nullptr, where + why);
  if (!query.is_object())
    return errorjson(nullptr, where + "a query is a JSON object, not " + jsontype(query));
  return answerquery(st, query);
}

}  // namespace veltran::engine
