#include "retrieve/score.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "check/lookups.h"
#include "kb/chains.h"

namespace veltran {

namespace {

bool istext(const listitem& item) { return item.type == STRINGTYPE || item.type == SYMBOLTYPE; }

// The letters that a word's skeleton leaves out (lower case only).
bool isskeletonletter(char c) {
  return c == 'n' || c == 'a' || c == 's' || c == 't' || c == 'i' || c == 'e';
}

// The skeleton of a word, written into a buffer that the caller reuses, so
// that scoring a million keyword lists allocates nothing once the buffers
// have grown.
void skeletoninto(std::string_view word, std::string& out) {
  out.clear();
  bool dropped = false;  // a skeleton letter was dropped since the last copy
  for (const char c : word) {
    if (isskeletonletter(c)) {
      dropped = true;
    } else if (out.empty() || c != out.back() || dropped) {
      out.push_back(c);
      dropped = false;
    }
  }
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

// The skeletons of a description's words, of each word joined to the next,
// and of each word joined to the next two, made once per selection.
class userwords {
 public:
  explicit userwords(const listitem* user) {
    std::string joined;
    for (const listitem* q = user; q; q = q->next.get()) {
      entry& e = entries_.emplace_back();
      if (!istext(*q)) continue;
      skeletoninto(q->text, e.forms[0]);
      e.present = 1;
      const listitem* q2 = q->next.get();
      if (!q2 || !istext(*q2)) continue;
      joined.assign(q->text).append(q2->text);
      skeletoninto(joined, e.forms[1]);
      e.present |= 2;
      const listitem* q3 = q2->next.get();
      if (!q3 || !istext(*q3)) continue;
      joined.append(q3->text);
      skeletoninto(joined, e.forms[2]);
      e.present |= 4;
    }
  }

  // weight × m / n, where n is the stored list's length and m counts the
  // user's words (single and joined) that match a stored keyword.
  float score(float weight, const listitem* stored) {
    const int n = listlength(stored);
    if (n == 0) return 0.0f;
    std::size_t count = 0;
    for (const listitem* k = stored; k; k = k->next.get()) {
      if (!istext(*k)) continue;
      if (count == keywords_.size()) keywords_.emplace_back();
      skeletoninto(k->text, keywords_[count++]);
    }
    int m = 0;
    for (const entry& e : entries_) {
      if (m >= n) break;
      for (int form = 0; form < 3; ++form) {
        if ((e.present & (1 << form)) && matchesany(e.forms[form], count)) ++m;
      }
    }
    return static_cast<float>(static_cast<double>(weight) * m / n);
  }

 private:
  struct entry {
    std::string forms[3];  // the word; joined to the next; joined to the next two
    unsigned char present = 0;
  };

  bool matchesany(const std::string& word, std::size_t count) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (skeletonsmatch(word, keywords_[i])) return true;
    }
    return false;
  }

  std::vector<entry> entries_;
  std::vector<std::string> keywords_;  // skeletons of the stored keywords, reused per case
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
  std::vector<std::string_view> partners;
  std::vector<std::pair<float, float>> ranges;  // a number field's ranges, in order
  std::unique_ptr<userwords> words;             // keywords: the user's words

  userfield(const state& st, const fieldval& u, const std::string& name) : value(&u) {
    const fielddef* def = findfielddef(name, st.kb.casedef);
    weight = def ? def->weight : 1.0f;
    global = def != nullptr;
    if (u.type == SYMBOLTYPE) {
      abstraction = isabstraction(st, u.text);
      if (!abstraction) {
        for (const moddef& m : st.kb.moddefs) {
          if (m.type != SYMBOLTYPE) continue;
          if (std::find(m.symbols.begin(), m.symbols.end(), u.text) == m.symbols.end()) continue;
          for (const std::string& p : m.symbols) {
            if (!isabstraction(st, p)) partners.emplace_back(p);
          }
        }
        std::sort(partners.begin(), partners.end());
      }
    } else if (u.type == NUMBERTYPE) {
      for (const moddef& m : st.kb.moddefs) {
        if (m.type == NUMBERTYPE && m.fieldname == name) ranges.emplace_back(m.low, m.high);
      }
    } else if (u.type == LISTTYPE && name == "keywords") {
      keywords = true;
      words = std::make_unique<userwords>(u.list.get());
    }
  }
};

// One field's score against the prepared usercase value.
float scorefield(state& st, userfield& f, const fieldval& s) {
  const fieldval& u = *f.value;
  if (s.type < STRINGTYPE || s.type > LISTTYPE)
    fatal(st, format("Huh? - Unknown type comparing field %s\n", s.name.c_str()));
  if (u.type != s.type) return 0.0f;
  const float w = f.weight;
  switch (s.type) {
    case STRINGTYPE:
      return s.text == u.text ? w : 0.0f;
    case SYMBOLTYPE:
      if (s.text == u.text) return w;
      if (!f.abstraction &&
          std::binary_search(f.partners.begin(), f.partners.end(), std::string_view(s.text)))
        return static_cast<float>(static_cast<double>(PARTIALMATCH) * w);
      return 0.0f;
    case NUMBERTYPE:
      if (s.number == u.number) return w;
      for (const auto& [lo, hi] : f.ranges) {
        if (lo <= s.number && s.number <= hi && lo <= u.number && u.number <= hi) {
          const double distance = std::fabs(static_cast<double>(u.number) - s.number);
          const double width = std::fabs(static_cast<double>(hi) - lo);
          return static_cast<float>(w * (1.0 - distance / width));
        }
      }
      return 0.0f;
    default:  // LISTTYPE
      if (f.keywords) return f.words->score(w, s.list.get());
      return listscore(st, w, s.list.get(), u.list.get());
  }
}

// Scores stored cases against one usercase.
class scorer {
 public:
  scorer(state& st, const caseinst& user) : st_(st) {
    for (const fieldval* u = user.problem.get(); u; u = u->next.get())
      fields_.emplace_back(st, *u, u->name);
  }

  float casescore(const caseinst& stored) {
    float total = 0.0f;
    for (userfield& f : fields_) {
      if (const fieldval* s = findfieldval(f.value->name, stored.problem.get()))
        total += scorefield(st_, f, *s);
    }
    for (userfield& f : fields_) {
      if (f.global || findfielddef(f.value->name, stored.localdefs)) continue;
      if (const fieldval* s = findfieldval(f.value->name, stored.solution.get())) {
        say(st_, format("anonymous field matches solution fieldname: %s\n", f.value->name.c_str()));
        total += scorefield(st_, f, *s);
      }
    }
    return total;
  }

 private:
  state& st_;
  std::vector<userfield> fields_;
};

// The partial match of two different symbols of lists.
bool partialsymbol(const state& st, const std::string& a, const std::string& b) {
  return sameabstraction(st, a, b) || usertextmatch(st, a, b);
}

}  // namespace

caseinst* selectbestcase(state& st, const caseinst& user) {
  if (st.cs.candidates.empty()) return nullptr;
  scorer scoring(st, user);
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
  return def ? def->weight : 1.0f;
}

int isanonymousfield(const state& st, const std::string& name, const caseinst& c) {
  if (findfielddef(name, st.kb.casedef)) return 0;
  if (findfielddef(name, c.localdefs)) return 0;
  return 1;
}

const moddef* rangefor(const state& st, float a, float b, const std::string& name) {
  for (const moddef& m : st.kb.moddefs) {
    if (m.type == NUMBERTYPE && m.fieldname == name && m.low <= a && a <= m.high &&
        m.low <= b && b <= m.high)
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
  skeletoninto(a, x);
  skeletoninto(b, y);
  return skeletonsmatch(x, y) ? 1 : 0;
}

std::string wordskeleton(const std::string& word) {
  std::string skeleton;
  skeletoninto(word, skeleton);
  return skeleton;
}

float listscore(state& st, float weight, const listitem* a, const listitem* b) {
  const int n = listlength(b);
  if (n == 0) return 0.0f;
  double total = 0.0;
  for (const listitem* p = a; p; p = p->next.get()) {
    for (const listitem* q = b; q; q = q->next.get()) {
      if (q->type != p->type) continue;
      double contribution = 0.0;
      switch (p->type) {
        case STRINGTYPE:
          if (p->text == q->text) contribution = 1.0;
          break;
        case NUMBERTYPE:
          if (p->number == q->number) contribution = 1.0;
          break;
        case SYMBOLTYPE:
          if (p->text == q->text)
            contribution = 1.0;
          else if (partialsymbol(st, p->text, q->text))
            contribution = PARTIALMATCH;
          break;
        case LISTTYPE:
          contribution = prefixscore(st, 1.0f, p->list.get(), q->list.get());
          break;
        default:
          unknownlisttype(st);
      }
      if (contribution > 0.0) {
        total += contribution;
        break;
      }
    }
  }
  return static_cast<float>(total / n * weight);
}

float prefixscore(state& st, float weight, const listitem* a, const listitem* b) {
  // Nested lists are compared with an explicit stack of the comparisons in
  // progress, so that a deeply nested list does not deepen the call stack.
  struct comparison {
    const listitem* p;  // the current items of the first and the second list
    const listitem* q;
    int length;         // of the first list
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
      if (c.p->type != c.q->type) {
        c.stopped = true;
        break;
      }
      switch (c.p->type) {
        case STRINGTYPE:
          if (c.p->text == c.q->text)
            c.total += 1.0;
          else
            c.stopped = true;
          break;
        case NUMBERTYPE:
          if (c.p->number == c.q->number)
            c.total += 1.0;
          else
            c.stopped = true;
          break;
        case SYMBOLTYPE:
          if (c.p->text == c.q->text)
            c.total += 1.0;
          else if (partialsymbol(st, c.p->text, c.q->text))
            c.total += PARTIALMATCH;
          else
            c.stopped = true;
          break;
        case LISTTYPE:
          // An empty first sub-list scores 0, which stops the walk.
          if (listlength(c.p->list.get()) == 0)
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
      const listitem* subp = c.p->list.get();
      const listitem* subq = c.q->list.get();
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
  return v && v->type == STRINGTYPE && v->text == b ? 1 : 0;
}

}  // namespace veltran
