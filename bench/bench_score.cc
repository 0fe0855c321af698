// Case selection over large generated casebases, and word matching.
//
// Two shapes of case: "full" has an indexed kind, a colour with abstractions,
// a size with a similarity range, an owner, a list of three parts and a list
// of four keywords (the user types six words); "plain" has only the first
// four. Every case is a candidate. BM_findcandidates gathers the candidates
// of an abstraction through the index. BM_walkcasebase touches every value and
// list item of every case without scoring: the cost of reaching the records
// at all, below which selection cannot go.
#include <benchmark/benchmark.h>

#include <deque>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kb/records.h"
#include "kb/state.h"
#include "retrieve/retrieve.h"
#include "retrieve/score.h"

namespace veltran {
namespace {

enum shape { FULL = 0, PLAIN = 1 };

const std::vector<std::string> kinds = {"pump", "valve", "motor", "fan",  "belt",
                                        "gear", "seal",  "pipe",  "tank", "hose"};
const std::vector<std::string> colours = {"red", "orange", "yellow", "green", "blue", "grey"};

std::vector<std::string> vocabulary(std::mt19937& random, int count) {
  std::uniform_int_distribution<int> length(3, 9);
  std::uniform_int_distribution<int> letter(0, 25);
  std::vector<std::string> words;
  for (int i = 0; i < count; ++i) {
    std::string w;
    for (int n = length(random); n > 0; --n) w += static_cast<char>('a' + letter(random));
    words.push_back(w);
  }
  return words;
}

std::unique_ptr<listitem> symbols(std::mt19937& random, const std::vector<std::string>& from,
                                  int count) {
  poolptr<listitem> head;
  poolptr<listitem>* link = &head;
  for (int i = 0; i < count; ++i) {
    *link = newsymbolitem(from[random() % from.size()]);
    link = &(*link)->next;
  }
  return head;
}

struct vocabularies {
  std::vector<std::string> parts, words, owners;
};

void describe(std::mt19937& random, caseinst& c, const vocabularies& v, shape s, int keywords) {
  poolptr<fieldval>* link = &c.problem;
  auto add = [&](std::unique_ptr<fieldval> value) {
    *link = std::move(value);
    link = &(*link)->next;
  };
  add(newsymbolval("kind", kinds[random() % kinds.size()]));
  add(newsymbolval("colour", colours[random() % colours.size()]));
  add(newnumberval("size", static_cast<float>(random() % 1000) / 10.0f));
  add(newstringval("owner", v.owners[random() % v.owners.size()]));
  if (s == PLAIN) return;
  add(newlistval("parts", symbols(random, v.parts, 3)));
  add(newlistval("keywords", symbols(random, v.words, keywords)));
}

struct casebase {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st{in, out, err};

  casebase(int count, shape s) {
    std::mt19937 random(20240601);
    auto field = [&](const std::string& name, short type, float weight) {
      fielddef f;
      f.name = name;
      f.type = type;
      f.weight = f.baseweight = weight;
      st.kb.casedef.push_back(std::move(f));
    };
    field("kind", SYMBOLTYPE, 1);
    st.kb.casedef.back().symbols = kinds;
    field("colour", SYMBOLTYPE, 2);
    st.kb.casedef.back().symbols = colours;
    field("size", NUMBERTYPE, 1);
    field("owner", STRINGTYPE, 0.5f);
    field("parts", LISTTYPE, 1);
    field("keywords", LISTTYPE, 1.5f);
    st.kb.indexdefs.push_back({"kind", {}});
    moddef warm;
    warm.type = SYMBOLTYPE;
    warm.absname = "warm";
    warm.symbols = {"red", "orange", "yellow"};
    st.kb.moddefs.push_back(warm);
    moddef cool = warm;
    cool.absname = "cool";
    cool.symbols = {"green", "blue"};
    st.kb.moddefs.push_back(cool);
    moddef range;
    range.type = NUMBERTYPE;
    range.fieldname = "size";
    range.low = 0;
    range.high = 100;
    st.kb.moddefs.push_back(range);

    moddef rotating = warm;
    rotating.absname = "rotating";
    rotating.symbols = {"pump", "motor", "fan"};
    st.kb.moddefs.push_back(rotating);

    vocabularies v{vocabulary(random, 20), vocabulary(random, 300), vocabulary(random, 50)};
    std::map<std::string, std::deque<caseinst*>> index;
    for (int i = 0; i < count; ++i) {
      st.kb.casebase.push_back(newcaseinst("case" + std::to_string(i)));
      caseinst* c = st.kb.casebase.back().get();
      describe(random, *c, v, s, 4);
      st.cs.candidates.push_back(c);
      index[c->problem->text].push_back(c);
    }
    for (auto& [value, cases] : index)
      st.kb.indexdefs[0].entries.push_back({value, std::move(cases)});
    st.cs.usercase = newcaseinst("usercase");
    describe(random, *st.cs.usercase, v, s, 6);
  }
};

// One casebase of each size and shape, made when first needed (only one is
// kept, so that the large ones do not add up in memory).
casebase& generated(int count, shape s) {
  static std::pair<int, int> made{-1, -1};
  static std::unique_ptr<casebase> kb;
  if (made != std::pair<int, int>{count, s}) {
    kb.reset();
    kb = std::make_unique<casebase>(count, s);
    made = {count, s};
  }
  return *kb;
}

void BM_selectbestcase(benchmark::State& state) {
  casebase& kb = generated(static_cast<int>(state.range(0)), static_cast<shape>(state.range(1)));
  for (auto _ : state) {
    caseinst* best = selectbestcase(kb.st, *kb.st.cs.usercase);
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_walkcasebase(benchmark::State& state) {
  casebase& kb = generated(static_cast<int>(state.range(0)), static_cast<shape>(state.range(1)));
  for (auto _ : state) {
    std::size_t sum = 0;
    for (const caseinst* c : kb.st.cs.candidates) {
      for (const fieldval* v = c->problem.get(); v; v = v->next.get()) {
        sum += static_cast<std::size_t>(v->type) + v->name.size() + v->text.size();
        for (const listitem* i = v->list.get(); i; i = i->next.get()) sum += i->text.size();
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}

// Arguments: number of cases, shape. Grouped by casebase so that each is
// generated once.
void casebases(benchmark::internal::Benchmark* b) {
  b->ArgNames({"cases", "plain"})->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_selectbestcase)->Apply(casebases)->Args({100000, FULL});
BENCHMARK(BM_walkcasebase)->Apply(casebases)->Args({100000, FULL});
BENCHMARK(BM_selectbestcase)->Apply(casebases)->Args({1000000, FULL});
BENCHMARK(BM_walkcasebase)->Apply(casebases)->Args({1000000, FULL});
BENCHMARK(BM_selectbestcase)->Apply(casebases)->Args({100000, PLAIN});
BENCHMARK(BM_selectbestcase)->Apply(casebases)->Args({1000000, PLAIN});
BENCHMARK(BM_walkcasebase)->Apply(casebases)->Args({1000000, PLAIN});

// Candidates of an abstraction of three of the ten kinds (about 30% of the
// cases, merged from three index entries).
void BM_findcandidates(benchmark::State& state) {
  casebase& kb = generated(static_cast<int>(state.range(0)), static_cast<shape>(state.range(1)));
  const std::vector<caseinst*> all = kb.st.cs.candidates;
  for (auto _ : state) {
    findcandidates(kb.st, {{"kind", "rotating"}});
    benchmark::DoNotOptimize(kb.st.cs.candidates.data());
  }
  state.counters["candidates"] = static_cast<double>(kb.st.cs.candidates.size());
  kb.st.cs.candidates = all;
}
BENCHMARK(BM_findcandidates)->Apply(casebases)->Args({1000000, PLAIN});

void BM_wordmatch(benchmark::State& state) {
  std::mt19937 random(7);
  const std::vector<std::string> words = vocabulary(random, 1024);
  std::size_t i = 0;
  for (auto _ : state) {
    const int match = wordmatch(words[i % 1024], words[(i * 7 + 3) % 1024]);
    benchmark::DoNotOptimize(match);
    ++i;
  }
}
BENCHMARK(BM_wordmatch);

}  // namespace
}  // namespace veltran

BENCHMARK_MAIN();
