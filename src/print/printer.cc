#include "print/printer.h"

#include <cstdio>
#include <ostream>
#include <vector>

namespace veltran {

std::string numbertext(float number) { return format("%.5f", static_cast<double>(number)); }

namespace {

// Writes values and lists for one top-level call. `expanding` holds the
// values whose lists are being written through list expansion: a symbol that
// leads back to one of them is written as the symbol itself, so a list that
// names its own field cannot make the expansion endless.
struct printer {
  state& st;
  const caseinst* c;
  std::vector<const fieldval*> expanding;

  std::ostream& out() { return *st.io.casestream; }

  void value(const fieldval& v, bool quoted) {
    switch (v.type()) {
      case STRINGTYPE:
        if (quoted)
          out() << '\'' << v.text() << '\'';
        else
          out() << v.text();
        break;
      case NUMBERTYPE:
        out() << numbertext(v.number());
        break;
      case SYMBOLTYPE:
        out() << v.text();
        break;
      case LISTTYPE:
        expanding.push_back(&v);
        list(v.list());
        expanding.pop_back();
        break;
      default:
        out() << "NONSENSE";
    }
  }

  void list(const listitem* item) {
    const bool on = st.io.listexpansion != 0;
    out() << (on ? "\n" : "[ ");
    items(item);
    if (!on) out() << " ]";
  }

  void items(const listitem* item) {
    for (; item; item = item->next.get()) {
      const bool on = st.io.listexpansion != 0;
      switch (item->type()) {
        case STRINGTYPE:
          if (on)
            out() << item->text();
          else
            out() << '\'' << item->text() << '\'';
          break;
        case SYMBOLTYPE:
          if (on)
            symbol(item->text());
          else
            out() << item->text();
          break;
        case NUMBERTYPE:
          out() << numbertext(item->number());
          break;
        case LISTTYPE:
          list(item->list());
          break;
        default:
          out() << "NONSENSE";
      }
      if (item->next) out() << ' ';
    }
  }

  // List expansion: a symbol that names a field of the case is replaced by
  // the field's value, problem values first.
  void symbol(const std::string& name) {
    const fieldval* found = nullptr;
    if (c) {
      for (const fieldval* v = c->problem.get(); v && !found; v = v->next.get())
        if (v->name == name) found = v;
      for (const fieldval* v = c->solution.get(); v && !found; v = v->next.get())
        if (v->name == name) found = v;
    }
    for (const fieldval* busy : expanding)
      if (busy == found) found = nullptr;
    if (found)
      value(*found, false);
    else
      out() << name;
  }
};

}  // namespace

void printcase(state& st, const caseinst* c) {
  std::ostream& out = *st.io.casestream;
  if (!c) {
    out << "No cases!\n";
    return;
  }
  out << "\n\ncase instance " << c->name << " is\n\n";
  for (const fieldval* v = c->problem.get(); v; v = v->next.get()) {
    out << '\t' << v->name << " = ";
    printvalue(st, *v, c);
    out << ";\n";
  }
  out << "\nsolution is\n\n";
  for (const fieldval* v = c->solution.get(); v; v = v->next.get()) {
    out << '\t' << v->name << " = ";
    printvalue(st, *v, c);
    out << ";\n";
  }
  out << "\nend;\n";
}

void printvalue(state& st, const fieldval& value, const caseinst* c) {
  printer p{st, c, {}};
  p.value(value, true);
}

void printexpandedvalue(state& st, const fieldval& value, const caseinst* c) {
  printer p{st, c, {}};
  p.value(value, false);
}

void printlist(state& st, const listitem* item, const caseinst* c) {
  printer p{st, c, {}};
  p.list(item);
}

void printlistitems(state& st, const listitem* item, const caseinst* c) {
  printer p{st, c, {}};
  p.items(item);
}

void printtext(state& st, const listitem* item, const caseinst* c) {
  const short saved = st.io.listexpansion;
  st.io.listexpansion = 1;
  printlist(st, item, c);
  st.io.listexpansion = saved;
}

}  // namespace veltran
