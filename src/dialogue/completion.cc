#include "dialogue/completion.h"

#include <algorithm>
#include <unordered_set>

namespace veltran {

namespace {

// Collects words once each, in the order first met.
struct wordset {
  std::vector<completion> words;
  std::unordered_set<std::string> seen;

  // An empty word is turned away before it reaches the set. When a word comes twice, the
  // replacement given first stands.
  void add(const std::string& word, const std::string& replacement = "") {
    if (!word.empty() && seen.insert(word).second) words.push_back({word, replacement});
  }
};

void addlistsymbols(wordset& set, const listitem* item) {
  // Nested lists are walked with an explicit stack: a deep list must not
  // deepen the call stack.
  std::vector<const listitem*> pending;
  for (;;) {
    for (; item; item = item->next.get()) {
      if (item->type() == SYMBOLTYPE) set.add(item->text());
      if (item->type() == LISTTYPE && item->list()) pending.push_back(item->list());
    }
    if (pending.empty()) return;
    item = pending.back();
    pending.pop_back();
  }
}

bool endsword(char c) {
  return c == ' ' || c == '\t' || c == '[' || c == ']' || c == '\'' || c == ',' || c == ';';
}

}  // namespace

std::vector<completion> choicewords(const fielddef& field) {
  wordset set;
  int position = 1;
  // The position advances even when add drops a repeated symbol, so the numbers agree with the
  // menu that showchoices prints: in red, red, blue the word blue completes to 3.
  for (const std::string& symbol : field.symbols) set.add(symbol, std::to_string(position++));
  return set.words;
}

std::vector<completion> indexfieldwords(const state& st) {
  wordset set;
  for (const indexdef& d : st.kb.indexdefs) set.add(d.name);
  return set.words;
}

std::vector<completion> indexvaluewords(const state& st, const std::string& fieldname) {
  wordset set;
  std::unordered_set<std::string> held;  // the field's symbols and the abstractions over them
  for (const fielddef& f : st.kb.casedef) {
    if (f.name != fieldname) continue;
    for (const std::string& symbol : f.symbols) {
      set.add(symbol);
      held.insert(symbol);
    }
  }
  // An abstraction may name another one defined after it: sweep until no
  // more abstractions join.
  std::vector<const moddef*> abstractions;
  bool grown = true;
  // Each further sweep needs at least one new name in held, so the loop ends. With the symbol red,
  // and bright over warm defined before warm over red, the first sweep takes warm, the second
  // bright, and the third finds nothing.
  while (grown) {
    grown = false;
    for (const moddef& m : st.kb.moddefs) {
      if (m.type != SYMBOLTYPE || held.count(m.absname)) continue;
      const bool over = std::any_of(m.symbols.begin(), m.symbols.end(),
                                    [&](const std::string& s) { return held.count(s) != 0; });
      if (over) {
        held.insert(m.absname);
        grown = true;
      }
    }
  }
  // A separate pass, because abstractions may join held in another order than that of their
  // definitions.
  for (const moddef& m : st.kb.moddefs) {
    if (m.type == SYMBOLTYPE && held.count(m.absname)) set.add(m.absname);
  }
  return set.words;
}

std::vector<completion> listwords(const state& st, const std::string& fieldname) {
  wordset set;
  for (const auto& c : st.kb.casebase) {
    for (const fieldval* v : {c->problem.get(), c->solution.get()}) {
      for (; v; v = v->next.get()) {
        if (v->type() == LISTTYPE && v->name == fieldname) addlistsymbols(set, v->list());
      }
    }
  }
  for (const moddef& m : st.kb.moddefs) {
    if (m.type != SYMBOLTYPE) continue;
    set.add(m.absname);
    for (const std::string& s : m.symbols) set.add(s);
  }
  return set.words;
}

std::vector<completion> yesnowords() { return {{"yes", ""}, {"no", ""}}; }

std::vector<completion> browsewords(bool hasnext) {
  std::vector<completion> words = {{"S", ""}, {"B", ""}};
  if (hasnext) words.push_back({"N", ""});
  return words;
}

completionedit completeword(std::string_view beforecursor, const std::vector<completion>& words) {
  std::size_t start = beforecursor.size();
  while (start > 0 && !endsword(beforecursor[start - 1])) --start;
  // Right after a separator this is empty, and an empty text matches every word.
  const std::string_view typed = beforecursor.substr(start);

  std::vector<const completion*> matches;
  std::unordered_set<std::string_view> seen;
  for (const completion& w : words) {
    if (w.word.compare(0, typed.size(), typed) == 0 && seen.insert(w.word).second)
      matches.push_back(&w);
  }
  completionedit edit;
  if (matches.empty()) return edit;
  if (matches.size() == 1) {
    const completion& only = *matches.front();
    if (!only.replacement.empty()) {
      // The typed letters give way to the number: "gr" matching only green, third in the menu,
      // erases 2 characters and inserts "3".
      edit.erase = typed.size();
      edit.insert = only.replacement;
    } else {
      edit.insert = only.word.substr(typed.size());
    }
    return edit;
  }
  // The longest prefix that all matches share.
  std::size_t common = matches.front()->word.size();
  // The shared length can only shrink from one match to the next. For "r" with red and reed it
  // ends at 2, so "e" is inserted; a second Tab can add nothing and lists both.
  for (const completion* m : matches) {
    const std::string& first = matches.front()->word;
    std::size_t i = 0;
    while (i < common && i < m->word.size() && m->word[i] == first[i]) ++i;
    common = i;
  }
  if (common > typed.size()) {
    edit.insert = matches.front()->word.substr(typed.size(), common - typed.size());
    return edit;
  }
  for (const completion* m : matches) {
    edit.choices.push_back(m->replacement.empty() ? m->word : m->replacement + ") " + m->word);
  }
  return edit;
}

}  // namespace veltran
