#include "adapt/actions.h"

#include <utility>

#include "adapt/conditions.h"
#include "adapt/expr.h"
#include "check/lookups.h"
#include "kb/chains.h"
#include "print/printer.h"

namespace veltran {

int isdefinedfield(const state& st, const std::string& name) {
  if (findfielddef(name, st.kb.casedef)) return 1;
  if (st.cs.retrievedcase && findfielddef(name, st.cs.retrievedcase->localdefs)) return 1;
  return 0;
}

// The value that a field action of type `type` writes into: an existing one
// where the field's kind allows it, else a new one at the head of its chain.
static fieldval* targetvalue(state& st, const std::string& field, short type) {
  caseinst& w = *st.cs.workingcase;
  if (isdefinedfield(st, field)) {
    if (fieldval* v = findfieldval(field, w.problem.get())) return v;
    return prependvalue(field, type, w.problem);
  }
  removefieldval(field, w.problem);
  fieldval* v = findfieldval(field, w.solution.get());
  if (v && v->type() != type) {
    removefieldval(field, w.solution);
    v = nullptr;
  }
  return v ? v : prependvalue(field, type, w.solution);
}

// A reused value of a defined field may hold another type (a local field of
// the retrieved case changed by a global rule); each change below sets the
// new type with the new content and keeps nothing of the old value.

void changestring(state& st, const std::string& field, const std::string& text) {
  fieldval* v = targetvalue(st, field, STRINGTYPE);
  v->setstring(text);
}

void changesymbol(state& st, const std::string& field, const std::string& symbol) {
  fieldval* v = targetvalue(st, field, SYMBOLTYPE);
  v->setsymbol(symbol);
}

void changelist(state& st, const std::string& field, const listitem* list) {
  fieldval* v = targetvalue(st, field, LISTTYPE);
  v->setlist(copyitems(list));
}

// The target is found or made before the expression is looked at, so an
// expression that names the target sees the value made for it.
void evaluatefield(state& st, const std::string& field, const exprnode* expr) {
  fieldval* v = targetvalue(st, field, NUMBERTYPE);
  caseinst& w = *st.cs.workingcase;
  if (canevaluate(st, expr, w)) {
    const float number = static_cast<float>(evalexpr(st, expr, w));
    v->setnumber(number);
  } else {
    removefieldval(field, w.solution);
  }
}

void deletelistitem(state& st, const listitem* item, poolptr<listitem>& head) {
  poolptr<listitem>* link = &head;
  while (*link && link->get() != item) link = &(*link)->next;
  if (!*link) fatal(st, "Huh? - item not found in deletelistitem()\n");
  poolptr<listitem> gone = std::move(*link);
  *link = std::move(gone->next);
}

void extractsymbol(state& st, const std::string& field, const std::string& absname,
                   const std::string& listfield) {
  caseinst& w = *st.cs.workingcase;
  fieldval* l = findfieldval(listfield, w.problem.get());
  if (!l) l = findfieldval(listfield, w.solution.get());
  if (!l) fatal(st, format("Error - list field %s not found doing extract\n", listfield.c_str()));
  if (l->type() != LISTTYPE)
    fatal(st, format("Error - %s should be list type doing extract\n", listfield.c_str()));

  const listitem* found = nullptr;
  for (const listitem* i = l->list(); i; i = i->next.get()) {
    if (i->type() == SYMBOLTYPE && inabstraction(st, absname, i->text())) {
      found = i;
      break;
    }
  }
  if (!found) return;
  const std::string symbol = found->text();
  if (findfielddef(field, st.kb.casedef)) checksymbol(st, field, symbol, &w);

  // The item leaves the list before the symbol is stored: when the target is
  // the list field itself, storing the symbol replaces (and frees) the list,
  // and the target ends up holding the symbol alone.
  deletelistitem(st, found, l->listlink());
  changesymbol(st, field, symbol);
}

void changefield(state& st, const std::string& field, float weight) {
  const fielddef* def = findfielddef(field, std::as_const(st.kb.casedef));
  if (!def) fatal(st, format("Huh? - field %s not defined in changefield()\n\n", field.c_str()));
  std::vector<float>& weights = st.cs.weights;
  if (weights.empty()) {
    weights.reserve(st.kb.casedef.size());
    for (const fielddef& d : st.kb.casedef) weights.push_back(d.weight);
  }
  weights[static_cast<std::size_t>(def - st.kb.casedef.data())] = weight;
  say(st, format("Changed weight of %s to %.2f\n", field.c_str(), static_cast<double>(weight)));
}

// change hd(...)/tl(...) to ..., evaluate hd(...)/tl(...) to ...
static void changelistelement(state& st, const replist& action) {
  short type = 0;
  const valueslot slot = resolveaccess(st, action.access.get(), type);
  if (!slot) {
    say(st, "\npointer is NULL\n");
    return;
  }
  if (type != action.type) fatal(st, "\nError - type mismatch changing list element\n");
  switch (type) {
    case STRINGTYPE:
    case SYMBOLTYPE:
      slot.element->settext(type, action.text);
      break;
    case LISTTYPE:
      *slot.list = copyitems(action.list.get());
      break;
    case NUMBERTYPE: {
      const caseinst& w = *st.cs.workingcase;
      if (canevaluate(st, action.expr.get(), w))
        slot.element->setnumber(static_cast<float>(evalexpr(st, action.expr.get(), w)));
      break;
    }
    default:
      break;
  }
}

void doactions(state& st, const std::vector<replist>& actions) {
  for (const replist& a : actions) {
    if (a.onlist == 1) {
      changelistelement(st, a);
    } else if (a.repair == 1) {
      st.cs.repairflag = 1;
      return;
    } else if (a.reselect == 1) {
      st.cs.reselectflag = 1;
      return;
    } else if (a.pr == 1) {
      st.io.casestream = st.io.printed ? st.io.printed : st.io.out;
      printtext(st, a.list.get(), st.cs.workingcase);
    } else if (a.undef == 1) {
      removefieldval(a.fieldname, st.cs.workingcase->solution);
    } else if (a.extract == 1) {
      extractsymbol(st, a.fieldname, a.absname, a.text);
    } else if (a.chweight == 1) {
      changefield(st, a.fieldname, a.weight);
    } else {
      switch (a.type) {
        case STRINGTYPE:
          changestring(st, a.fieldname, a.text);
          break;
        case SYMBOLTYPE:
          changesymbol(st, a.fieldname, a.text);
          break;
        case NUMBERTYPE:
          evaluatefield(st, a.fieldname, a.expr.get());
          break;
        case LISTTYPE:
          changelist(st, a.fieldname, a.list.get());
          break;
        default:
          fatal(st, "Huh? - Unknown replist type\n");
      }
    }
  }
}

}  // namespace veltran
