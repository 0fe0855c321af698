#include "kb/table.h"

#include <algorithm>
#include <cstring>

#include "kb/sharing.h"
#include "kb/state.h"
#include "kb/skeleton.h"

namespace veltran {

namespace {

std::uint32_t bitsof(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return bits;
}

float floatof(std::uint32_t bits) {
  float x;
  std::memcpy(&x, &bits, sizeof x);
  return x;
}

// A list item as a row is first read: its type word and its text's identity
// or its number's bits; the codes are given afterwards.
std::uint64_t rawitem(std::uint32_t type, std::uint32_t payload) {
  return static_cast<std::uint64_t>(type) << 32 | payload;
}

std::uint64_t hashwords(const std::uint64_t* w, std::size_t n) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ w[i]) * 0xFF51AFD7ED558CCDull, h ^= h >> 29;
  return h;
}

// The distinct lists of one list column met by one run of rows, as read:
// each its length and raw items, numbered in the order met.
struct rawlists {
  std::vector<std::uint64_t> words;
  std::vector<std::uint32_t> starts;  // per local code
  std::vector<std::uint64_t> hashes;  // per local code
  // The codes by their hashes, by open addressing: code + 1, 0 where empty;
  // at most half full.
  std::vector<std::uint32_t> slots;

  // The local code of a list of raw words (its length first).
  std::uint32_t codeof(const std::vector<std::uint64_t>& list) {
    const std::uint64_t h = hashwords(list.data(), list.size());
    if (slots.size() < 2 * (starts.size() + 1)) grow();
    const std::size_t mask = slots.size() - 1;
    std::size_t i = static_cast<std::size_t>(h) & mask;
    for (; slots[i] != 0; i = (i + 1) & mask) {
      const std::uint32_t code = slots[i] - 1;
      if (hashes[code] != h) continue;
      const std::uint64_t* w = words.data() + starts[code];
      if (w[0] == list[0] && std::equal(list.begin(), list.end(), w)) return code;
    }
    const auto code = static_cast<std::uint32_t>(starts.size());
    starts.push_back(static_cast<std::uint32_t>(words.size()));
    hashes.push_back(h);
    words.insert(words.end(), list.begin(), list.end());
    slots[i] = code + 1;
    return code;
  }

 private:
  void grow() {
    std::vector<std::uint32_t> wider(std::max<std::size_t>(64, slots.size() * 2), 0);
    const std::size_t mask = wider.size() - 1;
    for (std::size_t code = 0; code < starts.size(); ++code) {
      std::size_t i = static_cast<std::size_t>(hashes[code]) & mask;
      while (wider[i] != 0) i = (i + 1) & mask;
      wider[i] = static_cast<std::uint32_t>(code + 1);
    }
    slots = std::move(wider);
  }
};

constexpr std::uint16_t LOCALABSENT = 0xFFFF;
constexpr std::uint16_t LOCALIRREGULAR = 0xFFFE;
// Rows of a run at most: fewer than its local codes can number.
constexpr std::size_t RUNROWS = 1u << 13;

// One run of rows as it is read: the distinct lists of each list column,
// with the rows' cells holding their local codes.
struct rawrun {
  std::vector<rawlists> lists;  // per column
  std::vector<std::uint64_t> scratch;
  // Code columns: per row of the run its local code (LOCALABSENT,
  // LOCALIRREGULAR, or below them: the place of its text's identity in
  // `ids`, or its list's code in `lists`); a run is short enough that the
  // codes fit.
  // Kept in one byte where the run's codes fit, and not at all where the
  // column has no value in the run.
  std::vector<std::vector<std::uint16_t>> codes;  // per column
  std::vector<std::vector<std::uint8_t>> codes8;  // per column
  std::vector<char> none;                         // per column: no value in the run

  std::uint16_t localcode(std::size_t j, std::size_t r) const {
    if (none[j]) return LOCALABSENT;
    if (!codes[j].empty()) return codes[j][r];
    const std::uint8_t c = codes8[j][r];
    return c == 0xFF ? LOCALABSENT : c == 0xFE ? LOCALIRREGULAR : c;
  }
  std::vector<std::vector<std::uint32_t>> ids;    // per text column, in the order met
};



}  // namespace

std::uint32_t scoringtable::column::findtext(const interned& text) const {
  const auto found = codeoftext.find(text.id());
  return found != codeoftext.end() ? found->second : ABSENT;
}

namespace {

// Reads one row: the first problem value of each column's name. Text cells
// get the text's identity, list cells the run's own code of the list; the
// codes of the whole table are given afterwards.
void readrow(const caseinst& c, std::uint32_t row, std::vector<scoringtable::column>& columns,
             rawrun& run, std::vector<char>& seen) {
  std::fill(seen.begin(), seen.end(), 0);
  std::size_t missing = columns.size();
  std::size_t next = 0;
  for (const fieldval* v = c.problem.get(); v && missing > 0; v = v->next.get()) {
    std::size_t j = next;
    if (j >= columns.size() || columns[j].name != v->name) {
      j = 0;
      while (j < columns.size() && columns[j].name != v->name) ++j;
      if (j == columns.size()) continue;  // a local field
    }
    next = j + 1;
    if (seen[j]) continue;
    seen[j] = 1;
    --missing;
    scoringtable::column& col = columns[j];
    switch (col.type) {
      case NUMBERTYPE:
        if (v->type() == NUMBERTYPE) {
          if (col.coded)
            col.cells[row] = bitsof(v->number());  // its code is given by addcase
          else
            col.numbers[row] = v->number();
          col.kinds[row] = scoringtable::NUMBER;
        } else {
          col.kinds[row] = scoringtable::ODDNUMBER;
        }
        break;
      case STRINGTYPE:
      case SYMBOLTYPE:
        col.cells[row] = v->type() == col.type ? v->text().id() : scoringtable::IRREGULAR;
        break;
      case LISTTYPE: {
        if (v->type() != LISTTYPE) {
          col.cells[row] = scoringtable::IRREGULAR;
          break;
        }
        std::vector<std::uint64_t>& list = run.scratch;
        list.assign(1, 0);
        bool regular = true;
        for (const listitem* i = v->list(); i && regular; i = i->next.get()) {
          switch (i->type()) {
            case STRINGTYPE:
              list.push_back(rawitem(scoringtable::ITEMSTRING, i->text().id()));
              break;
            case SYMBOLTYPE:
              list.push_back(rawitem(scoringtable::ITEMSYMBOL, i->text().id()));
              break;
            case NUMBERTYPE:
              list.push_back(rawitem(scoringtable::ITEMNUMBER, bitsof(i->number())));
              break;
            default:  // nested lists, and types that are none of the four
              regular = false;
          }
        }
        list[0] = list.size() - 1;
        if (!regular || list.size() > scoringtable::LARGESTCODE) {
          col.cells[row] = scoringtable::IRREGULAR;
          break;
        }
        col.cells[row] = run.lists[j].codeof(list);
        break;
      }
      default:
        break;
    }
  }
}

// Codes of texts by identity, numbered in the order met: by a table over
// the identities, or for identities far beyond the texts there are (the
// texts of a consultation's own scope) by a map.
class textcodes {
 public:
  std::uint32_t codeof(std::uint32_t id, std::vector<interned>& texts) {
    std::uint32_t* code;
    if (id < DIRECT) {
      if (id >= codes_.size())
        codes_.resize(std::max<std::size_t>(id + 1, codes_.size() * 2), scoringtable::ABSENT);
      code = &codes_[id];
    } else {
      code = &far_.try_emplace(id, scoringtable::ABSENT).first->second;
    }
    if (*code == scoringtable::ABSENT) {
      if (texts.size() > scoringtable::LARGESTCODE) return scoringtable::IRREGULAR;
      *code = static_cast<std::uint32_t>(texts.size());
      texts.push_back(interned::ofnumber(id));
    }
    return *code;
  }

 private:
  static constexpr std::uint32_t DIRECT = 1u << 26;
  std::vector<std::uint32_t> codes_;
  std::unordered_map<std::uint32_t, std::uint32_t> far_;
};

}  // namespace

scoringtable::scoringtable(const knowledgebase& kb, unsigned threads) : kb_(kb) {
  // The texts of a scope of this thread's own read as such only here.
  if (transientinterns::active()) threads = 1;
  const std::size_t n = kb.casebase.size();
  made_ = rows_ = n;
  for (const fielddef& d : kb.casedef) {
    const interned name(d.name);
    if (columnbyname_.count(name.id())) continue;
    columnbyname_.emplace(name.id(), columns_.size());
    column& c = columns_.emplace_back();
    c.name = name;
    c.type = d.type;
    c.keywords = d.type == LISTTYPE && d.name == "keywords";
    if (c.type == NUMBERTYPE) {
      c.numbers.assign(n, 0.0f);
      c.kinds.assign(n, NONUMBER);
    }
  }
  const auto hascodes = [](const column& c) {
    return c.type == STRINGTYPE || c.type == SYMBOLTYPE || c.type == LISTTYPE;
  };

  // The rows, in runs side by side, each read into columns of its own and
  // kept as the run's local codes (two bytes a cell), so that no column of
  // four-byte cells over the whole casebase is made. The runs' codes are
  // joined in row order below, so the codes come out numbered in the order
  // met however many runs there are.
  std::size_t count = n >= (std::size_t{1} << 16) && threads > 1 ? std::size_t{4} * threads : 1;
  count = std::max(count, (n + RUNROWS - 1) / RUNROWS);
  const runs parts{n, count};
  std::vector<rawrun> raw(parts.count);
  inparallel(parts.count, threads, [&](std::size_t part) {
    rawrun& run = raw[part];
    const std::size_t from = parts.from(part), rows = parts.to(part) - from;
    run.lists.resize(columns_.size());
    run.codes.resize(columns_.size());
    run.codes8.resize(columns_.size());
    run.none.assign(columns_.size(), 0);
    run.ids.resize(columns_.size());
    std::vector<column> own(columns_.size());
    for (std::size_t j = 0; j < columns_.size(); ++j) {
      own[j].name = columns_[j].name;
      own[j].type = columns_[j].type;
      if (own[j].type == NUMBERTYPE) {
        own[j].numbers.assign(rows, 0.0f);
        own[j].kinds.assign(rows, NONUMBER);
      } else if (hascodes(own[j])) {
        own[j].cells.assign(rows, ABSENT);
      }
    }
    std::vector<char> seen(columns_.size());
    for (std::size_t r = 0; r < rows; ++r)
      readrow(*kb.casebase[from + r], static_cast<std::uint32_t>(r), own, run, seen);
    for (std::size_t j = 0; j < columns_.size(); ++j) {
      column& c = own[j];
      if (c.type == NUMBERTYPE) {
        std::copy(c.numbers.begin(), c.numbers.end(), columns_[j].numbers.begin() + from);
        std::copy(c.kinds.begin(), c.kinds.end(), columns_[j].kinds.begin() + from);
        continue;
      }
      if (!hascodes(c)) continue;
      std::vector<std::uint16_t>& codes = run.codes[j];
      codes.resize(rows);
      std::unordered_map<std::uint32_t, std::uint16_t> local;
      for (std::size_t r = 0; r < rows; ++r) {
        const std::uint32_t cell = c.cells[r];
        if (cell == ABSENT) {
          codes[r] = LOCALABSENT;
        } else if (cell == IRREGULAR) {
          codes[r] = LOCALIRREGULAR;
        } else if (c.type == LISTTYPE) {
          codes[r] = static_cast<std::uint16_t>(cell);  // the run's own code of the list
        } else {
          const auto [it, isnew] =
              local.try_emplace(cell, static_cast<std::uint16_t>(run.ids[j].size()));
          if (isnew) run.ids[j].push_back(cell);
          codes[r] = it->second;
        }
      }
      const std::size_t distinct =
          c.type == LISTTYPE ? run.lists[j].starts.size() : run.ids[j].size();
      if (std::all_of(codes.begin(), codes.end(), [](std::uint16_t x) { return x == LOCALABSENT; })) {
        run.none[j] = 1;
        std::vector<std::uint16_t>().swap(codes);
      } else if (distinct < 0xFE) {
        run.codes8[j].resize(rows);
        for (std::size_t r = 0; r < rows; ++r)
          run.codes8[j][r] = codes[r] == LOCALABSENT ? 0xFF : codes[r] == LOCALIRREGULAR ? 0xFE
                                                                  : static_cast<std::uint8_t>(codes[r]);
        std::vector<std::uint16_t>().swap(codes);
      }
    }
    return true;
  });

  // The codes, a column at a time, side by side; each column's cells are
  // made at the narrowest width its codes fit, once its codes are known.
  const auto codecolumn = [&](std::size_t j) {
    column& c = columns_[j];
    if (c.type == NUMBERTYPE) {
      // Few distinct numbers are coded, so that a query scores each once:
      // the codes found by open addressing on the numbers' bits, first all
      // of them, then each row's.
      constexpr std::size_t SLOTS = 4 * CODEDNUMBERS;
      std::vector<std::uint64_t> slots(SLOTS, 0);  // bits << 32 | code + 1; 0: empty
      const auto slotof = [&](std::uint32_t bits) {
        std::size_t i = (bits * 0x9E3779B1u) >> (32 - 18);
        while (slots[i] != 0 && static_cast<std::uint32_t>(slots[i] >> 32) != bits)
          i = (i + 1) & (SLOTS - 1);
        return i;
      };
      for (std::size_t r = 0; r < c.numbers.size(); ++r) {
        if (c.kinds[r] != NUMBER) continue;
        const std::uint32_t bits = bitsof(c.numbers[r]);
        const std::size_t i = slotof(bits);
        if (slots[i] == 0) {
          if (c.values.size() >= CODEDNUMBERS) {  // too many: the numbers stay as they are
            std::vector<float>().swap(c.values);
            return;
          }
          c.values.push_back(c.numbers[r]);
          slots[i] = static_cast<std::uint64_t>(bits) << 32 | c.values.size();
        }
      }
      c.coded = true;
      c.makecells(c.values.empty() ? 0 : c.values.size() - 1, n, [&](std::size_t r) {
        if (c.kinds[r] != NUMBER) return std::uint32_t{0};
        return static_cast<std::uint32_t>(slots[slotof(bitsof(c.numbers[r]))] & 0xFFFFFFFFu) - 1;
      });
      std::vector<float>().swap(c.numbers);
      return;
    }
    if (!hascodes(c)) return;
    // Per run, the code of each of its local codes.
    std::vector<std::vector<std::uint32_t>> global(parts.count);
    std::uint32_t largest = 0;
    const auto cellsfrom = [&](bool fits) {
      c.makecells(largest, n, [&, part = std::size_t{0}, to = parts.to(0)](std::size_t r) mutable {
        while (r >= to) to = parts.to(++part);
        const std::uint16_t local = raw[part].localcode(j, r - parts.from(part));
        if (local == LOCALABSENT) return ABSENT;
        if (local == LOCALIRREGULAR || !fits) return IRREGULAR;
        return global[part][local];
      });
      for (rawrun& run : raw) {
        std::vector<std::uint16_t>().swap(run.codes[j]);
        std::vector<std::uint8_t>().swap(run.codes8[j]);
      }
    };
    textcodes codes;
    if (c.type != LISTTYPE) {
      for (std::size_t part = 0; part < parts.count; ++part) {
        std::vector<std::uint32_t>& ids = raw[part].ids[j];
        global[part].resize(ids.size());
        for (std::size_t k = 0; k < ids.size(); ++k) {
          global[part][k] = codes.codeof(ids[k], c.texts);
          if (global[part][k] < IRREGULAR) largest = std::max(largest, global[part][k]);
        }
        std::vector<std::uint32_t>().swap(ids);
      }
      cellsfrom(true);
      return;
    }
    // The runs' lists, each distinct one once, in the order met.
    rawlists all;
    for (std::size_t part = 0; part < parts.count; ++part) {
      rawlists& own = raw[part].lists[j];
      global[part].assign(own.starts.size(), 0);
      std::vector<std::uint64_t> list;
      for (std::size_t k = 0; k < own.starts.size(); ++k) {
        const std::uint64_t* w = own.words.data() + own.starts[k];
        list.assign(w, w + 1 + w[0]);
        global[part][k] = all.codeof(list);
      }
      own = rawlists{};
    }
    // Each list's items as the codes of their texts and numbers.
    std::unordered_map<std::uint32_t, std::uint32_t> numbercodes;
    bool fits = all.words.size() < IRREGULAR;
    c.items.reserve(all.words.size());
    c.lists.reserve(all.starts.size());
    for (std::size_t k = 0; k < all.starts.size() && fits; ++k) {
      const std::uint64_t* w = all.words.data() + all.starts[k];
      c.lists.push_back(static_cast<std::uint32_t>(c.items.size()));
      c.items.push_back(static_cast<std::uint32_t>(w[0]));
      for (std::size_t i = 1; i <= w[0]; ++i) {
        const auto type = static_cast<std::uint32_t>(w[i] >> 32);
        const auto payload = static_cast<std::uint32_t>(w[i]);
        std::uint32_t code;
        if (type == ITEMNUMBER) {
          const auto [it, isnew] =
              numbercodes.try_emplace(payload, static_cast<std::uint32_t>(c.itemnumbers.size()));
          if (isnew) c.itemnumbers.push_back(floatof(payload));
          code = it->second;
        } else {
          code = codes.codeof(payload, c.texts);
        }
        fits = fits && code <= LARGESTCODE;
        c.items.push_back(type | (code & LARGESTCODE));
      }
    }
    all = rawlists{};
    if (!fits) {  // more than the codes can number: every list is scored from its case
      c.items.clear();
      c.lists.clear();
    } else if (!c.lists.empty()) {
      largest = static_cast<std::uint32_t>(c.lists.size() - 1);
    }
    cellsfrom(fits);
    if (c.keywords) {
      c.skeletons.reserve(c.texts.size());
      for (const interned& t : c.texts) c.skeletons.push_back(skeletonof(t.str()));
    }
  };
  inparallel(columns_.size(), threads, [&](std::size_t j) {
    codecolumn(j);
    return true;
  });
}

caseinst* scoringtable::caseat(std::uint32_t row) const {
  // The casebase holds the added cases in front, the last added first.
  const std::size_t n = kb_.casebase.size();
  if (n != rows_ || row >= rows_) return nullptr;
  const std::size_t added = rows_ - made_;
  const std::size_t at = row < made_ ? added + row : added - 1 - (row - made_);
  return kb_.casebase[at].get();
}

namespace {

std::uint64_t hashcodes(const std::uint32_t* w, std::size_t n) {
  std::vector<std::uint64_t> wide(w, w + n);
  return hashwords(wide.data(), n);
}

}  // namespace

void scoringtable::makemaps() {
  for (column& c : columns_) {
    for (std::size_t k = 0; k < c.texts.size(); ++k)
      c.codeoftext.emplace(c.texts[k].id(), static_cast<std::uint32_t>(k));
    for (std::size_t k = 0; k < c.itemnumbers.size(); ++k)
      c.codeofnumber.emplace(bitsof(c.itemnumbers[k]), static_cast<std::uint32_t>(k));
    for (std::size_t k = 0; k < c.values.size(); ++k)
      c.codeofvalue.emplace(bitsof(c.values[k]), static_cast<std::uint32_t>(k));
    for (std::size_t k = 0; k < c.lists.size(); ++k) {
      const std::uint32_t* w = c.items.data() + c.lists[k];
      c.codeoflist.emplace(hashcodes(w, 1 + w[0]), static_cast<std::uint32_t>(k));
    }
  }
  maps_ = true;
}

std::uint32_t scoringtable::addcase(const caseinst& c) {
  if (!maps_) makemaps();
  const auto row = static_cast<std::uint32_t>(rows_);
  // The row is read into a row of its own, then coded and appended.
  std::vector<column> one(columns_.size());
  for (std::size_t j = 0; j < columns_.size(); ++j) {
    one[j].name = columns_[j].name;
    one[j].type = columns_[j].type;
    one[j].coded = columns_[j].coded;
    one[j].numbers.assign(1, 0.0f);
    one[j].kinds.assign(1, NONUMBER);
    one[j].cells.assign(1, one[j].type == NUMBERTYPE ? 0 : ABSENT);
  }
  rawrun run;
  run.lists.resize(columns_.size());
  std::vector<char> seen(columns_.size());
  readrow(c, 0, one, run, seen);
  for (std::size_t j = 0; j < columns_.size(); ++j) {
    column& col = columns_[j];
    if (col.type == NUMBERTYPE) {
      col.kinds.push_back(one[j].kinds[0]);
      if (!col.coded) col.numbers.push_back(one[j].numbers[0]);
    }
  }
  ++rows_;
  std::vector<std::uint32_t> cells(columns_.size());
  for (std::size_t j = 0; j < columns_.size(); ++j) cells[j] = one[j].cells[0];
  const auto codeoftext = [](column& col, std::uint32_t id) {
    const auto [it, isnew] =
        col.codeoftext.try_emplace(id, static_cast<std::uint32_t>(col.texts.size()));
    if (isnew) {
      col.texts.push_back(interned::ofnumber(id));
      if (col.keywords) col.skeletons.push_back(skeletonof(col.texts.back().str()));
    }
    return it->second;
  };
  for (std::size_t j = 0; j < columns_.size(); ++j) {
    column& col = columns_[j];
    if (col.type == NUMBERTYPE && col.coded && col.kinds[row] == NUMBER) {
      std::uint32_t& cell = cells[j];
      const auto [it, isnew] =
          col.codeofvalue.try_emplace(cell, static_cast<std::uint32_t>(col.values.size()));
      if (isnew) col.values.push_back(floatof(cell));
      cell = it->second;
      continue;
    }
    if (col.type != STRINGTYPE && col.type != SYMBOLTYPE && col.type != LISTTYPE) continue;
    std::uint32_t& cell = cells[j];
    if (cell >= IRREGULAR) continue;
    if (col.type != LISTTYPE) {
      cell = codeoftext(col, cell);
      if (cell > LARGESTCODE) cell = IRREGULAR;
      continue;
    }
    // The row's list in codes; the code of the same list if there is one.
    const std::uint64_t* w = run.lists[j].words.data();
    std::vector<std::uint32_t> list{static_cast<std::uint32_t>(w[0])};
    bool fits = true;
    for (std::size_t i = 1; i <= w[0]; ++i) {
      const auto type = static_cast<std::uint32_t>(w[i] >> 32);
      const auto payload = static_cast<std::uint32_t>(w[i]);
      std::uint32_t code;
      if (type == ITEMNUMBER) {
        const auto [it, isnew] = col.codeofnumber.try_emplace(
            payload, static_cast<std::uint32_t>(col.itemnumbers.size()));
        if (isnew) col.itemnumbers.push_back(floatof(payload));
        code = it->second;
      } else {
        code = codeoftext(col, payload);
      }
      fits = fits && code <= LARGESTCODE;
      list.push_back(type | (code & LARGESTCODE));
    }
    if (!fits || col.items.size() + list.size() >= IRREGULAR || col.lists.size() >= LARGESTCODE) {
      cell = IRREGULAR;
      continue;
    }
    const std::uint64_t h = hashcodes(list.data(), list.size());
    cell = ABSENT;
    const auto [from, to] = col.codeoflist.equal_range(h);
    for (auto it = from; it != to && cell == ABSENT; ++it) {
      const std::uint32_t* have = col.items.data() + col.lists[it->second];
      if (std::equal(list.begin(), list.end(), have)) cell = it->second;
    }
    if (cell == ABSENT) {
      cell = static_cast<std::uint32_t>(col.lists.size());
      col.lists.push_back(static_cast<std::uint32_t>(col.items.size()));
      col.items.insert(col.items.end(), list.begin(), list.end());
      col.codeoflist.emplace(h, cell);
    }
  }
  for (std::size_t j = 0; j < columns_.size(); ++j) {
    column& col = columns_[j];
    if (col.type == NUMBERTYPE ? col.coded : col.type >= STRINGTYPE && col.type <= LISTTYPE)
      col.append(cells[j]);
  }
  return row;
}

namespace {

template <typename T>
T narrowcell(std::uint32_t cell) {
  if (cell == scoringtable::ABSENT) return static_cast<T>(-1);
  if (cell == scoringtable::IRREGULAR) return static_cast<T>(-2);
  return static_cast<T>(cell);
}

}  // namespace

void scoringtable::column::narrow() {
  std::uint32_t largest = 0;
  for (const std::uint32_t cell : cells)
    if (cell < IRREGULAR) largest = std::max(largest, cell);
  if (largest < 0xFEu) {
    cells8.reserve(cells.size());
    for (const std::uint32_t cell : cells) cells8.push_back(narrowcell<std::uint8_t>(cell));
    width = 1;
  } else if (largest < 0xFFFEu) {
    cells16.reserve(cells.size());
    for (const std::uint32_t cell : cells) cells16.push_back(narrowcell<std::uint16_t>(cell));
    width = 2;
  } else {
    return;
  }
  std::vector<std::uint32_t>().swap(cells);
}

template <typename Cell>
void scoringtable::column::makecells(std::uint32_t largest, std::size_t n, Cell cell) {
  if (largest < 0xFEu) {
    cells8.resize(n);
    for (std::size_t r = 0; r < n; ++r) cells8[r] = narrowcell<std::uint8_t>(cell(r));
    width = 1;
  } else if (largest < 0xFFFEu) {
    cells16.resize(n);
    for (std::size_t r = 0; r < n; ++r) cells16[r] = narrowcell<std::uint16_t>(cell(r));
    width = 2;
  } else {
    cells.resize(n);
    for (std::size_t r = 0; r < n; ++r) cells[r] = cell(r);
    width = 4;
  }
}

void scoringtable::column::append(std::uint32_t cell) {
  const bool fits = cell >= IRREGULAR || (width == 1 ? cell < 0xFEu : width == 2 ? cell < 0xFFFEu : true);
  if (!fits) {
    // Wider cells from now on.
    std::vector<std::uint32_t> wide;
    wide.reserve(cells8.size() + cells16.size() + 1);
    for (const std::uint8_t v : cells8) wide.push_back(v == 0xFF ? ABSENT : v == 0xFE ? IRREGULAR : v);
    for (const std::uint16_t v : cells16)
      wide.push_back(v == 0xFFFF ? ABSENT : v == 0xFFFE ? IRREGULAR : v);
    std::vector<std::uint8_t>().swap(cells8);
    std::vector<std::uint16_t>().swap(cells16);
    cells = std::move(wide);
    width = 4;
  }
  if (width == 1)
    cells8.push_back(narrowcell<std::uint8_t>(cell));
  else if (width == 2)
    cells16.push_back(narrowcell<std::uint16_t>(cell));
  else
    cells.push_back(cell);
}

const scoringtable::column* scoringtable::columnof(const interned& name) const {
  const auto found = columnbyname_.find(name.id());
  return found != columnbyname_.end() ? &columns_[found->second] : nullptr;
}

std::size_t scoringtable::bytes() const {
  std::size_t total = 0;
  for (const column& c : columns_) {
    total += c.numbers.capacity() * sizeof(float) + c.kinds.capacity() +
             c.values.capacity() * sizeof(float) +
             c.cells.capacity() * sizeof(std::uint32_t) + c.cells8.capacity() +
             c.cells16.capacity() * sizeof(std::uint16_t) + c.items.capacity() * sizeof(std::uint32_t) +
             c.lists.capacity() * sizeof(std::uint32_t) +
             c.texts.capacity() * sizeof(interned) + c.itemnumbers.capacity() * sizeof(float);
    for (const std::string& s : c.skeletons) total += sizeof s + (s.size() > 15 ? s.capacity() : 0);
  }
  return total;
}

}  // namespace veltran
