#include "kb/chains.h"

#include <utility>
#include <vector>

namespace veltran {

fieldval* findfieldval(const std::string& name, fieldval* chain) {
  for (fieldval* v = chain; v; v = v->next.get())
    if (v->name == name) return v;
  return nullptr;
}

const fieldval* findfieldval(const std::string& name, const fieldval* chain) {
  for (const fieldval* v = chain; v; v = v->next.get())
    if (v->name == name) return v;
  return nullptr;
}

fieldval* prependvalue(const std::string& name, short type, poolptr<fieldval>& head) {
  auto v = std::make_unique<fieldval>();
  v->name = name;
  v->settype(type);
  v->next = std::move(head);
  head = std::move(v);
  return head.get();
}

// Unlinks the first value of that name; false when there is none.
static bool unlinkvalue(const std::string& name, poolptr<fieldval>& head) {
  // Walking the owning links instead of the nodes lets the head be removed like any other value.
  poolptr<fieldval>* link = &head;
  while (*link && (*link)->name != name) link = &(*link)->next;
  if (!*link) return false;
  // The node is taken out before its link is overwritten, so the rest of the chain survives:
  // removing b from a, b, c leaves a owning c, and only b is freed.
  poolptr<fieldval> gone = std::move(*link);
  *link = std::move(gone->next);
  return true;
}

void deletefield(state& st, const std::string& name, poolptr<fieldval>& head) {
  if (!unlinkvalue(name, head))
    fatal(st, format("Huh? - fieldname %s not found in deletefield()\n", name.c_str()));
}

void removefieldval(const std::string& name, poolptr<fieldval>& head) {
  unlinkvalue(name, head);
}

std::unique_ptr<listitem> copyitems(const listitem* item) {
  // Copied with an explicit stack: each pending entry pairs a source list with
  // the link that receives its copy.
  poolptr<listitem> result;
  std::vector<std::pair<const listitem*, poolptr<listitem>*>> pending;
  pending.emplace_back(item, &result);
  while (!pending.empty()) {
    auto [source, link] = pending.back();
    pending.pop_back();
    for (; source; source = source->next.get()) {
      auto copy = std::make_unique<listitem>();
      copy->setscalar(*source);
      *link = std::move(copy);
      if (source->list()) pending.emplace_back(source->list(), &(*link)->listlink());
      link = &(*link)->next;
    }
  }
  return result;
}

std::unique_ptr<fieldval> copylist(state& st, const fieldval* value) {
  if (!value) return nullptr;
  auto copy = std::make_unique<fieldval>();
  copy->name = value->name;
  switch (value->type()) {
    case STRINGTYPE:
    case SYMBOLTYPE:
    case NUMBERTYPE:
      copy->setscalar(*value);
      break;
    case LISTTYPE:
      copy->setlist(copyitems(value->list()));
      break;
    default:
      fatal(st, "\nHuh? - Unknown type doing copylist()\n");
  }
  return copy;
}

std::unique_ptr<fieldval> copyvalues(state& st, const fieldval* chain) {
  poolptr<fieldval> result;
  poolptr<fieldval>* link = &result;
  for (const fieldval* v = chain; v; v = v->next.get()) {
    *link = copylist(st, v);
    // Moving on to the new tail's link keeps the source order, which prepending would reverse.
    link = &(*link)->next;
  }
  return result;
}

std::unique_ptr<caseinst> copycase(state& st, const caseinst& source) {
  auto copy = newcaseinst(source.name);
  copy->problem = copyvalues(st, source.problem.get());
  copy->solution = copyvalues(st, source.solution.get());
  return copy;
}

// A sublist counts as one item, and a null list gives 0.
int listlength(const listitem* item) {
  int n = 0;
  for (; item; item = item->next.get()) ++n;
  return n;
}

}  // namespace veltran
