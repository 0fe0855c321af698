// Knowledge bases for the retrieval tests, built by hand.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kb/records.h"
#include "kb/state.h"

namespace veltran::testing {

inline fielddef deffield(const std::string& name, short type, float weight = 1.0f,
                         std::vector<std::string> symbols = {}) {
  fielddef f;
  f.name = name;
  f.type = type;
  // Both weights start equal, so a test that later sets only weight leaves baseweight at the
  // defined value.
  f.weight = f.baseweight = weight;
  f.symbols = std::move(symbols);
  return f;
}

inline moddef abstraction(const std::string& name, std::vector<std::string> members) {
  moddef m;
  m.type = SYMBOLTYPE;
  m.absname = name;
  m.symbols = std::move(members);
  return m;
}

inline moddef similarrange(const std::string& field, float low, float high) {
  moddef m;
  m.type = NUMBERTYPE;
  m.fieldname = field;
  m.low = low;
  m.high = high;
  return m;
}

// A list item described by value: sym("a"), str("x"), num(3), sub({...}).
struct item {
  short type;
  std::string text;
  float number = 0.0f;
  std::vector<item> items;
};
inline item sym(const std::string& s) { return {SYMBOLTYPE, s, 0.0f, {}}; }
inline item str(const std::string& s) { return {STRINGTYPE, s, 0.0f, {}}; }
inline item num(float n) { return {NUMBERTYPE, "", n, {}}; }
inline item sub(std::vector<item> items) { return {LISTTYPE, "", 0.0f, std::move(items)}; }

// Builds front to back: link points at the empty pointer where the next item belongs, first the
// head and then the next of the item just made, so order is kept without walking the chain. An
// empty vector gives null, and sub({}) is therefore built from a null list.
inline std::unique_ptr<listitem> makelist(const std::vector<item>& items) {
  std::unique_ptr<listitem> head;
  std::unique_ptr<listitem>* link = &head;
  for (const item& i : items) {
    switch (i.type) {
      case SYMBOLTYPE:
        *link = newsymbolitem(i.text);
        break;
      case STRINGTYPE:
        *link = newstringitem(i.text);
        break;
      case NUMBERTYPE:
        *link = newnumberitem(i.number);
        break;
      // Nested lists are built by recursion, one call a level.
      default:
        *link = newlistitem(makelist(i.items));
        break;
    }
    // Only after the assignment does *link hold an item whose next can be taken.
    link = &(*link)->next;
  }
  return head;
}

// Appends a value to a chain.
inline void put(std::unique_ptr<fieldval>& chain, std::unique_ptr<fieldval> value) {
  *chainend(chain) = std::move(value);
}

// A stored case at the end of the casebase.
inline caseinst& storedcase(state& st, const std::string& name) {
  st.kb.casebase.push_back(newcaseinst(name));
  // The reference is to the case, not to the casebase's slot, so adding more cases leaves it good.
  return *st.kb.casebase.back();
}

// The usercase of the consultation.
inline caseinst& usercase(state& st) {
  // A second call replaces the usercase, so references from an earlier call must not be used after
  // it.
  st.cs.usercase = newcaseinst("usercase");
  return *st.cs.usercase;
}

template <typename Cases>
std::vector<std::string> names(const Cases& cases) {
  std::vector<std::string> result;
  for (const caseinst* c : cases) result.push_back(c->name);
  return result;
}

}  // namespace veltran::testing
