#include "retrieve/score.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "check/lookups.h"
#include "kb/chains.h"
#include "kb/sharing.h"
#include "kb/skeleton.h"
#include "kb/table.h"

namespace veltran {

namespace {

bool istext(const listitem& item) { return item.type() == STRINGTYPE || item.type() == SYMBOLTYPE; }

// Interned texts are equal exactly when they are the same string.
bool sametext(const interned& a, const interned& b) { return a == b; }

const fieldval* findvalue(const interned& name, const fieldval* chain) {
  for (const fieldval* v = chain; v; v = v->next.get()) {
    if (v->name == name) return v;
  }
  return nullptr;
}

// Interned texts ordered by their identity, for sets that are only searched.
bool byidentity(const interned& a, const interned& b) { return a.id() < b.id(); }


// Up to this many entries a plain scan beats a binary search.
constexpr std::size_t SCANLIMIT = 16;

// Whether a set of texts, sorted by identity, holds the text.
bool holds(const std::vector<interned>& set, const interned& text) {
  if (set.size() <= SCANLIMIT) return std::find(set.begin(), set.end(), text) != set.end();
  return std::binary_search(set.begin(), set.end(), text, byidentity);
}

std::size_t skeleton(std::string_view word, char* out) { return wordskeletoninto(word, out); }

// The skeleton in a buffer that the caller reuses, so that scoring a million
// keyword lists allocates nothing once the buffer has grown.
std::string_view skeletoninto(std::string_view word, std::string& buffer) {
  if (buffer.size() < word.size()) buffer.resize(word.size());
  return {buffer.data(), skeleton(word, buffer.data())};
}

// Whether two skeletons match, allowing neighbouring letters of x to be
// exchanged where y has them the other way round. Position i is final once
// the exchange at i has been decided (later exchanges touch only i + 1 and
// beyond), so x is compared as it is rewritten and never copied.
bool skeletonsmatch(std::string_view x, std::string_view y) {
  if (x.size() != y.size()) return false;  // exchanges keep the length
  if (x.size() < 2) return x == y;
  char current = x[0];
  for (std::size_t i = 0; i + 1 < x.size(); ++i) {
    char following = x[i + 1];
    if (current == y[i + 1] && following == y[i]) std::swap(current, following);
    if (current != y[i]) return false;
    current = following;
  }
  return current == y.back();
}

[[noreturn]] void unknownlisttype(state& st) {
  fatal(st, "Huh? - Unknown type comparing lists.\n");
}

// The partial match of two different symbols of lists.
bool partialsymbol(const state& st, const std::string& a, const std::string& b) {
  return sameabstraction(st, a, b) || usertextmatch(st, a, b);
}

// What one item p of the first list of `listscore` contributes: decided by
// the first item of the second list of p's type that matches it.
double contribution(state& st, const listitem& p, const listitem* b) {
  for (const listitem* q = b; q; q = q->next.get()) {
    if (q->type() != p.type()) continue;
    switch (p.type()) {
      case STRINGTYPE:
        if (p.text() == q->text()) return 1.0;
        break;
      case NUMBERTYPE:
        if (p.number() == q->number()) return 1.0;
        break;
      case SYMBOLTYPE:
        if (p.text() == q->text()) return 1.0;
        if (partialsymbol(st, p.text(), q->text())) return PARTIALMATCH;
        break;
      case LISTTYPE:
        if (const float r = prefixscore(st, 1.0f, p.list(), q->list()); r > 0.0f) return r;
        break;
      default:
        unknownlisttype(st);
    }
  }
  return 0.0;
}

// The skeletons of a description's words, of each word joined to the next,
// and of each word joined to the next two, made once per selection and
// filed by length: a stored keyword can only match forms of its own length.
class userwords {
 public:
  explicit userwords(const listitem* user) {
    std::string joined;
    std::string buffer;
    auto addform = [&](std::string_view text) {
      forms_.emplace_back(skeletoninto(text, buffer));
      const std::size_t length = forms_.back().size();
      if (bylength_.size() <= length) bylength_.resize(length + 1);
      bylength_[length].push_back(static_cast<int>(forms_.size() - 1));
      return static_cast<int>(forms_.size() - 1);
    };
    for (const listitem* q = user; q; q = q->next.get()) {
      entry& e = entries_.emplace_back();
      if (!istext(*q)) continue;
      e.forms[0] = addform(q->text());
      const listitem* q2 = q->next.get();
      if (!q2 || !istext(*q2)) continue;
      joined.assign(q->text()).append(q2->text());
      e.forms[1] = addform(joined);
      const listitem* q3 = q2->next.get();
      if (!q3 || !istext(*q3)) continue;
      joined.append(q3->text());
      e.forms[2] = addform(joined);
    }
    matched_.resize(forms_.size());
  }

  // weight × m / n, where n is the stored list's length and m counts the
  // user's words (single and joined) that match a stored keyword, counted
  // word by word while m < n.
  float score(float weight, const listitem* stored) {
    if (!stored || forms_.empty()) return 0.0f;
    std::fill(matched_.begin(), matched_.end(), 0);
    int n = 0;
    for (const listitem* k = stored; k; k = k->next.get()) {
      ++n;
      if (!istext(*k)) continue;
      for (const int form : formsmatching(k->text())) matched_[form] = 1;
    }
    int m = 0;
    for (const entry& e : entries_) {
      if (m >= n) break;
      for (const int form : e.forms) {
        if (form >= 0 && matched_[form]) ++m;
      }
    }
    return static_cast<float>(static_cast<double>(weight) * m / n);
  }

 private:
  struct entry {
    int forms[3] = {-1, -1, -1};  // the word; joined to the next; joined to the next two
  };

  std::vector<entry> entries_;
  std::vector<std::string> forms_;
  std::vector<std::vector<int>> bylength_;  // form numbers by skeleton length
  std::vector<char> matched_;               // per form, for the stored list at hand
  std::string buffer_;

 public:
  // The same score of a stored list held in a column of the scoring table:
  // its n items, each a type and a code.
  float scorerow(float weight, const scoringtable::column& c, const std::uint32_t* items,
                 std::uint32_t n) {
    if (n == 0 || forms_.empty()) return 0.0f;
    std::fill(matched_.begin(), matched_.end(), 0);
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t item = items[k];
      if ((item & scoringtable::ITEMTYPE) == scoringtable::ITEMNUMBER) continue;
      for (const int form : formsofcode(c, item & ~scoringtable::ITEMTYPE)) matched_[form] = 1;
    }
    const int length = static_cast<int>(n);
    int m = 0;
    for (const entry& e : entries_) {
      if (m >= length) break;
      for (const int form : e.forms) {
        if (form >= 0 && matched_[form]) ++m;
      }
    }
    return static_cast<float>(static_cast<double>(weight) * m / length);
  }

 private:
  // Per text code of the column: the forms that its skeleton (worked out
  // when the table was made) matches, found when the code is first met.
  std::vector<std::int64_t> codeforms_;  // per code: first << 32 | count, or -1
  std::vector<int> formsofcodes_;

  std::span<const int> formsofcode(const scoringtable::column& c, std::uint32_t code) {
    if (codeforms_.size() < c.texts.size()) codeforms_.resize(c.texts.size(), -1);
    std::int64_t& known = codeforms_[code];
    if (known < 0) {
      const auto first = static_cast<std::int64_t>(formsofcodes_.size());
      const std::string& y = c.skeletons[code];
      if (y.size() < bylength_.size()) {
        for (const int form : bylength_[y.size()]) {
          if (skeletonsmatch(forms_[form], y)) formsofcodes_.push_back(form);
        }
      }
      known = first << 32 | (static_cast<std::int64_t>(formsofcodes_.size()) - first);
    }
    return {formsofcodes_.data() + (known >> 32), static_cast<std::size_t>(known & 0xFFFFFFFF)};
  }

  // The forms that a stored keyword matches. Which they are depends on the
  // keyword's text alone, and a casebase repeats a small vocabulary, so the
  // answer is kept per interned text (up to CACHELIMIT texts).
  static constexpr std::size_t CACHELIMIT = 1 << 16;
  struct cached {
    std::uint32_t id = 0;     // 0: the slot is empty
    std::uint32_t first = 0;  // in cachedforms_
    std::uint32_t count = 0;
  };
  std::vector<cached> cache_;  // open addressing on the identity; empty until first used
  std::size_t cachecount_ = 0;
  std::vector<int> cachedforms_;
  std::vector<int> scratch_;

  void matchforms(const interned& keyword, std::vector<int>& into) {
    into.clear();
    const std::string_view y = skeletoninto(keyword, buffer_);
    if (y.size() >= bylength_.size()) return;
    for (const int form : bylength_[y.size()]) {
      if (skeletonsmatch(forms_[form], y)) into.push_back(form);
    }
  }

  static std::size_t slotof(std::uint32_t id, std::size_t mask) {
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 32) & mask;
  }

  void growcache() {
    std::vector<cached> old(cache_.empty() ? 64 : cache_.size() * 2);
    old.swap(cache_);
    const std::size_t mask = cache_.size() - 1;
    for (const cached& c : old) {
      if (c.id == 0) continue;
      std::size_t i = slotof(c.id, mask);
      while (cache_[i].id != 0) i = (i + 1) & mask;
      cache_[i] = c;
    }
  }

  std::span<const int> formsmatching(const interned& keyword) {
    if (cachecount_ >= CACHELIMIT || keyword.empty()) {
      matchforms(keyword, scratch_);
      return scratch_;
    }
    if (2 * (cachecount_ + 1) > cache_.size()) growcache();
    const std::size_t mask = cache_.size() - 1;
    std::size_t i = slotof(keyword.id(), mask);
    while (cache_[i].id != 0 && cache_[i].id != keyword.id()) i = (i + 1) & mask;
    cached& c = cache_[i];
    if (c.id == 0) {
      matchforms(keyword, scratch_);
      c.id = keyword.id();
      c.first = static_cast<std::uint32_t>(cachedforms_.size());
      c.count = static_cast<std::uint32_t>(scratch_.size());
      cachedforms_.insert(cachedforms_.end(), scratch_.begin(), scratch_.end());
      ++cachecount_;
    }
    return {cachedforms_.data() + c.first, c.count};
  }
};

// A user list prepared for `listscore` against many stored lists. What a
// stored symbol, string or number contributes depends on its value alone, so
// the values that contribute anything are worked out once: the user's own
// values, the symbols that share an abstraction with a user symbol, and the
// names of the usercase's string fields whose text is a user symbol.
class userlist {
 public:
  userlist(state& st, const listitem* user) : user_(user), length_(listlength(user)) {
    std::vector<std::string_view> texts;
    for (const listitem* q = user; q; q = q->next.get()) {
      if (q->type() == STRINGTYPE) strings_.push_back(q->text());
      if (q->type() == NUMBERTYPE) numbers_.push_back(q->number());
      if (q->type() != SYMBOLTYPE) continue;
      texts.emplace_back(q->text());
      for (const moddef& m : st.kb.moddefs) {
        if (m.type == SYMBOLTYPE &&
            std::find(m.symbols.begin(), m.symbols.end(), q->text()) != m.symbols.end())
          texts.insert(texts.end(), m.symbols.begin(), m.symbols.end());
      }
      if (st.cs.usercase) {
        for (const fieldval* v = st.cs.usercase->problem.get(); v; v = v->next.get()) {
          if (v->type() == STRINGTYPE && v->text() == q->text()) texts.emplace_back(v->name);
        }
      }
    }
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    listitem probe;
    for (const std::string_view t : texts) {
      probe.setsymbol(t);
      const double c = contribution(st, probe, user);
      if (c > 0.0) symbols_.emplace_back(probe.text(), c);
    }
    std::sort(symbols_.begin(), symbols_.end(),
              [](const auto& a, const auto& b) { return byidentity(a.first, b.first); });
    std::sort(strings_.begin(), strings_.end(), byidentity);
  }

  float score(state& st, float weight, const listitem* stored) const {
    if (length_ == 0) return 0.0f;
    double total = 0.0;
    for (const listitem* p = stored; p; p = p->next.get()) {
      switch (p->type()) {
        case SYMBOLTYPE:
          total += symbolcontribution(p->text());
          break;
        case STRINGTYPE:
          if (holds(strings_, p->text())) total += 1.0;
          break;
        case NUMBERTYPE:
          if (std::find(numbers_.begin(), numbers_.end(), p->number()) != numbers_.end())
            total += 1.0;
          break;
        default:  // nested lists, and types that are none of the four
          total += contribution(st, *p, user_);
      }
    }
    return static_cast<float>(total / length_ * weight);
  }

  // The same score of a stored list of a column of the scoring table, whose
  // items are all strings, symbols and numbers.
  float scorerow(float weight, const scoringtable::column& c, const std::uint32_t* items,
                 std::uint32_t n) const {
    if (length_ == 0) return 0.0f;
    double total = 0.0;
    for (std::uint32_t k = 0; k < n; ++k) {
      const std::uint32_t item = items[k];
      const std::uint32_t code = item & ~scoringtable::ITEMTYPE;
      switch (item & scoringtable::ITEMTYPE) {
        case scoringtable::ITEMSYMBOL:
          total += symbolcontribution(c.texts[code]);
          break;
        case scoringtable::ITEMSTRING:
          if (holds(strings_, c.texts[code])) total += 1.0;
          break;
        default:  // ITEMNUMBER
          if (std::find(numbers_.begin(), numbers_.end(), c.itemnumbers[code]) != numbers_.end())
            total += 1.0;
      }
    }
    return static_cast<float>(total / length_ * weight);
  }

 private:
  double symbolcontribution(const interned& text) const {
    if (symbols_.size() <= SCANLIMIT) {
      for (const auto& [symbol, c] : symbols_) {
        if (symbol == text) return c;
      }
      return 0.0;
    }
    const auto found = std::lower_bound(
        symbols_.begin(), symbols_.end(), text,
        [](const auto& entry, const interned& t) { return byidentity(entry.first, t); });
    return found != symbols_.end() && found->first == text ? found->second : 0.0;
  }

  const listitem* user_;
  int length_;
  std::vector<std::pair<interned, double>> symbols_;  // sorted by identity
  std::vector<interned> strings_;                     // sorted by identity
  std::vector<float> numbers_;
};

// What scoring needs to know about one usercase value, worked out once per
// selection instead of once per candidate.
struct userfield {
  const fieldval* value = nullptr;
  float weight = 1.0f;
  bool global = false;       // the case definition declares the name
  bool keywords = false;     // a list named "keywords"
  bool abstraction = false;  // a symbol that names an abstraction
  // A symbol's partners: the symbols that share an abstraction with it,
  // abstraction names left out, sorted for lookup.
  std::vector<interned> partners;
  std::vector<std::pair<float, float>> ranges;  // a number field's ranges, in order
  std::unique_ptr<userwords> words;             // keywords: the user's words
  std::unique_ptr<userlist> list;               // any other list

  userfield(state& st, const fieldval& u, const std::string& name) : value(&u) {
    const fielddef* def = findfielddef(name, st.kb.casedef);
    weight = def ? weightof(st, *def) : 1.0f;
    global = def != nullptr;
    if (u.type() == SYMBOLTYPE) {
      abstraction = isabstraction(st, u.text());
      if (!abstraction) {
        for (const moddef& m : st.kb.moddefs) {
          if (m.type != SYMBOLTYPE) continue;
          if (std::find(m.symbols.begin(), m.symbols.end(), u.text()) == m.symbols.end()) continue;
          for (const std::string& p : m.symbols) {
            if (!isabstraction(st, p)) partners.emplace_back(p);
          }
        }
        std::sort(partners.begin(), partners.end(), byidentity);
      }
    } else if (u.type() == NUMBERTYPE) {
      for (const moddef& m : st.kb.moddefs) {
        if (m.type == NUMBERTYPE && m.fieldname == name) ranges.emplace_back(m.low, m.high);
      }
    } else if (u.type() == LISTTYPE && name == "keywords") {
      keywords = true;
      words = std::make_unique<userwords>(u.list());
    } else if (u.type() == LISTTYPE) {
      list = std::make_unique<userlist>(st, u.list());
    }
  }
};

// The degrees of a stored symbol and number of the user's own type.
float symboldegree(const userfield& f, const interned& s) {
  const float w = f.weight;
  if (sametext(s, f.value->text())) return w;
  if (!f.abstraction && holds(f.partners, s))
    return static_cast<float>(static_cast<double>(PARTIALMATCH) * w);
  return 0.0f;
}

float numberdegree(const userfield& f, float s) {
  const float w = f.weight;
  const float u = f.value->number();
  if (s == u) return w;
  for (const auto& [lo, hi] : f.ranges) {
    if (lo <= s && s <= hi && lo <= u && u <= hi) {
      const double distance = std::fabs(static_cast<double>(u) - s);
      const double width = std::fabs(static_cast<double>(hi) - lo);
      return static_cast<float>(w * (1.0 - distance / width));
    }
  }
  return 0.0f;
}

// One field's score against the prepared usercase value.
float scorefield(state& st, userfield& f, const fieldval& s) {
  const fieldval& u = *f.value;
  if (s.type() < STRINGTYPE || s.type() > LISTTYPE)
    fatal(st, format("Huh? - Unknown type comparing field %s\n", s.name.c_str()));
  if (u.type() != s.type()) return 0.0f;
  const float w = f.weight;
  switch (s.type()) {
    case STRINGTYPE:
      return sametext(s.text(), u.text()) ? w : 0.0f;
    case SYMBOLTYPE:
      return symboldegree(f, s.text());
    case NUMBERTYPE:
      return numberdegree(f, s.number());
    default:  // LISTTYPE
      if (f.keywords) return f.words->score(w, s.list());
      return f.list->score(st, w, s.list());
  }
}

// Scores stored cases against one usercase.
class scorer {
  // Per usercase field, how its column is scored.
  enum mode { ZERO, NUMBERS, STRINGS, SYMBOLS, KEYWORDS, LISTS };
  struct planned {
    const scoringtable::column* column = nullptr;
    userfield* field = nullptr;
    mode how = ZERO;              // ZERO: the user's value is of another type
    std::vector<float> degrees;   // SYMBOLS: per code of the column
    // KEYWORDS, LISTS: per list code, its score once known.
    std::vector<float> listdegrees;
    std::vector<std::uint8_t> known;
    bool eager = false;  // every list's score is known
  };

 public:
  scorer(state& st, const caseinst& user, bool notes = true) : st_(st), notes_(notes) {
    for (const fieldval* u = user.problem.get(); u; u = u->next.get())
      fields_.emplace_back(st, *u, u->name);
    // Each name is looked up once per case: the first usercase field of a
    // name stands for the others of that name.
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      std::size_t first = i;
      for (std::size_t j = 0; j < i && first == i; ++j)
        if (name(j) == name(i)) first = j;
      firstofname_.push_back(first);
      if (first == i) distinct_.push_back(i);
      if (!fields_[i].global) anonymous_.push_back(i);
    }
    found_.resize(fields_.size());
  }

  float casescore(const caseinst& stored) { return casescore<false>(stored, nullptr); }

  // Whether scoring prints nothing: no usercase field that the case
  // definition lacks, whose matches are noted as they are found.
  bool silent() const { return anonymous_.empty() || !notes_; }

  // The same score, with each field's share of it (the shares of one name
  // summed in the same order and precision as the total), and without the
  // notes about anonymous fields.
  float casescore(const caseinst& stored, std::vector<fieldshare>& shares) {
    shares.clear();
    return casescore<true>(stored, &shares);
  }

 private:
  template <bool SHARES>
  float casescore(const caseinst& stored, std::vector<fieldshare>* shares) {
    findproblemvalues(stored.problem.get());
    float total = 0.0f;
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (const fieldval* s = found_[firstofname_[i]]) {
        const float f = scorefield(st_, fields_[i], *s);
        total += f;
        if constexpr (SHARES) addshare(*shares, name(i), f);
      }
    }
    for (const std::size_t i : anonymous_) {
      if (findfielddef(name(i), stored.localdefs)) continue;
      if (const fieldval* s = findvalue(name(i), stored.solution.get())) {
        if (!SHARES && notes_)
          say(st_, format("anonymous field matches solution fieldname: %s\n", name(i).c_str()));
        const float f = scorefield(st_, fields_[i], *s);
        total += f;
        if constexpr (SHARES) addshare(*shares, name(i), f);
      }
    }
    return total;
  }

 public:
  // Whether the scoring table can score these fields for every row it
  // holds (cells it cannot hold aside): no usercase field that the case
  // definition lacks, and a column for every field. Prepares what scoring
  // rows needs.
  bool tableready(const scoringtable& table, std::size_t candidates) {
    if (!anonymous_.empty()) return false;
    plan_.clear();
    for (userfield& f : fields_) {
      const scoringtable::column* c = table.columnof(f.value->name);
      if (!c || c->type < STRINGTYPE || c->type > LISTTYPE) return false;
      planned& p = plan_.emplace_back();
      p.column = c;
      p.field = &f;
      if (f.value->type() != c->type) {
        p.how = ZERO;
        continue;
      }
      switch (c->type) {
        case NUMBERTYPE:
          p.how = NUMBERS;
          if (c->coded) {
            p.degrees.reserve(c->values.size());
            for (const float v : c->values) p.degrees.push_back(numberdegree(f, v));
          }
          break;
        case STRINGTYPE:
          p.how = STRINGS;
          if (c->texts.size() <= std::max<std::size_t>(4096, 4 * candidates)) {
            p.degrees.reserve(c->texts.size());
            const float w = f.weight;
            for (const interned& t : c->texts) p.degrees.push_back(sametext(t, f.value->text()) ? w : 0.0f);
          }
          break;
        case SYMBOLTYPE:
          p.how = SYMBOLS;
          p.degrees.reserve(c->texts.size());
          for (const interned& t : c->texts) p.degrees.push_back(symboldegree(f, t));
          break;
        default:
          p.how = f.keywords ? KEYWORDS : LISTS;
          // Each distinct list is scored once, where there are not many
          // more of them than candidates.
          if (c->lists.size() <= std::max<std::size_t>(4096, 4 * candidates)) {
            p.listdegrees.resize(c->lists.size());
            p.known.assign(c->lists.size(), 0);
            // Far fewer lists than candidates: every one scored now.
            if (c->lists.size() * 8 <= candidates)
              for (std::uint32_t code = 0; code < c->lists.size(); ++code) listdegree(p, code);
            p.eager = c->lists.size() * 8 <= candidates;
          }
      }
    }
    return true;
  }

  // The score of the list of that code against the usercase field.
  float listdegree(planned& p, std::uint32_t code) {
    const bool kept = code < p.known.size();
    if (kept && p.known[code]) return p.listdegrees[code];
    const scoringtable::column& c = *p.column;
    const std::uint32_t* list = c.items.data() + c.lists[code];
    const userfield& f = *p.field;
    const float degree = p.how == KEYWORDS ? f.words->scorerow(f.weight, c, list + 1, list[0])
                                           : f.list->scorerow(f.weight, c, list + 1, list[0]);
    if (kept) {
      p.listdegrees[code] = degree;
      p.known[code] = 1;
    }
    return degree;
  }

  // Scores the cases of rows[0, n) into out[0, n) from the table. A row with
  // a cell that the table does not hold is left to the walk of its case's
  // values: its place (plus `base`) goes to `deferred`, and its out is 0.
  void scorerows(const std::uint32_t* rows, std::size_t n, float* out,
                 std::vector<std::size_t>& deferred, std::size_t base) {
    constexpr std::size_t BLOCK = 256;
    float total[BLOCK];
    unsigned char odd[BLOCK];
    for (std::size_t from = 0; from < n; from += BLOCK) {
      const std::size_t m = std::min(BLOCK, n - from);
      const std::uint32_t* r = rows + from;
      std::fill(total, total + m, 0.0f);
      std::fill(odd, odd + m, 0);
      for (planned& p : plan_) {
        const scoringtable::column& c = *p.column;
        const userfield& f = *p.field;
        const float w = f.weight;
        // The loops below over cells of the column's width: `cells`
        // points at them, and IRR is the width's IRREGULAR (ABSENT above it).
        const auto bycells = [&](auto each) {
          switch (c.width) {
            case 1:
              each(c.cells8.data(), std::uint8_t{0xFE});
              break;
            case 2:
              each(c.cells16.data(), std::uint16_t{0xFFFE});
              break;
            default:
              each(c.cells.data(), std::uint32_t{scoringtable::IRREGULAR});
          }
        };
        // A table of degrees by code.
        const auto bydegrees = [&](const float* degrees) {
          bycells([&](const auto* cells, const auto irr) {
            for (std::size_t k = 0; k < m; ++k) {
              const auto cell = cells[r[k]];
              if (cell < irr) total[k] += degrees[cell];
              odd[k] |= cell == irr;
            }
          });
        };
        switch (p.how) {
          case ZERO:
            if (c.type == NUMBERTYPE) {
              for (std::size_t k = 0; k < m; ++k) {
                const std::uint8_t kind = c.kinds[r[k]];
                if (kind == scoringtable::NUMBER) total[k] += 0.0f;
                odd[k] |= kind == scoringtable::ODDNUMBER;
              }
            } else {
              bycells([&](const auto* cells, const auto irr) {
                for (std::size_t k = 0; k < m; ++k) {
                  const auto cell = cells[r[k]];
                  if (cell < irr) total[k] += 0.0f;
                  odd[k] |= cell == irr;
                }
              });
            }
            break;
          case NUMBERS:
            if (c.coded) {
              const float* degrees = p.degrees.data();
              bycells([&](const auto* cells, const auto) {
                for (std::size_t k = 0; k < m; ++k) {
                  const std::uint8_t kind = c.kinds[r[k]];
                  if (kind == scoringtable::NUMBER) total[k] += degrees[cells[r[k]]];
                  odd[k] |= kind == scoringtable::ODDNUMBER;
                }
              });
              break;
            }
            for (std::size_t k = 0; k < m; ++k) {
              const std::uint8_t kind = c.kinds[r[k]];
              if (kind == scoringtable::NUMBER) total[k] += numberdegree(f, c.numbers[r[k]]);
              odd[k] |= kind == scoringtable::ODDNUMBER;
            }
            break;
          case STRINGS: {
            if (!p.degrees.empty() || c.texts.empty()) {
              bydegrees(p.degrees.data());
              break;
            }
            const std::uint32_t text = f.value->text().id();
            bycells([&](const auto* cells, const auto irr) {
              for (std::size_t k = 0; k < m; ++k) {
                const auto cell = cells[r[k]];
                if (cell < irr) total[k] += c.texts[cell].id() == text ? w : 0.0f;
                odd[k] |= cell == irr;
              }
            });
            break;
          }
          case SYMBOLS:
            bydegrees(p.degrees.data());
            break;
          case KEYWORDS:
          case LISTS:
            if (p.eager) {
              bydegrees(p.listdegrees.data());
              break;
            }
            bycells([&](const auto* cells, const auto irr) {
              for (std::size_t k = 0; k < m; ++k) {
                const auto cell = cells[r[k]];
                if (cell < irr) total[k] += listdegree(p, cell);
                odd[k] |= cell == irr;
              }
            });
            break;
        }
      }
      for (std::size_t k = 0; k < m; ++k) {
        out[from + k] = odd[k] ? 0.0f : total[k];
        if (odd[k]) deferred.push_back(base + from + k);
      }
    }
  }

 private:
  static void addshare(std::vector<fieldshare>& shares, const interned& name, float score) {
    for (fieldshare& s : shares) {
      if (s.name == name) {
        s.score += score;
        return;
      }
    }
    shares.push_back({name, score});
  }

 private:
  const interned& name(std::size_t i) const { return fields_[i].value->name; }

  // For each distinct usercase name, the first value of that name in the
  // stored problem chain: one walk of the chain, which usually lists the
  // fields in the usercase's order, so the next name is tried first.
  void findproblemvalues(const fieldval* chain) {
    std::fill(found_.begin(), found_.end(), nullptr);
    std::size_t missing = distinct_.size();
    std::size_t next = 0;
    for (const fieldval* s = chain; s && missing > 0; s = s->next.get()) {
      std::size_t k = next;
      if (k >= distinct_.size() || !sametext(name(distinct_[k]), s->name)) {
        k = 0;
        while (k < distinct_.size() && !sametext(name(distinct_[k]), s->name)) ++k;
        if (k == distinct_.size()) continue;  // a field the user left without a value
      }
      next = k + 1;
      const fieldval*& slot = found_[distinct_[k]];
      if (!slot) {
        slot = s;
        --missing;
      }
    }
  }

  state& st_;
  bool notes_;  // the note on an anonymous field's match, on standard output
  std::vector<userfield> fields_;
  std::vector<std::size_t> firstofname_;  // per field: the first field of its name
  std::vector<std::size_t> distinct_;     // the fields that are the first of their name
  std::vector<std::size_t> anonymous_;    // the fields that the case definition lacks
  std::vector<const fieldval*> found_;    // per distinct field: its stored problem value

  std::vector<planned> plan_;
};

}  // namespace

namespace {

// The best of many candidates, scored in runs side by side, each run on a
// scorer of its own over the same state; each run's best (the first of its
// highest score) joins the others in candidate order, where a later run's
// best wins only with a higher score, as in one walk of all of them. Only
// where scoring writes nothing: no note is printed, and the lookups that
// scoring reads have been made before the runs start.
caseinst* bestinruns(state& st, const caseinst& user, unsigned threads) {
  const std::vector<caseinst*>& candidates = st.cs.candidates;
  const std::size_t n = candidates.size();
  const runs parts{n, std::size_t{4} * threads};
  struct best {
    float score = STARTSCORE;
    std::size_t at = static_cast<std::size_t>(-1);
  };
  std::vector<best> bests(parts.count);
  isabstraction(st, std::string());  // the lookup's table, made now
  inparallel(parts.count, threads, [&](std::size_t run) {
    scorer scoring(st, user);
    best& b = bests[run];
    for (std::size_t i = parts.from(run), to = parts.to(run); i < to; ++i) {
      const float score = scoring.casescore(*candidates[i]);
      if (score > b.score) b = {score, i};
    }
    return true;
  });
  best overall;
  overall.at = 0;
  for (const best& b : bests) {
    if (b.at != static_cast<std::size_t>(-1) && b.score > overall.score) overall = b;
  }
  return candidates[overall.at];
}

constexpr std::size_t SHAREDSCORING = 1u << 16;  // candidates from which runs share the scoring

// Candidates from which the scoring table's rows are scored side by side.
constexpr std::size_t SHAREDTABLE = 1u << 14;

// Queries being scored from the table at this moment, in this process: a
// query alone takes every processor, queries at once share them.
std::atomic<unsigned> tablequeries{0};

struct tablequery {
  tablequery() { tablequeries.fetch_add(1, std::memory_order_relaxed); }
  ~tablequery() { tablequeries.fetch_sub(1, std::memory_order_relaxed); }
  tablequery(const tablequery&) = delete;
  tablequery& operator=(const tablequery&) = delete;
};

unsigned tablethreads(std::size_t candidates) {
  if (candidates < SHAREDTABLE) return 1;
  const unsigned queries = std::max(1u, tablequeries.load(std::memory_order_relaxed));
  return std::max(1u, workthreads() / queries);
}

constexpr std::size_t NONE = static_cast<std::size_t>(-1);

}  // namespace

bool ranksbefore(const std::vector<float>& scores, std::size_t a, std::size_t b) {
  const float x = scores[a];
  const float y = scores[b];
  const bool xnan = std::isnan(x);
  const bool ynan = std::isnan(y);
  if (xnan || ynan) return xnan != ynan ? ynan : a < b;
  if (x != y) return x > y;
  return a < b;
}

namespace {

// What one run of candidates holds for the selection: the first of its
// highest score above the starting score (NONE when no score is above it),
// and its first `keep` candidates by ranksbefore.
struct selection {
  float best = STARTSCORE;
  std::size_t at = NONE;
  std::vector<std::size_t> top;
};

// Ranked lists up to this length are kept while the scores are read;
// longer ones are sorted afterwards.
constexpr std::size_t KEPTINRUNS = 64;

void select(const std::vector<float>& scores, std::size_t from, std::size_t to, std::size_t keep,
            selection& s) {
  for (std::size_t i = from; i < to; ++i) {
    if (scores[i] > s.best) {
      s.best = scores[i];
      s.at = i;
    }
  }
  if (keep == 0) return;
  const auto earlier = [&](std::size_t a, std::size_t b) { return ranksbefore(scores, a, b); };
  for (std::size_t i = from; i < to; ++i) {
    if (s.top.size() == keep && !earlier(i, s.top.back())) continue;
    s.top.insert(std::upper_bound(s.top.begin(), s.top.end(), i, earlier), i);
    if (s.top.size() > keep) s.top.pop_back();
  }
}

// The runs' selections joined in candidate order: the best as one walk of
// all the candidates finds it (the first candidate when no score is above
// the starting score).
std::size_t bestof(const std::vector<selection>& runs) {
  float best = STARTSCORE;
  std::size_t at = 0;
  for (const selection& s : runs) {
    if (s.at != NONE && s.best > best) {
      best = s.best;
      at = s.at;
    }
  }
  return at;
}

// Scores every candidate into `scores` from the scoring table, in runs side
// by side where there are many and the processors are free, and selects in
// each run (`keep` as in select). A candidate whose values the table does
// not all hold is scored by the walk of its values, on this thread. False,
// with nothing done, where the table cannot score these candidates: no
// table, candidates without their rows, or a usercase field that the case
// definition lacks.
bool scorebytable(state& st, const caseinst& user, scorer& scoring, bool notes,
                  std::vector<float>& scores, std::size_t keep, std::vector<selection>& picked) {
  const scoringtable* table = st.kb.table.get();
  const std::vector<caseinst*>& candidates = st.cs.candidates;
  const std::vector<std::uint32_t>& rows = st.cs.candidaterows;
  const std::size_t n = candidates.size();
  if (!table || n == 0 || rows.size() != n) return false;
  for (const std::size_t i : {std::size_t{0}, n - 1}) {
    if (rows[i] >= table->rows() || table->caseat(rows[i]) != candidates[i]) return false;
  }
  if (!scoring.tableready(*table, n)) return false;
  const tablequery counted;
  unsigned threads = tablethreads(n);
  // The other threads' scorers, made here: the usercase's texts of a
  // consultation's own scope can be read only on this thread.
  std::vector<std::unique_ptr<scorer>> others;
  if (threads > 1) {
    isabstraction(st, std::string());  // the lookup's table, made now
    try {
      for (unsigned t = 1; t < threads; ++t) {
        others.push_back(std::make_unique<scorer>(st, user, notes));
        others.back()->tableready(*table, n / threads);
      }
    } catch (const std::bad_alloc&) {
      others.clear();
      threads = 1;
    }
  }
  std::vector<scorer*> scorers{&scoring};
  for (const auto& o : others) scorers.push_back(o.get());
  const std::unique_ptr<std::atomic<bool>[]> busy(new std::atomic<bool>[scorers.size()]);
  for (std::size_t t = 0; t < scorers.size(); ++t) busy[t].store(false);

  scores.assign(n, 0.0f);
  const runs parts{n, threads > 1 ? std::size_t{4} * threads : 1};
  picked.assign(parts.count, selection{});
  std::vector<std::vector<std::size_t>> deferred(parts.count);
  inpool(parts.count, threads, [&](std::size_t run) {
    // A scorer that no other run is using (there are as many as threads).
    std::size_t t = 0;
    for (;; t = (t + 1) % scorers.size()) {
      bool expected = false;
      if (busy[t].compare_exchange_strong(expected, true, std::memory_order_acquire)) break;
    }
    const std::size_t from = parts.from(run);
    const std::size_t to = parts.to(run);
    scorers[t]->scorerows(rows.data() + from, to - from, scores.data() + from, deferred[run], from);
    if (deferred[run].empty()) select(scores, from, to, keep, picked[run]);
    busy[t].store(false, std::memory_order_release);
    return true;
  });
  for (std::size_t run = 0; run < parts.count; ++run) {
    if (deferred[run].empty()) continue;
    for (const std::size_t i : deferred[run]) scores[i] = scoring.casescore(*candidates[i]);
    select(scores, parts.from(run), parts.to(run), keep, picked[run]);
  }
  return true;
}

}  // namespace

caseinst* selectbestcase(state& st, const caseinst& user) {
  if (st.cs.candidates.empty()) return nullptr;
  scorer scoring(st, user);
  try {
    std::vector<float> scores;
    std::vector<selection> picked;
    if (scorebytable(st, user, scoring, true, scores, 0, picked))
      return st.cs.candidates[bestof(picked)];
  } catch (const std::bad_alloc&) {
    // No room for the scores: the walk below needs none.
  }
  // Scoring side by side needs the process-wide intern table (texts of a
  // consultation's own scope are this thread's alone) and a scoring that
  // prints nothing.
  if (st.cs.candidates.size() >= SHAREDSCORING && scoring.silent() &&
      !transientinterns::active()) {
    const unsigned threads = workthreads();
    try {
      if (threads > 1) return bestinruns(st, user, threads);
    } catch (const std::bad_alloc&) {
      // The threads' scorers found no room: one walk, as below, needs none.
    }
  }
  float best = STARTSCORE;
  caseinst* bestcase = st.cs.candidates.front();
  for (caseinst* c : st.cs.candidates) {
    const float score = scoring.casescore(*c);
    if (score > best) {
      best = score;
      bestcase = c;
    }
  }
  return bestcase;
}

std::vector<rankedcase> rankcandidates(state& st, const caseinst& user, std::size_t top,
                                       bool notes) {
  std::vector<rankedcase> ranking;
  const std::vector<caseinst*>& candidates = st.cs.candidates;
  if (candidates.empty()) return ranking;
  scorer scoring(st, user, notes);
  // Besides the best, the next `rest` by score.
  const std::size_t rest = std::min(top > 0 ? top - 1 : 0, candidates.size() - 1);
  const std::size_t keep = rest + 1 <= KEPTINRUNS ? rest + 1 : 0;
  // Kept from one ranking to the next on this thread, so that a large one
  // does not take fresh pages each time.
  thread_local std::vector<float> scores;
  std::vector<selection> picked;
  if (!scorebytable(st, user, scoring, notes, scores, keep, picked)) {
    scores.clear();
    scores.reserve(candidates.size());
    for (caseinst* c : candidates) scores.push_back(scoring.casescore(*c));
    picked.assign(1, selection{});
    select(scores, 0, scores.size(), keep, picked[0]);
  }

  // The first entry is the case that selectbestcase takes, by its own rule;
  // the others best first, equal scores in candidate order (a score that is
  // not a number last).
  const std::size_t bestindex = bestof(picked);
  const auto before = [&](std::size_t a, std::size_t b) { return ranksbefore(scores, a, b); };
  std::vector<std::size_t> order;
  if (keep > 0) {
    for (const selection& s : picked) order.insert(order.end(), s.top.begin(), s.top.end());
    std::sort(order.begin(), order.end(), before);
    std::erase(order, bestindex);
  } else {
    order.reserve(scores.size() - 1);
    for (std::size_t i = 0; i < scores.size(); ++i)
      if (i != bestindex) order.push_back(i);
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(rest),
                      order.end(), before);
  }
  order.resize(std::min(rest, order.size()));
  order.insert(order.begin(), bestindex);
  for (const std::size_t i : order) {
    rankedcase& r = ranking.emplace_back();
    r.stored = candidates[i];
    r.score = scoring.casescore(*r.stored, r.fields);
  }
  return ranking;
}

std::vector<float> candidatescores(state& st, const caseinst& user, bool notes) {
  std::vector<float> scores;
  scores.reserve(st.cs.candidates.size());
  scorer scoring(st, user, notes);
  for (caseinst* c : st.cs.candidates) scores.push_back(scoring.casescore(*c));
  return scores;
}

void explainranking(state& st, const std::vector<rankedcase>& ranking) {
  // The columns: the fields in the order they first took part.
  std::vector<interned> fields;
  for (const rankedcase& r : ranking)
    for (const fieldshare& f : r.fields)
      if (std::find(fields.begin(), fields.end(), f.name) == fields.end()) fields.push_back(f.name);
  const auto cell = [](float x) { return format("%.5f", static_cast<double>(x)); };
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> header = {"", "case", "score"};
  for (const interned& f : fields) header.push_back(f.str());
  rows.push_back(header);
  for (std::size_t i = 0; i < ranking.size(); ++i) {
    const rankedcase& r = ranking[i];
    std::vector<std::string> row = {format("%zu", i + 1), r.stored->name, cell(r.score)};
    for (const interned& f : fields) {
      const auto share = std::find_if(r.fields.begin(), r.fields.end(),
                                      [&](const fieldshare& s) { return s.name == f; });
      row.push_back(share != r.fields.end() ? cell(share->score) : "-");
    }
    rows.push_back(std::move(row));
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  std::string text = "\n\nBest candidates by score, with each field's share:\n\n";
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      const std::size_t pad = widths[c] - row[c].size();
      if (c > 0) line += "  ";
      // The case names to the left, numbers to the right.
      if (c == 1)
        line += row[c] + std::string(pad, ' ');
      else
        line += std::string(pad, ' ') + row[c];
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  say(st, text + "\n");
}

float casescore(state& st, const caseinst& stored, const caseinst& user) {
  scorer scoring(st, user);
  return scoring.casescore(stored);
}

float fieldscore(state& st, const fieldval& stored, const fieldval& user) {
  userfield f(st, user, stored.name);
  return scorefield(st, f, stored);
}

float fieldweight(const state& st, const std::string& name) {
  const fielddef* def = findfielddef(name, st.kb.casedef);
  return def ? weightof(st, *def) : 1.0f;
}

int isanonymousfield(const state& st, const std::string& name, const caseinst& c) {
  if (findfielddef(name, st.kb.casedef)) return 0;
  if (findfielddef(name, c.localdefs)) return 0;
  return 1;
}

const moddef* rangefor(const state& st, float a, float b, const std::string& name) {
  for (const moddef& m : st.kb.moddefs) {
    if (m.type == NUMBERTYPE && m.fieldname == name && m.low <= a && a <= m.high && m.low <= b &&
        b <= m.high)
      return &m;
  }
  return nullptr;
}

int sameabstraction(const state& st, const std::string& a, const std::string& b) {
  if (isabstraction(st, a) || isabstraction(st, b)) return 0;
  for (const moddef& m : st.kb.moddefs) {
    if (m.type != SYMBOLTYPE) continue;
    bool hasa = false;
    bool hasb = false;
    for (const std::string& s : m.symbols) {
      hasa = hasa || s == a;
      hasb = hasb || s == b;
    }
    if (hasa && hasb) return 1;
  }
  return 0;
}

float keywordscore(state& st, const listitem* stored, const listitem* user) {
  userwords words(user);
  return words.score(fieldweight(st, "keywords"), stored);
}

int wordmatch(const std::string& a, const std::string& b) {
  std::string x;
  std::string y;
  return skeletonsmatch(skeletoninto(a, x), skeletoninto(b, y)) ? 1 : 0;
}

std::string wordskeleton(const std::string& word) {
  std::string buffer;
  return std::string(skeletoninto(word, buffer));
}

float listscore(state& st, float weight, const listitem* a, const listitem* b) {
  const int n = listlength(b);
  if (n == 0) return 0.0f;
  double total = 0.0;
  for (const listitem* p = a; p; p = p->next.get()) total += contribution(st, *p, b);
  return static_cast<float>(total / n * weight);
}

float prefixscore(state& st, float weight, const listitem* a, const listitem* b) {
  // Nested lists are compared with an explicit stack of the comparisons in
  // progress, so that a deeply nested list does not deepen the call stack.
  struct comparison {
    const listitem* p;  // the current items of the first and the second list
    const listitem* q;
    int length;  // of the first list
    float factor;
    double total = 0.0;
    bool stopped = false;
  };
  const int length = listlength(a);
  if (length == 0) return 0.0f;
  std::vector<comparison> pending;
  pending.push_back({a, b, length, weight});
  for (;;) {
    comparison& c = pending.back();
    bool descend = false;
    while (!c.stopped && c.p && c.q) {
      if (c.p->type() != c.q->type()) {
        c.stopped = true;
        break;
      }
      switch (c.p->type()) {
        case STRINGTYPE:
          if (c.p->text() == c.q->text())
            c.total += 1.0;
          else
            c.stopped = true;
          break;
        case NUMBERTYPE:
          if (c.p->number() == c.q->number())
            c.total += 1.0;
          else
            c.stopped = true;
          break;
        case SYMBOLTYPE:
          if (c.p->text() == c.q->text())
            c.total += 1.0;
          else if (partialsymbol(st, c.p->text(), c.q->text()))
            c.total += PARTIALMATCH;
          else
            c.stopped = true;
          break;
        case LISTTYPE:
          // An empty first sub-list scores 0, which stops the walk.
          if (listlength(c.p->list()) == 0)
            c.stopped = true;
          else
            descend = true;
          break;
        default:
          unknownlisttype(st);
      }
      if (c.stopped || descend) break;
      c.p = c.p->next.get();
      c.q = c.q->next.get();
    }
    if (descend) {
      const listitem* subp = c.p->list();
      const listitem* subq = c.q->list();
      pending.push_back({subp, subq, listlength(subp), 1.0f});  // c dangles from here on
      continue;
    }
    const float score = static_cast<float>(c.total / c.length * c.factor);
    pending.pop_back();
    if (pending.empty()) return score;
    comparison& parent = pending.back();
    if (score > 0.0f) {
      parent.total += score;
      parent.p = parent.p->next.get();
      parent.q = parent.q->next.get();
    } else {
      parent.stopped = true;
    }
  }
}

int usertextmatch(const state& st, const std::string& a, const std::string& b) {
  if (!st.cs.usercase) return 0;
  const fieldval* v = findfieldval(a, st.cs.usercase->problem.get());
  return v && v->type() == STRINGTYPE && v->text() == b ? 1 : 0;
}

}  // namespace veltran
