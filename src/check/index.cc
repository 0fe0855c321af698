#include "check/index.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <new>
#include <string_view>
#include <unordered_map>

#include "check/inparts.h"
#include "check/lookups.h"
#include "kb/sharing.h"
#include "kb/table.h"

namespace veltran {

namespace {

constexpr std::size_t NOBUCKET = static_cast<std::size_t>(-1);

// The scoring table over the casebase as it now stands; none where there is
// no room for it (scoring then walks the cases' values).
void maketable(state& st) {
  st.kb.table.reset();
  try {
    const caseparts parts = partsof(st);
    st.kb.table = std::make_shared<scoringtable>(st.kb, parts.threads);
  } catch (const std::bad_alloc&) {
    st.kb.table.reset();
  }
}

}  // namespace

const std::string& indexedvalue(state& st, const caseinst& c, const indexdef& d) {
  for (const fieldval* v = c.problem.get(); v != nullptr; v = v->next.get()) {
    if (v->name == d.name) return v->text();
  }
  fatal(st, format("Error - indexed field %s value undefined in case %s\n", d.name.c_str(),
                   c.name.c_str()));
}

// One pass over the casebase per index: each case goes into the bucket of
// its value. The nodes come out in the reverse order of the enumeration,
// each with its cases in casebase order, and a case without a value for the
// field stops the build at the first such case, as a walk of the casebase
// for each symbol in turn would.
void buildindex(state& st) {
  for (indexdef& d : st.kb.indexdefs) {
    const fielddef* f = findfielddef(d.name, st.kb.casedef);
    if (f == nullptr) fatal(st, format("Huh? - fieldname %s not defined\n", d.name.c_str()));
    d.entries.clear();
    const std::vector<std::string>& symbols = f->symbols;
    if (symbols.empty()) continue;

    // Bucket numbers of the distinct symbols, and where each first stands.
    std::unordered_map<std::string_view, std::size_t> bucketof;
    std::vector<std::size_t> firstat;
    std::vector<std::size_t> bucket(symbols.size());
    for (std::size_t p = 0; p < symbols.size(); ++p) {
      const auto [it, isnew] = bucketof.try_emplace(symbols[p], firstat.size());
      if (isnew) firstat.push_back(p);
      bucket[p] = it->second;
    }

    // Values and field names are interned: a case's value is found, and
    // matched to its bucket, by comparing pointers.
    std::unordered_map<interned, std::size_t> bucketbytext;
    for (const auto& [symbol, b] : bucketof) bucketbytext.emplace(interned(symbol), b);
    const interned field(d.name);
    std::vector<std::deque<caseinst*>> cases(firstat.size());
    std::vector<std::deque<std::uint32_t>> rows(firstat.size());
    const auto bucketin = [&](const caseinst& k, std::size_t& b) {
      const fieldval* v = k.problem.get();
      while (v != nullptr && v->name != field) v = v->next.get();
      if (v == nullptr) return false;
      const auto it = bucketbytext.find(v->text());
      b = it != bucketbytext.end() ? it->second : NOBUCKET;
      return true;
    };
    // Runs of cases side by side, each into buckets of its own, joined in
    // casebase order. False where a case has no value (the walk below
    // reports it) or the runs found no room (the walk needs less).
    const caseparts parts = partsof(st);
    // Each run first finds its cases' buckets and counts them; the lists
    // are then made at their full length and each run fills its own places,
    // so that no run keeps lists of its own beside them.
    const auto inruns = [&]() {
      try {
        std::vector<std::uint8_t> bucketofrow;
        const bool small = firstat.size() < 0xFF;
        if (small) bucketofrow.resize(st.kb.casebase.size());
        std::vector<std::vector<std::size_t>> counts(parts.count,
                                                     std::vector<std::size_t>(firstat.size()));
        std::atomic<bool> missing{false};
        inparallel(parts.count, parts.threads, [&](std::size_t part) {
          std::vector<std::size_t>& own = counts[part];
          for (std::size_t i = parts.from(part), to = parts.to(part); i < to; ++i) {
            std::size_t b;
            if (!bucketin(*st.kb.casebase[i], b)) {
              missing.store(true, std::memory_order_relaxed);
              return false;
            }
            if (small) bucketofrow[i] = b == NOBUCKET ? 0xFF : static_cast<std::uint8_t>(b);
            if (b != NOBUCKET) ++own[b];
          }
          return true;
        });
        if (missing.load()) return false;
        // Where each run's cases of each bucket start.
        for (std::size_t b = 0; b < firstat.size(); ++b) {
          std::size_t total = 0;
          for (std::vector<std::size_t>& own : counts) {
            const std::size_t n = own[b];
            own[b] = total;
            total += n;
          }
          cases[b].resize(total);
          rows[b].resize(total);
        }
        inparallel(parts.count, parts.threads, [&](std::size_t part) {
          std::vector<std::size_t>& at = counts[part];
          for (std::size_t i = parts.from(part), to = parts.to(part); i < to; ++i) {
            caseinst* k = st.kb.casebase[i].get();
            std::size_t b = NOBUCKET;
            if (small) {
              b = bucketofrow[i] == 0xFF ? NOBUCKET : bucketofrow[i];
            } else {
              bucketin(*k, b);
            }
            if (b != NOBUCKET) {
              const std::size_t p = at[b]++;
              cases[b][p] = k;
              rows[b][p] = static_cast<std::uint32_t>(i);
            }
          }
          return true;
        });
        return true;
      } catch (const std::bad_alloc&) {
        for (std::deque<caseinst*>& c : cases) std::deque<caseinst*>().swap(c);
        for (std::deque<std::uint32_t>& r : rows) std::deque<std::uint32_t>().swap(r);
        return false;
      }
    };
    const bool whole = parts.count > 1 && inruns();
    if (!whole) {
      std::uint32_t row = 0;
      for (const std::unique_ptr<caseinst>& k : st.kb.casebase) {
        std::size_t b;
        if (!bucketin(*k, b)) {
          indexedvalue(st, *k, d);  // reports the missing value
          continue;
        }
        if (b != NOBUCKET) {
          cases[b].push_back(k.get());
          rows[b].push_back(row);
        }
        ++row;
      }
    }

    // A symbol listed twice gets a node at each place, both with the same
    // cases; the first place, met last, takes the list itself. The room
    // for every node is taken first: growing would copy the lists made.
    d.entries.reserve(symbols.size());
    for (std::size_t p = symbols.size(); p-- > 0;) {
      std::deque<caseinst*>& list = cases[bucket[p]];
      if (list.empty()) continue;
      indexnode node;
      node.value = symbols[p];
      node.cases = firstat[bucket[p]] == p ? std::move(list) : list;
      node.rows = firstat[bucket[p]] == p ? std::move(rows[bucket[p]]) : rows[bucket[p]];
      d.entries.push_back(std::move(node));
    }
  }
  maketable(st);
}

// An index without nodes (every stored case gave the field a value outside
// its enumeration) gets its first node here, so that the added case can be
// found through it.
void indexcase(state& st) {
  if (st.kb.casebase.empty()) return;
  caseinst* k = st.kb.casebase.front().get();
  // The case's row: the next of the table, as long as the table holds every
  // stored case but this one.
  std::uint32_t row = static_cast<std::uint32_t>(-1);
  if (scoringtable* table = st.kb.table.get()) {
    if (table->rows() + 1 == st.kb.casebase.size() && table->rows() < row - 1) {
      try {
        row = table->addcase(*k);
      } catch (const std::bad_alloc&) {
        st.kb.table.reset();
      }
    } else {
      st.kb.table.reset();
    }
  }
  for (indexdef& d : st.kb.indexdefs) {
    const std::string& value = indexedvalue(st, *k, d);
    const auto it = std::find_if(d.entries.begin(), d.entries.end(),
                                 [&](const indexnode& n) { return n.value == value; });
    if (it != d.entries.end()) {
      it->cases.push_front(k);
      it->rows.push_front(row);
    } else {
      indexnode node;
      node.value = value;
      node.cases.push_back(k);
      node.rows.push_back(row);
      d.entries.push_back(std::move(node));
    }
  }
}

}  // namespace veltran
