// Case selection over large generated casebases, and word matching.
//
// The casebase has the shape of a typical case file: an indexed kind, a
// colour with abstractions, a size with a similarity range, an owner, a list
// of parts and a list of keywords; every case is a candidate.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kb/records.h"
#include "kb/state.h"
#include "retrieve/score.h"

namespace veltran {
namespace {

const std::vector<std::string> kinds = {"pump", "valve", "motor", "fan", "belt",
                                        "gear", "seal", "pipe", "tank", "hose"};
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
  std::unique_ptr<listitem> head;
  std::unique_ptr<listitem>* link = &head;
  for (int i = 0; i < count; ++i) {
    *link = newsymbolitem(from[random() % from.size()]);
    link = &(*link)->next;
  }
  return head;
}

void describe(std::mt19937& random, caseinst& c, const std::vector<std::string>& parts,
              const std::vector<std::string>& words, const std::vector<std::string>& owners,
              int keywords) {
  std::unique_ptr<fieldval>* link = &c.problem;
  auto add = [&](std::unique_ptr<fieldval> v) {
    *link = std::move(v);
    link = &(*link)->next;
  };
  add(newsymbolval("kind", kinds[random() % kinds.size()]));
  add(newsymbolval("colour", colours[random() % colours.size()]));
  add(newnumberval("size", static_cast<float>(random() % 1000) / 10.0f));
  add(newstringval("owner", owners[random() % owners.size()]));
  add(newlistval("parts", symbols(random, parts, 3)));
  add(newlistval("keywords", symbols(random, words, keywords)));
}

struct casebase {
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  state st{in, out, err};

  explicit casebase(int count) {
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

    const std::vector<std::string> parts = vocabulary(random, 20);
    const std::vector<std::string> words = vocabulary(random, 300);
    const std::vector<std::string> owners = vocabulary(random, 50);
    for (int i = 0; i < count; ++i) {
      st.kb.casebase.push_back(newcaseinst("case" + std::to_string(i)));
      describe(random, *st.kb.casebase.back(), parts, words, owners, 4);
      st.cs.candidates.push_back(st.kb.casebase.back().get());
    }
    st.cs.usercase = newcaseinst("usercase");
    describe(random, *st.cs.usercase, parts, words, owners, 6);
  }
};

casebase& generated(int count) {
  static std::map<int, std::unique_ptr<casebase>> made;
  auto& kb = made[count];
  if (!kb) kb = std::make_unique<casebase>(count);
  return *kb;
}

void BM_selectbestcase(benchmark::State& state) {
  casebase& kb = generated(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    caseinst* best = selectbestcase(kb.st, *kb.st.cs.usercase);
    benchmark::DoNotOptimize(best);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_selectbestcase)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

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
