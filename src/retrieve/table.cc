#include "retrieve/table.h"

#include <algorithm>
#include <cstring>

#include "kb/sharing.h"
#include "kb/state.h"
#include "retrieve/score.h"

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

// One run of rows as it is read: the list items of each list column, with
// the rows' cells pointing into them.
struct rawrun {
  std::vector<std::vector<std::uint64_t>> items;  // per column
};

}  // namespace

std::uint32_t scoringtable::column::findtext(const interned& text) const {
  const auto found = codeoftext.find(text.id());
  return found != codeoftext.end() ? found->second : ABSENT;
}

namespace {

// Reads one row: the first problem value of each column's name. Text cells
// get the text's identity, list cells the offset of the row's list in
// `items` (per column); the codes are given afterwards.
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
        if (v->type == NUMBERTYPE) {
          col.numbers[row] = v->number;
          col.kinds[row] = scoringtable::NUMBER;
        } else {
          col.kinds[row] = scoringtable::ODDNUMBER;
        }
        break;
      case STRINGTYPE:
      case SYMBOLTYPE:
        col.cells[row] = v->type == col.type ? v->text.id() : scoringtable::IRREGULAR;
        break;
      case LISTTYPE: {
        if (v->type != LISTTYPE) {
          col.cells[row] = scoringtable::IRREGULAR;
          break;
        }
        std::vector<std::uint64_t>& items = run.items[j];
        const std::size_t start = items.size();
        items.push_back(0);
        bool regular = true;
        std::uint32_t count = 0;
        for (const listitem* i = v->list.get(); i && regular; i = i->next.get()) {
          ++count;
          switch (i->type) {
            case STRINGTYPE:
              items.push_back(rawitem(scoringtable::ITEMSTRING, i->text.id()));
              break;
            case SYMBOLTYPE:
              items.push_back(rawitem(scoringtable::ITEMSYMBOL, i->text.id()));
              break;
            case NUMBERTYPE:
              items.push_back(rawitem(scoringtable::ITEMNUMBER, bitsof(i->number)));
              break;
            default:  // nested lists, and types that are none of the four
              regular = false;
          }
        }
        if (!regular || start >= scoringtable::IRREGULAR) {
          items.resize(start);
          col.cells[row] = scoringtable::IRREGULAR;
          break;
        }
        items[start] = count;
        col.cells[row] = static_cast<std::uint32_t>(start);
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

scoringtable::scoringtable(const knowledgebase& kb, unsigned threads) {
  // The texts of a scope of this thread's own read as such only here.
  if (transientinterns::active()) threads = 1;
  const std::size_t n = kb.casebase.size();
  cases_.reserve(n);
  for (const auto& c : kb.casebase) cases_.push_back(c.get());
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
    } else if (c.type >= STRINGTYPE && c.type <= LISTTYPE) {
      c.cells.assign(n, ABSENT);
    }
  }

  // The rows, in runs side by side.
  const runs parts{n, n >= (std::size_t{1} << 16) && threads > 1 ? std::size_t{4} * threads : 1};
  std::vector<rawrun> raw(parts.count);
  inparallel(parts.count, threads, [&](std::size_t part) {
    rawrun& run = raw[part];
    run.items.resize(columns_.size());
    std::vector<char> seen(columns_.size());
    for (std::size_t r = parts.from(part), to = parts.to(part); r < to; ++r)
      readrow(*cases_[r], static_cast<std::uint32_t>(r), columns_, run, seen);
    return true;
  });

  // The codes, a column at a time, side by side.
  inparallel(columns_.size(), threads, [&](std::size_t j) {
    column& c = columns_[j];
    if (c.type != STRINGTYPE && c.type != SYMBOLTYPE && c.type != LISTTYPE) return true;
    textcodes codes;
    if (c.type != LISTTYPE) {
      for (std::uint32_t& cell : c.cells)
        if (cell < IRREGULAR) cell = codes.codeof(cell, c.texts);
      return true;
    }
    std::unordered_map<std::uint32_t, std::uint32_t> numbercodes;
    std::size_t total = 0;
    for (const rawrun& run : raw) total += run.items[j].size();
    if (total >= IRREGULAR) {  // more items than a cell can point at
      for (std::uint32_t& cell : c.cells)
        if (cell != ABSENT) cell = IRREGULAR;
      return true;
    }
    c.items.reserve(total);
    for (std::size_t part = 0; part < parts.count; ++part) {
      const auto base = static_cast<std::uint32_t>(c.items.size());
      for (std::size_t r = parts.from(part), to = parts.to(part); r < to; ++r)
        if (c.cells[r] < IRREGULAR) c.cells[r] += base;
      std::vector<std::uint64_t>& items = raw[part].items[j];
      for (std::size_t i = 0; i < items.size();) {
        const auto count = static_cast<std::uint32_t>(items[i]);
        c.items.push_back(count);
        for (std::size_t k = i + 1; k <= i + count; ++k) {
          const auto type = static_cast<std::uint32_t>(items[k] >> 32);
          const auto payload = static_cast<std::uint32_t>(items[k]);
          std::uint32_t code;
          if (type == ITEMNUMBER) {
            const auto [it, isnew] =
                numbercodes.try_emplace(payload, static_cast<std::uint32_t>(c.itemnumbers.size()));
            if (isnew) c.itemnumbers.push_back(floatof(payload));
            code = it->second;
          } else {
            code = codes.codeof(payload, c.texts);
          }
          c.items.push_back(type | std::min(code, LARGESTCODE));
        }
        i += count + 1;
      }
      std::vector<std::uint64_t>().swap(items);
    }
    if (c.texts.size() > LARGESTCODE || c.itemnumbers.size() > LARGESTCODE) {
      for (std::uint32_t& cell : c.cells)
        if (cell != ABSENT) cell = IRREGULAR;
    }
    if (c.keywords) {
      c.skeletons.reserve(c.texts.size());
      for (const interned& t : c.texts) c.skeletons.push_back(wordskeleton(t.str()));
    }
    return true;
  });
}

void scoringtable::makemaps() {
  for (column& c : columns_) {
    for (std::size_t k = 0; k < c.texts.size(); ++k)
      c.codeoftext.emplace(c.texts[k].id(), static_cast<std::uint32_t>(k));
    for (std::size_t k = 0; k < c.itemnumbers.size(); ++k)
      c.codeofnumber.emplace(bitsof(c.itemnumbers[k]), static_cast<std::uint32_t>(k));
  }
  maps_ = true;
}

std::uint32_t scoringtable::addcase(const caseinst& c) {
  if (!maps_) makemaps();
  const auto row = static_cast<std::uint32_t>(cases_.size());
  cases_.push_back(const_cast<caseinst*>(&c));
  for (column& col : columns_) {
    if (col.type == NUMBERTYPE) {
      col.numbers.push_back(0.0f);
      col.kinds.push_back(NONUMBER);
    } else if (col.type >= STRINGTYPE && col.type <= LISTTYPE) {
      col.cells.push_back(ABSENT);
    }
  }
  rawrun run;
  run.items.resize(columns_.size());
  std::vector<char> seen(columns_.size());
  readrow(c, row, columns_, run, seen);
  const auto codeoftext = [](column& col, std::uint32_t id) {
    const auto [it, isnew] =
        col.codeoftext.try_emplace(id, static_cast<std::uint32_t>(col.texts.size()));
    if (isnew) {
      col.texts.push_back(interned::ofnumber(id));
      if (col.keywords) col.skeletons.push_back(wordskeleton(col.texts.back().str()));
    }
    return it->second;
  };
  for (std::size_t j = 0; j < columns_.size(); ++j) {
    column& col = columns_[j];
    if (col.type != STRINGTYPE && col.type != SYMBOLTYPE && col.type != LISTTYPE) continue;
    std::uint32_t& cell = col.cells[row];
    if (cell >= IRREGULAR) continue;
    if (col.type != LISTTYPE) {
      cell = codeoftext(col, cell);
      if (cell > LARGESTCODE) cell = IRREGULAR;
      continue;
    }
    const std::vector<std::uint64_t>& items = run.items[j];
    if (col.items.size() + items.size() >= IRREGULAR) {
      cell = IRREGULAR;
      continue;
    }
    cell = static_cast<std::uint32_t>(col.items.size());
    col.items.push_back(static_cast<std::uint32_t>(items[0]));
    for (std::size_t k = 1; k < items.size(); ++k) {
      const auto type = static_cast<std::uint32_t>(items[k] >> 32);
      const auto payload = static_cast<std::uint32_t>(items[k]);
      std::uint32_t code;
      if (type == ITEMNUMBER) {
        const auto [it, isnew] = col.codeofnumber.try_emplace(
            payload, static_cast<std::uint32_t>(col.itemnumbers.size()));
        if (isnew) col.itemnumbers.push_back(floatof(payload));
        code = it->second;
      } else {
        code = codeoftext(col, payload);
      }
      if (code > LARGESTCODE) {
        col.items.resize(cell);
        cell = IRREGULAR;
        break;
      }
      col.items.push_back(type | code);
    }
  }
  return row;
}

const scoringtable::column* scoringtable::columnof(const interned& name) const {
  const auto found = columnbyname_.find(name.id());
  return found != columnbyname_.end() ? &columns_[found->second] : nullptr;
}

std::size_t scoringtable::bytes() const {
  std::size_t total = cases_.capacity() * sizeof(caseinst*);
  for (const column& c : columns_) {
    total += c.numbers.capacity() * sizeof(float) + c.kinds.capacity() +
             c.cells.capacity() * sizeof(std::uint32_t) + c.items.capacity() * sizeof(std::uint32_t) +
             c.texts.capacity() * sizeof(interned) + c.itemnumbers.capacity() * sizeof(float);
    for (const std::string& s : c.skeletons) total += sizeof s + (s.size() > 15 ? s.capacity() : 0);
  }
  return total;
}

}  // namespace veltran
