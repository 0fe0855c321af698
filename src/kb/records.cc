#include "kb/records.h"

#include <new>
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
    if (root->list() != nullptr) {
      listitem* first = root->listlink().release();
      root->listlink().reset(first->next.release());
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

void payload::dropcontent() noexcept {
  if (type_ == LISTTYPE) {
    freeitems(list_.release());
    list_.~poolptr();
  }
  text_ = 0;
}

void payload::settype(short type) noexcept {
  dropcontent();
  type_ = type;
  if (type == LISTTYPE) new (&list_) poolptr<listitem>();
}

void payload::settext(short type, interned text) noexcept {
  dropcontent();
  type_ = type;
  text_ = text.id();
}

void payload::setnumber(float number) noexcept {
  dropcontent();
  type_ = NUMBERTYPE;
  number_ = number;
}

void payload::setlist(poolptr<listitem> list) noexcept {
  if (type_ == LISTTYPE) {
    list_ = std::move(list);
    return;
  }
  dropcontent();
  type_ = LISTTYPE;
  new (&list_) poolptr<listitem>(std::move(list));
}

void payload::setscalar(const payload& other) noexcept {
  if (other.type_ == LISTTYPE) {
    settype(LISTTYPE);
    return;
  }
  dropcontent();
  type_ = other.type_;
  text_ = other.text_;  // the text's number or the number's bits
}

void payload::maketextpermanent() {
  if (type_ != STRINGTYPE && type_ != SYMBOLTYPE) return;
  interned t = interned::ofnumber(text_);
  t.makepermanent();
  text_ = t.id();
}

listitem::~listitem() {
  if (list() == nullptr && !next) return;
  freeitems(takelist().release());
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
  v->settype(type);
  return v;
}

std::unique_ptr<fieldval> newstringval(const std::string& field, const std::string& text) {
  auto v = newval(field, STRINGTYPE);
  v->setstring(text);
  return v;
}

std::unique_ptr<fieldval> newnumberval(const std::string& field, float number) {
  auto v = newval(field, NUMBERTYPE);
  v->setnumber(number);
  return v;
}

std::unique_ptr<fieldval> newsymbolval(const std::string& field, const std::string& text) {
  auto v = newval(field, SYMBOLTYPE);
  v->setsymbol(text);
  return v;
}

std::unique_ptr<fieldval> newlistval(const std::string& field, std::unique_ptr<listitem> list) {
  auto v = newval(field, LISTTYPE);
  v->setlist(std::move(list));
  return v;
}

static std::unique_ptr<listitem> newitem(short type) {
  auto i = std::make_unique<listitem>();
  i->settype(type);
  return i;
}

std::unique_ptr<listitem> newstringitem(const std::string& text) {
  auto i = newitem(STRINGTYPE);
  i->setstring(text);
  return i;
}

std::unique_ptr<listitem> newnumberitem(float number) {
  auto i = newitem(NUMBERTYPE);
  i->setnumber(number);
  return i;
}

std::unique_ptr<listitem> newsymbolitem(const std::string& text) {
  auto i = newitem(SYMBOLTYPE);
  i->setsymbol(text);
  return i;
}

std::unique_ptr<listitem> newlistitem(std::unique_ptr<listitem> list) {
  auto i = newitem(LISTTYPE);
  i->setlist(std::move(list));
  return i;
}

void makepermanent(listitem* items) {
  std::vector<listitem*> pending;
  if (items) pending.push_back(items);
  while (!pending.empty()) {
    listitem* item = pending.back();
    pending.pop_back();
    item->maketextpermanent();
    if (item->next) pending.push_back(item->next.get());
    if (item->list() != nullptr) pending.push_back(item->list());
  }
}

void makepermanent(fieldval* chain) {
  for (fieldval* v = chain; v; v = v->next.get()) {
    v->name.makepermanent();
    v->maketextpermanent();
    makepermanent(v->list());
  }
}

void makepermanent(caseinst& c) {
  makepermanent(c.problem.get());
  makepermanent(c.solution.get());
  for (fielddef& d : c.localdefs) makepermanent(d.prompt.get());
}

}  // namespace veltran
