// The scoring table: the stored cases' problem values of the case
// definition's fields, one dense column per field over the casebase, so that
// scoring a million candidates reads a few bytes per field and candidate
// instead of walking each case's chains of records.
//
// Row r is the case at position r of the casebase when the table was made;
// a case added later takes the next row. A column holds, per row, the first
// problem value of its field's name, as scoring takes it:
//   - numbers as single-precision numbers;
//   - strings and symbols as small codes, numbered per column in the order
//     met, with the texts beside them (a query gives each code its degree);
//   - lists as small codes too: each distinct list is kept once, as the
//     number of its items and one word per item (its type and a code of its
//     text or number), and a query scores each distinct list once; for the
//     field named keywords, each text's skeleton is worked out once, here.
// A value that the column cannot hold (another type than the field's, a
// nested list) is IRREGULAR: that case's value is scored from its chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "kb/records.h"
#include "kb/state.h"

namespace veltran {

class scoringtable {
 public:
  // Cells of code and list columns that hold no code.
  static constexpr std::uint32_t ABSENT = 0xFFFFFFFFu;     // no problem value of the field
  static constexpr std::uint32_t IRREGULAR = 0xFFFFFFFEu;  // scored from the case's own values
  static constexpr std::uint32_t LARGESTCODE = (1u << 30) - 1;

  // Kinds of number cells.
  static constexpr std::uint8_t NUMBER = 0;
  static constexpr std::uint8_t NONUMBER = 1;  // no problem value of the field
  static constexpr std::uint8_t ODDNUMBER = 2;  // a value of another type

  // List items: the type in the top two bits, the code below.
  static constexpr std::uint32_t ITEMSTRING = 0u << 30;
  static constexpr std::uint32_t ITEMNUMBER = 1u << 30;
  static constexpr std::uint32_t ITEMSYMBOL = 2u << 30;
  static constexpr std::uint32_t ITEMTYPE = 3u << 30;

  struct column {
    interned name;
    short type = 0;         // the field's declared type
    bool keywords = false;  // a list field named keywords
    // NUMBERTYPE: the kind of each row's cell, and its number; where the
    // column holds few distinct numbers (`coded`), the code of its number
    // in `values` (in `cells`) instead.
    std::vector<float> numbers;
    std::vector<std::uint8_t> kinds;
    bool coded = false;
    std::vector<float> values;
    std::unordered_map<std::uint32_t, std::uint32_t> codeofvalue;  // by the number's bits
    // The code per row (of its text, of its list, of a coded number), in
    // cells of `width` bytes: one or two where the codes fit, the largest
    // two values of the width standing for ABSENT and IRREGULAR.
    int width = 4;
    std::vector<std::uint32_t> cells;
    std::vector<std::uint8_t> cells8;
    std::vector<std::uint16_t> cells16;
    void narrow();                    // the narrowest width its codes fit
    // Cells of rows 0 to n - 1 at the narrowest width for codes up to
    // `largest`, the cell of row r being cell(r).
    template <typename Cell>
    void makecells(std::uint32_t largest, std::size_t n, Cell cell);
    void append(std::uint32_t cell);  // a row's cell, widening where it must
    // LISTTYPE: the distinct lists, each its length and then its items, and
    // where each list's code starts.
    std::vector<std::uint32_t> items;
    std::vector<std::uint32_t> lists;
    // The texts of the codes (of the values, or of a list's text items),
    // and of a list's number items.
    std::vector<interned> texts;
    std::vector<float> itemnumbers;
    std::vector<std::string> skeletons;  // keywords: per text code
    // The code of a text by its identity, and of a number by its bits; made
    // when a case is added (start-up numbers the codes without them).
    std::unordered_map<std::uint32_t, std::uint32_t> codeoftext;
    std::unordered_map<std::uint32_t, std::uint32_t> codeofnumber;
    std::unordered_multimap<std::uint64_t, std::uint32_t> codeoflist;  // by the hash of its words

    // The code of a text, or ABSENT.
    std::uint32_t findtext(const interned& text) const;
  };

  // Makes the table over the whole casebase, side by side on `threads`.
  scoringtable(const knowledgebase& kb, unsigned threads);

  // The row of a case just put at the front of the casebase.
  std::uint32_t addcase(const caseinst& c);

  // Numbers of a column are coded while it has at most this many distinct ones.
  static constexpr std::size_t CODEDNUMBERS = 1u << 16;

  std::size_t rows() const { return rows_; }
  // The case of a row, while the table holds every stored case; else null.
  caseinst* caseat(std::uint32_t row) const;

  // The column of a field of the case definition, or null.
  const column* columnof(const interned& name) const;

  const std::vector<column>& columns() const { return columns_; }

  // Bytes held, for the memory figures.
  std::size_t bytes() const;

 private:
  const knowledgebase& kb_;
  std::size_t made_ = 0;  // rows made with the table
  std::size_t rows_ = 0;
  std::vector<column> columns_;
  std::unordered_map<std::uint32_t, std::size_t> columnbyname_;
  bool maps_ = false;  // the columns' code maps are made

  void makemaps();
};

}  // namespace veltran
