/*
 * Finds field definitions, enumeration symbols and abstractions by name, and builds the type and
 * symbol checks on those lookups. Long lists can go through hash tables, which keep the scan's
 * answer: the first definition of a name wins. The checks return quietly when a value fits and end
 * the program through fatal when it does not. A globalfields keeps pointers and views into the
 * definitions, which must not move or change while it is in use.
 */
#include "check/lookups.h"

#include "check/fieldlookup.h"

namespace veltran {

namespace {

// Up to this many entries a plain scan beats hashing the name.
constexpr std::size_t SCANLIMIT = 16;

// The result points into the list itself, so it holds only until the vector grows or is destroyed.
template <typename Defs>
auto firstdef(const std::string_view name, Defs& defs) -> decltype(&defs[0]) {
  for (auto& d : defs) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

// The definition whose symbols a symbol check holds a symbol against: the
// first one of the name, provided it has symbols at all.
const fielddef* withsymbols(const fielddef* d) {
  return d != nullptr && !d->symbols.empty() ? d : nullptr;
}

}  // namespace

const fielddef* findfielddef(const std::string& name, const std::vector<fielddef>& defs) {
  return firstdef(name, defs);
}

fielddef* findfielddef(const std::string& name, std::vector<fielddef>& defs) {
  return firstdef(name, defs);
}

const fielddef* findlocaldef(const std::string_view name, const std::vector<fielddef>& defs) {
  return firstdef(name, defs);
}

// Null means either no such name or a first definition without symbols; a later definition of the
// same name is not consulted.
const std::vector<std::string>* findsymbols(const std::string& name,
                                            const std::vector<fielddef>& defs) {
  const fielddef* d = withsymbols(firstdef(name, defs));
  return d != nullptr ? &d->symbols : nullptr;
}

bool isabstraction(const state& st, const std::string& name) {
  const std::vector<moddef>& mods = st.kb.moddefs;
  if (mods.size() <= SCANLIMIT) {
    for (const moddef& m : mods) {
      if (m.type == SYMBOLTYPE && m.absname == name) return true;
    }
    return false;
  }
  // The set is rebuilt when the list's address or length has changed, so entries must not be
  // altered in place between lookups. It is filled without a lock although the state is const:
  // threads need states of their own.
  lookupcache& cache = st.cache;
  if (cache.moddefsdata != mods.data() || cache.moddefscount != mods.size()) {
    cache.abstractions.clear();
    for (const moddef& m : mods) {
      if (m.type == SYMBOLTYPE) cache.abstractions.insert(m.absname);
    }
    cache.moddefsdata = mods.data();
    cache.moddefscount = mods.size();
  }
  return cache.abstractions.count(name) != 0;
}

int symbolcount(const std::vector<std::string>& symbols) {
  return static_cast<int>(symbols.size());
}

int hasfieldvalue(const std::string& name, const fieldval* chain) {
  for (const fieldval* v = chain; v != nullptr; v = v->next.get()) {
    if (v->name == name) return 1;
  }
  return 0;
}

// A list of 16 definitions is still scanned; one of 17 gets a table.
globalfields::globalfields(const std::vector<fielddef>& defs, bool tabled)
    : defs_(defs), tabled_(tabled && defs.size() > SCANLIMIT) {
  if (!tabled_) return;
  first_.reserve(defs.size());
  for (const fielddef& d : defs) first_.emplace(d.name, &d);  // keeps the first of a name
}

const fielddef* globalfields::find(const std::string_view name) const {
  if (!tabled_) return findlocaldef(name, defs_);
  const auto it = first_.find(name);
  return it != first_.end() ? it->second : nullptr;
}

bool globalfields::hassymbol(const fielddef& def, const std::string_view symbol) const {
  if (def.symbols.size() <= SCANLIMIT) {
    for (const std::string& s : def.symbols) {
      if (s == symbol) return true;
    }
    return false;
  }
  // The key is the definition's address, so a local and a global definition of one name have
  // separate sets. Filling takes no lock, so threads must not share one object.
  auto [it, made] = symbolsets_.try_emplace(&def);
  if (made) it->second.insert(def.symbols.begin(), def.symbols.end());
  return it->second.count(symbol) != 0;
}

bool isdefined(const globalfields& globals, const std::string& field, const caseinst* c) {
  if (c != nullptr && findlocaldef(field, c->localdefs) != nullptr) return true;
  return globals.find(field) != nullptr;
}

// A local definition hides the global one even when its type is the wrong one. A field defined
// nowhere passes here; isdefined tells that case apart.
void checkfieldtype(state& st, const globalfields& globals, const short expected,
                    const std::string& field, const caseinst* c) {
  if (c != nullptr) {
    if (const fielddef* d = findlocaldef(field, c->localdefs)) {
      if (d->type == expected) return;
      fatal(st, format("Error - type mismatch on local field %s\nin case %s\n", field.c_str(),
                       c->name.c_str()));
    }
  }
  if (const fielddef* d = globals.find(field)) {
    if (d->type == expected) return;
    fatal(st, format("Error - Type mismatch error on field %s\n", field.c_str()));
  }
}

// An abstraction passes for any field. A local definition without symbols does not hide the global
// one: if that lists red and blue, green is still refused. With no list in either place, every
// symbol passes.
void checksymbol(state& st, const globalfields& globals, const std::string& field,
                 const std::string& symbol, const caseinst* c) {
  if (isabstraction(st, symbol)) return;
  const fielddef* d = nullptr;
  if (c != nullptr) d = withsymbols(findlocaldef(field, c->localdefs));
  if (d == nullptr) d = withsymbols(globals.find(field));
  if (d != nullptr && !globals.hassymbol(*d, symbol)) {
    fatal(st, format("Error - Enumeration symbol %s not defined\n", symbol.c_str()));
  }
}

void checkfieldtype(state& st, const short expected, const std::string& field, const caseinst* c) {
  checkfieldtype(st, globalfields(st.kb.casedef, false), expected, field, c);
}

void checksymbol(state& st, const std::string& field, const std::string& symbol,
                 const caseinst* c) {
  checksymbol(st, globalfields(st.kb.casedef, false), field, symbol, c);
}

}  // namespace veltran
