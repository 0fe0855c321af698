#include "kb/records.h"

#include <utility>
#include <vector>

namespace veltran {

namespace {

// Frees a tree of list items through `list` (the first child) and `next`
// (the following sibling) in constant room: an item with a nested list is
// turned so that the list's first item stands above it (its nested list
// takes the first item's followers, and it follows the first item), which
// shortens the chain of nested lists; an item without one is freed. Neither
// the tree's length nor its depth deepens the call stack, and nothing is
// allocated, so freeing works when memory has run out.
void freeitems(listitem* root) noexcept {
  while (root != nullptr) {
    if (root->list) {
      listitem* first = root->list.release();
      root->list.reset(first->next.release());
      first->next.reset(root);
      root = first;
    } else {
      listitem* following = root->next.release();
      delete root;  // unlinked: its own destructor has nothing to do
      root = following;
    }
  }
}

}  // namespace

listitem::~listitem() {
  if (!list && !next) return;
  freeitems(list.release());
  freeitems(next.release());
}

fieldval::~fieldval() {
  fieldval* rest = next.release();
  while (rest) {
    fieldval* following = rest->next.release();
    delete rest;
    rest = following;
  }
}

std::unique_ptr<caseinst> newcaseinst(const std::string& name) {
  auto c = std::make_unique<caseinst>();
  c->name = name;
  return c;
}

static std::unique_ptr<fieldval> newval(const std::string& field, short type) {
  auto v = std::make_unique<fieldval>();
  v->name = field;
  v->type = type;
  return v;
}

std::unique_ptr<fieldval> newstringval(const std::string& field, const std::string& text) {
  auto v = newval(field, STRINGTYPE);
  v->text = text;
  return v;
}

std::unique_ptr<fieldval> newnumberval(const std::string& field, float number) {
  auto v = newval(field, NUMBERTYPE);
  v->number = number;
  return v;
}

std::unique_ptr<fieldval> newsymbolval(const std::string& field, const std::string& text) {
  auto v = newval(field, SYMBOLTYPE);
  v->text = text;
  return v;
}

std::unique_ptr<fieldval> newlistval(const std::string& field, std::unique_ptr<listitem> list) {
  auto v = newval(field, LISTTYPE);
  v->list = std::move(list);
  return v;
}

static std::unique_ptr<listitem> newitem(short type) {
  auto i = std::make_unique<listitem>();
  i->type = type;
  return i;
}

std::unique_ptr<listitem> newstringitem(const std::string& text) {
  auto i = newitem(STRINGTYPE);
  i->text = text;
  return i;
}

std::unique_ptr<listitem> newnumberitem(float number) {
  auto i = newitem(NUMBERTYPE);
  i->number = number;
  return i;
}

std::unique_ptr<listitem> newsymbolitem(const std::string& text) {
  auto i = newitem(SYMBOLTYPE);
  i->text = text;
  return i;
}

std::unique_ptr<listitem> newlistitem(std::unique_ptr<listitem> list) {
  auto i = newitem(LISTTYPE);
  i->list = std::move(list);
  return i;
}

void makepermanent(listitem* items) {
  std::vector<listitem*> pending;
  if (items) pending.push_back(items);
  while (!pending.empty()) {
    listitem* item = pending.back();
    pending.pop_back();
    item->text.makepermanent();
    if (item->next) pending.push_back(item->next.get());
    if (item->list) pending.push_back(item->list.get());
  }
}

void makepermanent(fieldval* chain) {
  for (fieldval* v = chain; v; v = v->next.get()) {
    v->name.makepermanent();
    v->text.makepermanent();
    makepermanent(v->list.get());
  }
}

void makepermanent(caseinst& c) {
  makepermanent(c.problem.get());
  makepermanent(c.solution.get());
  for (fielddef& d : c.localdefs) makepermanent(d.prompt.get());
}

}  // namespace veltran
