#include "frontends/serve/casejson.h"

#include <sstream>

#include "engine/query.h"
#include "print/printer.h"

namespace veltran::serving {

using json = nlohmann::ordered_json;

namespace {

const char* typename_(short type) {
  switch (type) {
    case NUMBERTYPE:
      return "number";
    case STRINGTYPE:
      return "string";
    case LISTTYPE:
      return "list";
    // Every type without a case above is reported as an enumeration.
    default:
      return "enumeration";
  }
}

// The field's prompt as the console shows it before any answer (a symbol
// that names a field stays a name).
std::string prompttext(const fielddef& f) {
  std::istringstream in;
  std::ostringstream out, err;
  state scratch(in, out, err);
  std::ostringstream text;
  scratch.io.casestream = &text;
  printtext(scratch, f.prompt.get(), nullptr);
  // The blank lines and blanks around it belong to the console's layout.
  std::string prompt = text.str();
  const std::size_t first = prompt.find_first_not_of(" \t\n");
  if (first == std::string::npos) return "";
  return prompt.substr(first, prompt.find_last_not_of(" \t\n") - first + 1);
}

json fieldjson(const fielddef& f) {
  json field = json::object();
  field["name"] = f.name;
  field["type"] = typename_(f.type);
  field["weight"] = engine::floatjson(f.baseweight);
  field["symbols"] = f.symbols;
  if (f.prompt) field["prompt"] = prompttext(f);
  return field;
}

}  // namespace

json casejson(const caseinst& c) {
  // The printer only needs an output stream and the list expansion flag,
  // so a state of its own per call keeps concurrent printing apart.
  std::istringstream in;
  std::ostringstream out, err;
  state scratch(in, out, err);
  json j = engine::casejson(scratch, c);
  // The case's own fields, as the definition gives the others: what a
  // repair rule may ask for, with its type, symbols and prompt.
  if (!c.localdefs.empty()) {
    json local = json::array();
    for (const fielddef& f : c.localdefs) local.push_back(fieldjson(f));
    j["local"] = std::move(local);
  }
  return j;
}

json definitionjson(const knowledgebase& kb) {
  json fields = json::array();
  for (const fielddef& f : kb.casedef) fields.push_back(fieldjson(f));
  json index = json::array();
  for (const indexdef& d : kb.indexdefs) index.push_back(d.name);
  json abstractions = json::object();
  json ranges = json::object();
  for (const moddef& m : kb.moddefs) {
    if (m.type == SYMBOLTYPE)
      abstractions[m.absname] = m.symbols;
    else
      ranges[m.fieldname] = json::array({engine::floatjson(m.low), engine::floatjson(m.high)});
  }
  json j = json::object();
  j["fields"] = std::move(fields);
  j["index"] = std::move(index);
  j["abstractions"] = std::move(abstractions);
  j["ranges"] = std::move(ranges);
  return j;
}

}  // namespace veltran::serving
