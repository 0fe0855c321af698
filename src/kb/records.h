// The records of the knowledge base and of a consultation.
//
// Records are plain structs with no behaviour of their own, but for what a
// value or a list item holds (`payload`), whose setters keep its type and its
// content together. Lists that the case-file language keeps in source order
// are either chains through `next` (short lists: the values of one case, list
// items) or vectors (long lists: field definitions, rules, actions). Every
// owning chain frees itself iteratively, so that a chain of any length or
// nesting depth never recurses on destruction.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kb/interned.h"
#include "kb/poolptr.h"

namespace veltran {

// Names and texts hold at most 50 characters (the buffers of the original
// design held 50 characters plus a terminator).
constexpr int NAMESIZE = 51;
constexpr int STRBUFSIZE = 51;
constexpr std::size_t MAXNAME = 50;

// Value types, shared by field definitions, values, list items, tests and
// actions. 0 means that there is no value.
constexpr short STRINGTYPE = 1;
constexpr short NUMBERTYPE = 2;
constexpr short SYMBOLTYPE = 3;
constexpr short LISTTYPE = 4;

// Relational operator codes (also the lexer's token codes).
constexpr short RELOP_EQ = 61;
constexpr short RELOP_NE = 259;
constexpr short RELOP_LT = 60;
constexpr short RELOP_GT = 62;
constexpr short RELOP_LE = 260;
constexpr short RELOP_GE = 261;

// Deepest nesting of lists, parentheses, conditions and expressions that the
// readers accept. Every walk of a value, condition or expression is then
// bounded in stack depth.
constexpr int MAXNESTING = 1000;

// Records that a casebase holds by the million (cases, values, list items)
// come from a pool of fixed-size slots instead of the general heap: no
// per-allocation header, no search for a fitting block, and the pool's
// memory is mapped in large pages. Freed slots are reused by the next
// record of the same size. (Builds with AddressSanitizer use the general
// heap, so that every record stays checked.) Records of one size come
// from one region, so that a poolptr links them in 4 bytes; a record then
// needs no more alignment than its size gives it, and the smallest records
// take slots of a multiple of 4 bytes.
void* poolallocate(std::size_t size);
void poolrelease(void* slot, std::size_t size) noexcept;

#define VELTRAN_POOLED                                                                   \
  static void* operator new(std::size_t size) { return poolallocate(size); }             \
  static void operator delete(void* slot, std::size_t size) noexcept {                   \
    poolrelease(slot, size);                                                             \
  }

struct listitem;

// What a value or a list item holds, as its type says: nothing (type 0), a
// text (STRINGTYPE: the string, SYMBOLTYPE: the symbol), a number or a list
// (null for [ ]). The three share one word, since a casebase holds these by
// the hundred million; each reads as empty (the empty text, 0, no list) for a
// holder of another type, and every setter sets the type with the content,
// freeing a list that the holder had.
class payload {
 public:
  payload() noexcept : text_(0) {}
  payload(const payload&) = delete;
  payload& operator=(const payload&) = delete;
  ~payload() { dropcontent(); }

  short type() const noexcept { return type_; }
  interned text() const noexcept {
    return interned::ofnumber(type_ == STRINGTYPE || type_ == SYMBOLTYPE ? text_ : 0);
  }
  float number() const noexcept { return type_ == NUMBERTYPE ? number_ : 0.0f; }
  listitem* list() const noexcept { return type_ == LISTTYPE ? list_.get() : nullptr; }

  // The list's link, to edit in place; the holder must be of LISTTYPE.
  poolptr<listitem>& listlink() noexcept { return list_; }
  // The list handed over; the holder stays an empty list ([ ]).
  poolptr<listitem> takelist() noexcept {
    return type_ == LISTTYPE ? poolptr<listitem>(list_.release()) : poolptr<listitem>();
  }

  // An empty holder of the type: no text, 0 or [ ].
  void settype(short type) noexcept;
  void settext(short type, interned text) noexcept;  // STRINGTYPE or SYMBOLTYPE
  void setstring(interned text) noexcept { settext(STRINGTYPE, text); }
  void setsymbol(interned text) noexcept { settext(SYMBOLTYPE, text); }
  void setnumber(float number) noexcept;
  void setlist(poolptr<listitem> list) noexcept;
  // The same type and text or number as `other` (a list is not copied: the
  // holder is then [ ]).
  void setscalar(const payload& other) noexcept;
  // Makes a transient text permanent (see interned::makepermanent).
  void maketextpermanent();

 private:
  void dropcontent() noexcept;

  union {
    poolptr<listitem> list_;
    std::uint32_t text_;
    float number_;
  };
  short type_ = 0;
};

// One element of a list value; elements may themselves be lists.
struct listitem : payload {
  poolptr<listitem> next;

  VELTRAN_POOLED
  listitem() = default;
  listitem(const listitem&) = delete;
  listitem& operator=(const listitem&) = delete;
  ~listitem();
};

// One value of one field in a case.
struct fieldval : payload {
  poolptr<fieldval> next;
  veltran::interned name;            // the field's name

  VELTRAN_POOLED
  fieldval() = default;
  fieldval(const fieldval&) = delete;
  fieldval& operator=(const fieldval&) = delete;
  ~fieldval();
};

// One field definition, of the case definition or local to one case.
struct fielddef {
  std::string name;
  short type = 0;
  std::vector<std::string> symbols;  // SYMBOLTYPE: the allowed symbols, in source order
  float weight = 1.0f;               // the weight in force
  float baseweight = 1.0f;           // the declared weight
  std::unique_ptr<listitem> prompt;  // the prompt list; null when absent
};

// One entry of the modification definition block.
struct moddef {
  std::string fieldname;             // type 2: the number field
  short type = 0;                    // 3 abstraction, 2 similarity range
  float low = 0.0f;
  float high = 0.0f;
  std::vector<std::string> symbols;  // type 3: the members
  std::string absname;               // type 3: the abstraction's name
};

struct caseinst;

// One value of an indexed field, with the stored cases that have it.
struct indexnode {
  std::string value;
  std::deque<caseinst*> cases;       // not owned; casebase order
  std::deque<std::uint32_t> rows{};  // the same cases' rows of the scoring table
};

// One `index on` entry, and the root of that field's index.
struct indexdef {
  std::string name;
  std::vector<indexnode> entries;    // empty until the index is built
};

// One index constraint of a consultation: the field must have the value.
struct indexconstraint {
  std::string fieldname;
  std::string value;
};

// One step of a list access: hd(tl(items)) is a kind-2 node whose inner is a
// kind-3 node whose inner is a kind-1 node naming items.
struct accessnode {
  short kind = 0;                    // 1 field name, 2 hd, 3 tl
  std::string name;                  // kind 1
  std::unique_ptr<accessnode> inner; // kinds 2 and 3
};

// Expression operators.
constexpr short EXPR_NUMBER = 0;
constexpr short EXPR_FIELD = 1;
constexpr short EXPR_ADD = 2;
constexpr short EXPR_SUB = 3;
constexpr short EXPR_MUL = 4;
constexpr short EXPR_DIV = 5;
constexpr short EXPR_NEG = 6;
constexpr short EXPR_POW = 7;

struct exprnode {
  short op = 0;
  float number = 0.0f;               // op 0
  std::string name;                  // op 1
  std::unique_ptr<exprnode> left;    // ops 2-5, 7; op 6: the operand
  std::unique_ptr<exprnode> right;   // ops 2-5, 7
};

// One comparison of a condition (the nine variants of the case-file language).
struct testnode {
  std::string fieldname;
  short type = 0;                    // 1 string, 2 number, 3 symbol, 4 list, 0 undefined test
  short undef = 0;
  short onlist = 0;
  std::unique_ptr<exprnode> lexpr;
  std::unique_ptr<exprnode> rexpr;
  short relop = 0;
  std::string text;                  // the symbol or string compared against
  std::unique_ptr<listitem> list;    // type 4 (null for [ ])
  std::unique_ptr<accessnode> access;
};

// Condition operators.
constexpr short COMB_TEST = 0;
constexpr short COMB_OR = 1;
constexpr short COMB_AND = 2;
constexpr short COMB_NOT = 3;

struct combnode {
  short op = 0;
  std::unique_ptr<testnode> test;    // op 0
  std::unique_ptr<combnode> left;    // ops 1, 2: left operand; op 3: the negated node
  std::unique_ptr<combnode> right;   // ops 1, 2
};

// One action of a rule (the fourteen variants of the case-file language).
struct replist {
  std::string fieldname;
  short type = 0;
  short undef = 0;
  short repair = 0;
  short pr = 0;
  short reselect = 0;
  short onlist = 0;
  short extract = 0;
  short chweight = 0;
  float weight = 0.0f;               // change weight: the new weight
  std::unique_ptr<exprnode> expr;    // evaluate
  std::string absname;               // extract: the abstraction
  std::string text;                  // new symbol or string; extract: the list field
  std::unique_ptr<listitem> list;    // new list, or the list that pr prints
  std::unique_ptr<accessnode> access;
};

struct repairrule {
  std::string name;
  std::unique_ptr<combnode> condition;
  std::vector<replist> actions;      // source order
};

// A vector that is empty for nearly every record that holds one: one link
// while it has elements, nothing while empty. It reads as a vector; edit()
// gives the vector itself to fill.
template <typename T>
class sparsevector {
 public:
  bool empty() const noexcept { return !items_ || items_->items.empty(); }
  std::size_t size() const noexcept { return items_ ? items_->items.size() : 0; }
  T& operator[](std::size_t i) noexcept { return items_->items[i]; }
  const T& operator[](std::size_t i) const noexcept { return items_->items[i]; }
  T* begin() noexcept { return items_ ? items_->items.data() : nullptr; }
  T* end() noexcept { return begin() + size(); }
  const T* begin() const noexcept { return items_ ? items_->items.data() : nullptr; }
  const T* end() const noexcept { return begin() + size(); }

  operator const std::vector<T>&() const noexcept {  // NOLINT: reads as a vector by design
    return items_ ? items_->items : none();
  }
  std::vector<T>& edit() {
    if (!items_) items_ = std::make_unique<holder>();
    return items_->items;
  }
  void push_back(T&& item) { edit().push_back(std::move(item)); }
  void clear() noexcept { items_ = nullptr; }

 private:
  struct holder {
    VELTRAN_POOLED
    std::vector<T> items;
  };
  static const std::vector<T>& none() noexcept { return nothing; }
  static inline const std::vector<T> nothing{};
  poolptr<holder> items_;
};

// One case: stored cases, the usercase and the working case.
struct caseinst {
  VELTRAN_POOLED
  std::string name;
  poolptr<fieldval> problem;
  poolptr<fieldval> solution;
  sparsevector<fielddef> localdefs;    // empty for nearly every case
  sparsevector<repairrule> localrules;
};

// Constructors of the records used outside the reader.
std::unique_ptr<caseinst> newcaseinst(const std::string& name);
std::unique_ptr<fieldval> newstringval(const std::string& field, const std::string& text);
std::unique_ptr<fieldval> newnumberval(const std::string& field, float number);
std::unique_ptr<fieldval> newsymbolval(const std::string& field, const std::string& text);
std::unique_ptr<fieldval> newlistval(const std::string& field, std::unique_ptr<listitem> list);
std::unique_ptr<listitem> newstringitem(const std::string& text);
std::unique_ptr<listitem> newnumberitem(float number);
std::unique_ptr<listitem> newsymbolitem(const std::string& text);
std::unique_ptr<listitem> newlistitem(std::unique_ptr<listitem> list);

// Moves every transient text of the case (see transientinterns) into the
// process-wide intern table, so that the case may outlive the scope.
void makepermanent(caseinst& c);
void makepermanent(fieldval* chain);
void makepermanent(listitem* items);

// The last link of a chain: where a value appended to it goes.
template <typename T>
poolptr<T>* chainend(poolptr<T>& head) {
  poolptr<T>* link = &head;
  while (*link) link = &(*link)->next;
  return link;
}

}  // namespace veltran
