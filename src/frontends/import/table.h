// The rows of a data set (CSV, TSV, a JSON array of objects or JSON lines),
// read one at a time so that a pass over a large file holds only the row
// being read.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

namespace veltran::importer {

enum class cellkind { none, text, number, list };

// Empties a JSON value from its leaves up. The library's own destructor of
// an array or object first takes memory (room for all its items), which
// fails when memory has run out, and a destructor that fails ends the
// process; a value emptied first needs none. Nesting is bounded (64), and
// so is the depth of this.
void release(nlohmann::ordered_json& value) noexcept;

struct cell {
  cell() = default;
  cell(const cell&) = default;
  cell(cell&&) noexcept = default;
  cell& operator=(const cell& other) {
    if (this == &other) return *this;
    release(list);
    kind = other.kind, text = other.text, marker = other.marker, number = other.number;
    list = other.list;
    return *this;
  }
  cell& operator=(cell&& other) noexcept {
    if (this == &other) return *this;
    release(list);
    kind = other.kind, text = std::move(other.text), marker = other.marker, number = other.number;
    list = std::move(other.list);
    return *this;
  }
  ~cell() { release(list); }

  cellkind kind = cellkind::none;
  // text: the value; number: its text as the data wrote it; none: the
  // marker that stood for no value ("NA"), or empty.
  std::string text;
  // text: one of the markers that data sets write for "no value" (NA,
  // None, ...): no value in a column of numbers, a value in a column of
  // texts, which only the whole column tells.
  bool marker = false;
  float number = 0.0f;          // number
  nlohmann::ordered_json list;  // list: a JSON array
};

enum class dataformat { csv, tsv, json, jsonl };

// A fault of the data set that stops the import: one line, without the
// "import: " in front.
struct badinput {
  std::string message;
};

// The most columns a table may have, and the longest column name (in
// bytes): a table beyond them is refused before its rows are read, so that
// the memory the columns take stays bounded.
constexpr std::size_t MAXCOLUMNS = 16384;
constexpr std::size_t MAXHEADER = 4096;

// Reads the rows of one data file. The columns are the header of a CSV or
// TSV file; for JSON they are the keys of the objects in the order in which
// they are first met (keys of nested objects joined by "."), so a second
// pass over the same file, with the same table, sees the same columns.
class table {
 public:
  table(std::string path, std::string shown, dataformat format)
      : path_(std::move(path)), shown_(std::move(shown)), format_(format) {}

  // Calls `each` with every row (as many cells as there are columns so far)
  // and its number, counted from 1 after the header. Throws badinput.
  void read(const std::function<void(std::vector<cell>&, long)>& each);

  const std::vector<std::string>& columns() const { return columns_; }
  // The columns of the first row: the header, or the keys of the first
  // JSON object.
  std::size_t firstcolumns() const { return firstcolumns_; }
  // Texts that are no value in every column (--na); empty cells always are.
  void nomarkers(std::vector<std::string> markers) { nomarkers_ = std::move(markers); }

 private:
  void readdelimited(const std::function<void(std::vector<cell>&, long)>& each);
  void readjson(const std::function<void(std::vector<cell>&, long)>& each);
  void checktext();  // UTF-8 and no NUL bytes, over the whole file
  std::size_t column(const std::string& name);
  cell textcell(std::string text) const;
  bool isgivenmarker(const std::string& trimmedtext) const;

  std::string path_;
  std::string shown_;  // the name the messages use
  dataformat format_;
  std::vector<std::string> columns_;
  std::unordered_map<std::string, std::size_t> byname_;
  std::size_t firstcolumns_ = 0;
  std::vector<std::string> nomarkers_;
  bool checked_ = false;
};

// A number as data sets write them: an optional sign, digits with an
// optional decimal point, an optional exponent, blanks around it allowed;
// true when it is one and finite as a single-precision number.
bool readnumber(const std::string& text, float& number);

// The markers that data sets write for "no value" (NA, N/A, NaN, null,
// None, ...), blanks around them allowed.
bool isnomarker(const std::string& text);

}  // namespace veltran::importer
