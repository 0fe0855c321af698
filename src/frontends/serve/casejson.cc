#include "frontends/serve/casejson.h"

#include <sstream>

#include "engine/query.h"
#include "print/printer.h"

namespace veltran::serving {

using json = nlohmann::ordered_json;

json numberjson(float number) { return engine::floatjson(number); }

namespace {

json itemsjson(const listitem* item) {
  json items = json::array();
  // Nested lists are walked with an explicit stack: a list may nest as deep
  // as the reader allows.
  struct frame {
    const listitem* item;
    json* into;
  };
  std::vector<frame> stack{{item, &items}};
  while (!stack.empty()) {
    frame& top = stack.back();
    if (!top.item) {
      stack.pop_back();
      continue;
    }
    const listitem* at = top.item;
    json* into = top.into;
    top.item = at->next.get();
    switch (at->type) {
      case NUMBERTYPE:
        into->push_back(numberjson(at->number));
        break;
      case LISTTYPE:
        into->push_back(json::array());
        stack.push_back({at->list.get(), &into->back()});
        break;
      default:
        into->push_back(at->text.str());
    }
  }
  return items;
}

json valuejson(const fieldval& v) {
  switch (v.type) {
    case NUMBERTYPE:
      return numberjson(v.number);
    case LISTTYPE:
      return itemsjson(v.list.get());
    default:
      return v.text.str();
  }
}

json valuesjson(const fieldval* v) {
  json values = json::object();
  for (; v; v = v->next.get())
    if (!values.contains(v->name.str())) values[v->name.str()] = valuejson(*v);
  return values;
}

const char* typename_(short type) {
  switch (type) {
    case NUMBERTYPE:
      return "number";
    case STRINGTYPE:
      return "string";
    case LISTTYPE:
      return "list";
    default:
      return "enumeration";
  }
}

}  // namespace

std::string casetext(const caseinst& c) {
  // The printer only needs an output stream and the list expansion flag,
  // so a state of its own per call keeps concurrent printing apart.
  std::istringstream in;
  std::ostringstream out, err;
  state scratch(in, out, err);
  scratch.io.listexpansion = 0;
  printcase(scratch, &c);
  std::string text = out.str();
  if (text.rfind("\n\n", 0) == 0) text.erase(0, 2);
  return text;
}

json casejson(const caseinst& c) {
  json j = json::object();
  j["name"] = c.name;
  j["problem"] = valuesjson(c.problem.get());
  j["solution"] = valuesjson(c.solution.get());
  j["text"] = casetext(c);
  return j;
}

json definitionjson(const knowledgebase& kb) {
  json fields = json::array();
  for (const fielddef& f : kb.casedef) {
    json field = json::object();
    field["name"] = f.name;
    field["type"] = typename_(f.type);
    field["weight"] = numberjson(f.baseweight);
    field["symbols"] = f.symbols;
    fields.push_back(std::move(field));
  }
  json index = json::array();
  for (const indexdef& d : kb.indexdefs) index.push_back(d.name);
  json abstractions = json::object();
  json ranges = json::object();
  for (const moddef& m : kb.moddefs) {
    if (m.type == SYMBOLTYPE)
      abstractions[m.absname] = m.symbols;
    else
      ranges[m.fieldname] = json::array({numberjson(m.low), numberjson(m.high)});
  }
  json j = json::object();
  j["fields"] = std::move(fields);
  j["index"] = std::move(index);
  j["abstractions"] = std::move(abstractions);
  j["ranges"] = std::move(ranges);
  return j;
}

}  // namespace veltran::serving
