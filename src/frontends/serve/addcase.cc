#include "frontends/serve/addcase.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "load/load.h"
#include "print/printer.h"
#include "reader/lexer.h"
#include "reader/reader.h"

namespace veltran::serving {

using json = nlohmann::ordered_json;

namespace {

// A state for the reader's tokens alone; lexical faults end in its streams.
struct scratch {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st{in, out, err};
};

// Whether the case file language's tokens "case" "instance" NAME start at
// `at` of the text, NAME standing at `name`.
bool startsacase(std::string_view text, std::size_t at, const char* name) {
  scratch s;
  try {
    lexer lx(s.st, text.substr(at));
    if (lx.next().code != tok::CASE) return false;
    if (lx.next().code != tok::INSTANCE) return false;
    token t = lx.next();
    return t.code == tok::IDENT && t.text.data() == name;
  } catch (const exit_request&) {
    return false;
  }
}

// Where the first case of the text starts: 1 and `at` set when found, 0 at
// the end of the text without one, -1 when the text cannot be read to its
// end (it may be cut off in the middle of a token).
int firstcase(std::string_view text, std::size_t& at) {
  scratch s;
  const char* name = nullptr;
  try {
    lexer lx(s.st, text);
    int before = tok::END, last = tok::END;
    for (;;) {
      token t = lx.next();
      if (t.code == tok::END) return 0;
      if (before == tok::CASE && last == tok::INSTANCE && t.code == tok::IDENT) {
        name = t.text.data();
        break;
      }
      before = last;
      last = t.code;
    }
  } catch (const exit_request&) {
    return -1;
  }
  // The keyword "case" before the name (only blanks and comments lie
  // between the three tokens).
  std::size_t from = static_cast<std::size_t>(name - text.data());
  while (from > 0) {
    const std::size_t candidate = text.rfind("case", from - 1);
    if (candidate == std::string_view::npos) break;
    if (startsacase(text, candidate, name)) {
      at = candidate;
      return 1;
    }
    from = candidate;
  }
  return 0;
}

// "a string", "a number", ... for messages.
const char* kindof(short type) {
  switch (type) {
    case NUMBERTYPE:
      return "a number";
    case STRINGTYPE:
      return "a string";
    case LISTTYPE:
      return "a list (an array)";
    default:
      return "a symbol (a string)";
  }
}

// The first control character of the text other than a tab (C0, DEL, and
// C1 in UTF-8, which terminals also act on) as "U+XXXX", or "". Line ends
// too when `lineends` is false.
std::string controlcharacter(std::string_view text, bool lineends = false) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto ch = static_cast<unsigned char>(text[i]);
    unsigned code = 0x110000;
    if (ch < 0x20 || ch == 0x7f)
      code = ch;
    else if (ch == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
             static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      code = static_cast<unsigned char>(text[i + 1]);
    if (code == 0x110000 || code == '\t' || (lineends && (code == '\n' || code == '\r')))
      continue;
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", code);
    return name;
  }
  return "";
}

// Why the string cannot stand in the case file as it is, or "".
std::string stringfault(const std::string& text) {
  const std::string control = controlcharacter(text);
  if (!control.empty()) return "holds a control character (" + control + ")";
  if (text.size() > MAXNAME) return "is longer than 50 characters";
  if (text.find('\'') != std::string::npos) return "holds a single quote";
  if (text.find('\n') != std::string::npos || text.find('\r') != std::string::npos)
    return "holds a line end";
  return "";
}

bool numberof(const json& v, float& number) {
  if (!v.is_number()) return false;
  const double d = v.get<double>();
  if (!std::isfinite(d) || std::fabs(d) > FLT_MAX) return false;
  number = static_cast<float>(d);
  return true;
}

// The items of a JSON array: a number is a number item, a string a symbol
// item when it is a name of the language and else a string item, an array a
// nested list.
std::unique_ptr<listitem> itemsof(const json& array, const std::string& field, int depth,
                                  std::string& error) {
  if (depth > MAXNESTING) {
    error = "the list of " + field + " is nested too deeply";
    return nullptr;
  }
  poolptr<listitem> head;
  poolptr<listitem>* end = &head;
  for (const json& v : array) {
    std::unique_ptr<listitem> item;
    float number = 0;
    if (v.is_string()) {
      const std::string text = v.get<std::string>();
      if (isidentifier(text)) {
        item = newsymbolitem(text);
      } else {
        std::string why = stringfault(text);
        if (!why.empty()) {
          error = "a string in the list of " + field + " " + why;
          return nullptr;
        }
        item = newstringitem(text);
      }
    } else if (v.is_array()) {
      auto inner = itemsof(v, field, depth + 1, error);
      if (!error.empty()) return nullptr;
      item = newlistitem(std::move(inner));
    } else if (numberof(v, number)) {
      item = newnumberitem(number);
    } else {
      error = "an element of the list of " + field +
              " must be a number, a string or an array (a finite number within single precision)";
      return nullptr;
    }
    *end = std::move(item);
    end = &(*end)->next;
  }
  return head;
}

// The value of one field: `type` is the field's type in the case
// definition, or 0 for a field of the solution, whose value takes the type
// that the JSON value has.
std::unique_ptr<fieldval> valueof(const std::string& field, short type, const json& v,
                                  std::string& error) {
  float number = 0;
  if (type == 0) {
    if (v.is_string())
      type = isidentifier(v.get<std::string>()) ? SYMBOLTYPE : STRINGTYPE;
    else if (v.is_array())
      type = LISTTYPE;
    else if (v.is_number())
      type = NUMBERTYPE;
    else {
      error = "the value of " + field + " must be a number, a string or an array";
      return nullptr;
    }
  }
  switch (type) {
    case NUMBERTYPE:
      if (numberof(v, number)) return newnumberval(field, number);
      break;
    case LISTTYPE:
      if (v.is_array()) {
        auto items = itemsof(v, field, 1, error);
        if (!error.empty()) return nullptr;
        return newlistval(field, std::move(items));
      }
      break;
    case STRINGTYPE:
      if (v.is_string()) {
        const std::string text = v.get<std::string>();
        std::string why = stringfault(text);
        if (!why.empty()) {
          error = "the string of " + field + " " + why;
          return nullptr;
        }
        return newstringval(field, text);
      }
      break;
    default:
      if (v.is_string()) return newsymbolval(field, v.get<std::string>());
  }
  error = "the value of " + field + " must be " + kindof(type) +
          (type == NUMBERTYPE ? " (finite, within single precision)" : "");
  return nullptr;
}

const fielddef* definition(const knowledgebase& kb, const std::string& name) {
  for (const fielddef& f : kb.casedef)
    if (f.name == name) return &f;
  return nullptr;
}

// The case of the JSON form, in case-file syntax, named `name`.
bool textofjson(const knowledgebase& kb, const json& c, const std::string& name, std::string& text,
                std::string& error) {
  if (!c.is_object()) {
    error = "\"case\" must be an object with \"problem\" and \"solution\"";
    return false;
  }
  for (const auto& [key, value] : c.items())
    if (key != "problem" && key != "solution") {
      error = "unknown key " + key + " in \"case\" (it takes \"problem\" and \"solution\")";
      return false;
    }
  auto made = newcaseinst(name);
  for (const char* part : {"problem", "solution"}) {
    const bool problem = part[0] == 'p';
    if (!c.contains(part)) {
      error =
          std::string("\"case\" needs \"") + part + "\": a case has problem and solution values";
      return false;
    }
    const json& values = c.at(part);
    if (!values.is_object() || values.empty()) {
      error = std::string("\"") + part + "\" must be an object of one or more field values";
      return false;
    }
    poolptr<fieldval>* end = problem ? &made->problem : &made->solution;
    for (const auto& [field, value] : values.items()) {
      short type = 0;
      if (problem) {
        const fielddef* def = definition(kb, field);
        if (!def) {
          error =
              "unknown field " + field + " (the problem takes the fields of the case definition)";
          return false;
        }
        type = def->type;
      } else if (definition(kb, field)) {
        error = "the field " + field + " of the case definition belongs in the problem";
        return false;
      } else if (!isidentifier(field)) {
        error = "the field name " + field + " is not a name the case file can hold";
        return false;
      }
      auto v = valueof(field, type, value, error);
      if (!v) return false;
      *end = std::move(v);
      end = &(*end)->next;
    }
  }
  std::ostringstream out;
  scratch s;
  s.st.io.casestream = &out;
  s.st.io.listexpansion = 0;
  printcase(s.st, made.get());
  text = out.str();
  return true;
}

// The message of a fault the reader or a check reported, for the client:
// a reading error's line is counted in the case text.
std::string faultmessage(const std::string& reported, long headerlines) {
  const std::string prefix = "Error reading case file - ";
  std::string message = reported;
  if (message.rfind(prefix, 0) == 0) {
    const std::size_t eol = message.find('\n');
    std::string what = message.substr(prefix.size(), eol - prefix.size());
    long line = 0;
    if (eol != std::string::npos && message.compare(eol + 1, 8, "Line no ") == 0)
      line = std::strtol(message.c_str() + eol + 9, nullptr, 10) - headerlines;
    return line > 0 ? what + " at line " + std::to_string(line) + " of the case text" : what;
  }
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  for (char& ch : message)
    if (ch == '\n') ch = ' ';
  return message;
}

}  // namespace

std::string caseheader(const std::string& filename) {
  std::ifstream file(filename, std::ios::binary);
  if (!file) return "";
  std::string text;
  std::size_t want = 1u << 16;
  for (;;) {
    const std::size_t had = text.size();
    text.resize(want);
    file.read(text.data() + had, static_cast<std::streamsize>(want - had));
    text.resize(had + static_cast<std::size_t>(file.gcount()));
    const bool whole = !file;
    std::size_t at = 0;
    const int found = firstcase(text, at);
    if (found == 1) return text.substr(0, at);
    if (whole) return "";
    want *= 2;
  }
}

std::unique_ptr<newcase> readnewcase(const knowledgebase& kb, const std::string& header,
                                     const json& body, std::string& error) {
  if (!body.is_object()) {
    error = "the body must be a JSON object with \"name\" and \"text\" or \"case\"";
    return nullptr;
  }
  for (const auto& [key, value] : body.items())
    if (key != "name" && key != "text" && key != "case") {
      error = "unknown key " + key + " (an addition takes \"name\" and \"text\" or \"case\")";
      return nullptr;
    }
  if (!body.contains("name") || !body["name"].is_string()) {
    error = "\"name\" must be a string: the name of the new case";
    return nullptr;
  }
  if (body.contains("text") == body.contains("case")) {
    error = "an addition takes either \"text\" (the case in the case-file language) or \"case\"";
    return nullptr;
  }
  if (header.empty()) {
    error = "the case file cannot be read again to check the case";
    return nullptr;
  }
  auto made = std::make_unique<newcase>();
  made->name = body["name"].get<std::string>();
  // Control characters are refused before anything else looks at the
  // texts: written to the file, they would reach a terminal that shows the
  // case.
  if (const std::string control = controlcharacter(made->name); !control.empty()) {
    error = "\"name\" holds a control character (" + control + ")";
    return nullptr;
  }
  std::string text;
  if (body.contains("text")) {
    if (!body["text"].is_string()) {
      error = "\"text\" must be a string: the case in the case-file language";
      return nullptr;
    }
    text = body["text"].get<std::string>();
    if (const std::string control = controlcharacter(text, true); !control.empty()) {
      error = "\"text\" holds a control character (" + control +
              "); it takes tabs and line ends only";
      return nullptr;
    }
    // Only a case: nothing of the definitions may come before it.
    scratch s;
    bool iscase = false;
    try {
      lexer lx(s.st, text);
      iscase = lx.next().code == tok::CASE && lx.next().code == tok::INSTANCE;
    } catch (const exit_request&) {
    }
    if (!iscase) {
      error = "\"text\" must begin with case instance";
      return nullptr;
    }
  } else {
    const std::string& asked = made->name;
    if (!textofjson(kb, body["case"], isidentifier(asked) ? asked : "newcase", text, error))
      return nullptr;
  }

  long headerlines = 1;
  for (char ch : header)
    if (ch == '\n') ++headerlines;
  const std::string whole = header + "\n" + text + "\n";
  try {
    startup(made->st, whole);
  } catch (const exit_request&) {
    error = faultmessage(made->err.str(), headerlines);
    return nullptr;
  }
  if (made->st.kb.casebase.size() != 1) {
    error = "\"text\" must hold one case";
    return nullptr;
  }
  const caseinst& c = made->c();
  if (!c.localdefs.empty() || !c.localrules.empty()) {
    error = "a case added here has no local fields or local rules";
    return nullptr;
  }
  return made;
}

refusal refusalof(addresult result, const std::string& message) {
  std::string text = message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  for (char& ch : text)
    if (ch == '\n') ch = ' ';
  switch (result) {
    case addresult::nametaken:
      return {409, text};
    case addresult::badname:
    case addresult::unsafe:
    case addresult::noindexvalue:
      return {400, text};
    case addresult::nostorage:
      return {507, text};
    default:  // notstored; keptforrun is not given to a service
      return {500, text};
  }
}

bool storenewcase(state& st, const newcase& made, refusal& why) {
  appendoptions service;
  service.keepunstored = false;
  std::string message;
  const addresult result = appendcase(st, made.c(), made.name, message, service);
  if (result == addresult::added) return true;
  why = refusalof(result, message);
  return false;
}

}  // namespace veltran::serving
