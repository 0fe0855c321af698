#include "frontends/import/table.h"

#include <csv.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>

#include "engine/jsonread.h"

namespace veltran::importer {

namespace {

constexpr std::size_t CHUNK = 1 << 20;
// Caps the open arrays and objects in JSON, and with them the recursion that later flattens nested
// objects.
constexpr int MAXDEPTH = 64;

bool isblank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Text made up of blanks alone comes back empty, which callers use as their test for a blank
// value.
std::string trimmed(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && isblank(text[b])) ++b;
  while (e > b && isblank(text[e - 1])) --e;
  return text.substr(b, e - b);
}

}  // namespace

void release(nlohmann::ordered_json& value) noexcept {
  if (value.is_array()) {
    for (auto& item : value) release(item);
    value.get_ref<nlohmann::ordered_json::array_t&>().clear();
  } else if (value.is_object()) {
    for (auto& item : value) release(item);
    value.get_ref<nlohmann::ordered_json::object_t&>().clear();
  }
}

// Checks the spelling by hand first, because from_chars alone would also take "inf" and "nan" and
// would stop quietly before trailing characters. On false, number is left untouched.
bool readnumber(const std::string& text, float& number) {
  std::string t = trimmed(text);
  std::size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
  }
  // At least one digit is needed on either side of the point: "5." and ".5" pass, "." and "-" do
  // not.
  if (digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t expdigits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++expdigits;
    if (expdigits == 0) return false;
  }
  if (i != t.size()) return false;
  const char* b = t.data();
  // from_chars accepts a leading minus but no plus, so "+1.5" is parsed from the 1 on.
  if (*b == '+') ++b;
  double d = 0;
  // The double is parsed first to tell the extremes apart: "1e-400" is out of range with a minus
  // after the e and gives 0, "1e400" is refused.
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Too small for a double is zero; too large is no number.
    bool tiny = t.find_first_of("eE") != std::string::npos &&
                t.find('-', t.find_first_of("eE")) != std::string::npos;
    if (!tiny) return false;
    number = 0.0f;
    return true;
  }
  if (ec != std::errc() || p != t.data() + t.size()) return false;
  float f = 0;
  // Parsing straight to float avoids rounding twice, once to double and again to float. Where the
  // float parse fails on range, as for "1e-50", the double is narrowed instead, here to 0.
  auto [q, fec] = std::from_chars(b, t.data() + t.size(), f);
  if (fec != std::errc() || q != t.data() + t.size()) f = static_cast<float>(d);
  if (!std::isfinite(f)) return false;
  number = f;
  return true;
}

// The match is exact apart from surrounding blanks, so " NA " is a marker while "na" is not.
bool isnomarker(const std::string& text) {
  static const char* const markers[] = {"NA", "N/A", "n/a", "NaN", "nan", "null", "NULL", "None"};
  std::string t = trimmed(text);
  for (const char* m : markers)
    if (t == m) return true;
  return false;
}

void table::read(const std::function<void(std::vector<cell>&, long)>& each) {
  // The flag is set only after the check succeeds, so a file that failed is checked again on the
  // next read. Both readers rely on the text having passed.
  if (!checked_) {
    checktext();
    checked_ = true;
  }
  if (format_ == dataformat::csv || format_ == dataformat::tsv)
    readdelimited(each);
  else
    readjson(each);
}

std::size_t table::column(const std::string& name) {
  auto found = byname_.find(name);
  if (found != byname_.end()) return found->second;
  if (columns_.size() == MAXCOLUMNS)
    throw badinput{shown_ + ": more than " + std::to_string(MAXCOLUMNS) +
                   " columns, the most an import takes"};
  if (name.size() > MAXHEADER)
    throw badinput{shown_ + ": a key of more than " + std::to_string(MAXHEADER) +
                   " bytes, the longest column name an import takes"};
  byname_.emplace(name, columns_.size());
  columns_.push_back(name);
  return columns_.size() - 1;
}

// Every byte sequence must be UTF-8 without NUL bytes; the line of the first
// fault is reported.
void table::checktext() {
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw badinput{shown_ + ": cannot be opened"};
  std::vector<char> buffer(CHUNK);
  long line = 1;
  // Continuation bytes still expected. This and the bounds below live outside the read loop, so a
  // character cut by the end of a buffer carries on in the next one.
  int need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  bool any = false;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::streamsize n = in.gcount();
    for (std::streamsize i = 0; i < n; ++i) {
      unsigned char c = static_cast<unsigned char>(buffer[i]);
      // A file of nothing but blanks is reported as empty at the end, just like one of zero bytes.
      if (!isblank(static_cast<char>(c))) any = true;
      if (need > 0) {
        if (c < lo || c > hi)
          throw badinput{shown_ + ": line " + std::to_string(line) + " is not valid UTF-8"};
        // The narrowed bounds hold only for the byte right after the lead byte; further ones may
        // be anything from 0x80 to 0xBF.
        lo = 0x80, hi = 0xBF;
        --need;
        continue;
      }
      if (c == '\n') ++line;
      if (c == 0)
        throw badinput{shown_ + ": line " + std::to_string(line) +
                       " holds a NUL byte: not a text file"};
      if (c < 0x80) continue;
      // The lead byte sets how many bytes follow and, for some, a tighter range for the next one.
      // That rejects overlong forms (E0 80), surrogates (ED A0) and values above U+10FFFF (F4 90).
      // For example, E2 82 AC sets need to 2, and the next two bytes bring it back to 0.
      lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF)
        need = 1;
      else if (c == 0xE0)
        need = 2, lo = 0xA0;
      else if (c == 0xED)
        need = 2, hi = 0x9F;
      else if (c >= 0xE1 && c <= 0xEF)
        need = 2;
      else if (c == 0xF0)
        need = 3, lo = 0x90;
      else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
      else if (c == 0xF4)
        need = 3, hi = 0x8F;
      else
        throw badinput{shown_ + ": line " + std::to_string(line) + " is not valid UTF-8"};
    }
  }
  // The file ended in the middle of a character.
  if (need > 0) throw badinput{shown_ + ": line " + std::to_string(line) + " is not valid UTF-8"};
  if (!any) throw badinput{shown_ + " is empty"};
}

namespace {

// What libcsv hands over, kept until the parse call returns: no exception
// passes through the C library.
// A row keeps at most `keep` values; the values beyond are only counted,
// so that a line of a billion commas takes no memory.
struct csvrows {
  std::vector<std::string> current;
  std::size_t currentcount = 0;
  std::vector<std::vector<std::string>> done;
  std::vector<std::size_t> donecounts;  // the values of each row done
  std::size_t keep = MAXCOLUMNS + 1;
};

void onfield(void* data, std::size_t len, void* ctx) {
  auto* rows = static_cast<csvrows*>(ctx);
  if (rows->current.size() < rows->keep)
    rows->current.emplace_back(static_cast<const char*>(data), len);
  ++rows->currentcount;
}

void onrow(int, void* ctx) {
  auto* rows = static_cast<csvrows*>(ctx);
  rows->done.push_back(std::move(rows->current));
  rows->donecounts.push_back(rows->currentcount);
  rows->current.clear();
  rows->currentcount = 0;
}

// Replaces libcsv's own test for spaces, which would strip blanks around unquoted values. Text
// cells thereby keep their blanks.
int nospace(unsigned char) { return 0; }

}  // namespace

bool table::isgivenmarker(const std::string& t) const {
  for (const auto& m : nomarkers_)
    if (t == m) return true;
  return false;
}

cell table::textcell(std::string text) const {
  cell c;
  std::string t = trimmed(text);
  if (t.empty() || isgivenmarker(t)) {
    c.kind = cellkind::none;
    c.text = t;
    return c;
  }
  if (isnomarker(t)) {
    c.kind = cellkind::text;
    c.marker = true;
    c.text = std::move(text);
    return c;
  }
  float f;
  if (readnumber(t, f)) {
    c.kind = cellkind::number;
    c.number = f;
    c.text = t;
    return c;
  }
  c.kind = cellkind::text;
  c.text = std::move(text);
  return c;
}

void table::readdelimited(const std::function<void(std::vector<cell>&, long)>& each) {
  std::ifstream in(path_, std::ios::binary);
  if (!in) throw badinput{shown_ + ": cannot be opened"};
  csv_parser parser;
  if (csv_init(&parser, CSV_STRICT_FINI) != 0) throw badinput{"out of memory"};
  std::unique_ptr<csv_parser, void (*)(csv_parser*)> guard(&parser, csv_free);
  csv_set_space_func(&parser, nospace);
  if (format_ == dataformat::tsv) {
    csv_set_delim(&parser, CSV_TAB);
  } else {
    // A header line without a comma but with semicolons (or tabs) is a
    // table of that separator, as spreadsheets of some countries write it.
    // The first megabyte of it tells as well as the whole.
    std::ifstream head(path_, std::ios::binary);
    std::string line(CHUNK, '\0');
    head.read(line.data(), static_cast<std::streamsize>(line.size()));
    line.resize(static_cast<std::size_t>(head.gcount()));
    std::size_t end = line.find('\n');
    if (end != std::string::npos) line.resize(end);
    if (line.find(',') == std::string::npos) {
      if (line.find(';') != std::string::npos)
        csv_set_delim(&parser, ';');
      else if (line.find('\t') != std::string::npos)
        csv_set_delim(&parser, CSV_TAB);
    }
  }
  csvrows rows;
  std::vector<char> buffer(CHUNK);
  bool header = columns_.empty();
  bool first = true;
  long rowno = 0;
  std::vector<cell> cells;
  auto toomany = [&]() {
    return badinput{shown_ + ": the header has more than " + std::to_string(MAXCOLUMNS) +
                    " columns, the most an import takes"};
  };
  auto toolong = [&](std::size_t col) {
    return badinput{shown_ + ": the name of column " + std::to_string(col) + " is longer than " +
                    std::to_string(MAXHEADER) + " bytes, the longest an import takes"};
  };
  auto deliver = [&]() {
    for (std::size_t r = 0; r < rows.done.size(); ++r) {
      auto& fields = rows.done[r];
      std::size_t count = rows.donecounts[r];
      if (first) {
        first = false;
        if (count > MAXCOLUMNS) throw toomany();
        if (!fields.empty() && fields[0].rfind("\xEF\xBB\xBF", 0) == 0) fields[0].erase(0, 3);
        for (std::size_t i = 0; i < fields.size(); ++i)
          if (fields[i].size() > MAXHEADER) throw toolong(i + 1);
        if (header)
          for (auto& name : fields) columns_.push_back(name);  // alike names stay apart
        firstcolumns_ = columns_.size();
        rows.keep = columns_.size() + 1;
        continue;
      }
      // A line of blanks only is no row.
      if (count == 1 && trimmed(fields[0]).empty() && columns_.size() > 1) continue;
      ++rowno;
      if (count != columns_.size())
        throw badinput{shown_ + ": row " + std::to_string(rowno) + " has " + std::to_string(count) +
                       (count == 1 ? " value" : " values") + ", the header has " +
                       std::to_string(columns_.size())};
      cells.resize(fields.size());
      for (std::size_t i = 0; i < fields.size(); ++i) cells[i] = textcell(std::move(fields[i]));
      each(cells, rowno);
    }
    rows.done.clear();
    rows.donecounts.clear();
    // A header still being read is held to the limits before it ends.
    if (first && (rows.currentcount > MAXCOLUMNS)) throw toomany();
    if (first && parser.entry_pos > MAXHEADER) throw toolong(rows.currentcount + 1);
  };
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    std::size_t n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    std::size_t used = csv_parse(&parser, buffer.data(), n, onfield, onrow, &rows);
    deliver();
    if (used != n)
      throw badinput{shown_ + ": row " + std::to_string(rowno + 1) + ": not valid CSV (" +
                     csv_strerror(csv_error(&parser)) + ")"};
  }
  if ((parser.pstate == 2 && parser.quoted) || csv_fini(&parser, onfield, onrow, &rows) != 0)
    throw badinput{shown_ + ": row " + std::to_string(rowno + 1) +
                   ": a quoted value is not closed"};
  deliver();
  if (first) throw badinput{shown_ + " is empty"};
  if (rowno == 0) throw badinput{shown_ + " has a header but no rows"};
}

namespace {

using ojson = nlohmann::ordered_json;

// Builds one object at a time from the parser's events and hands it over
// as soon as it is complete. `toplevel` is the depth of the objects that are
// rows: 1 inside the array of a .json file, 0 for a line of JSON lines.
class rowbuilder : public nlohmann::json_sax<ojson> {
 public:
  rowbuilder(int toplevel, std::function<void(ojson&)> done)
      : toplevel_(toplevel), done_(std::move(done)) {}
  rowbuilder(const rowbuilder&) = delete;
  rowbuilder& operator=(const rowbuilder&) = delete;
  ~rowbuilder() override { release(row_); }

  std::string error;

  bool null() override { return value(ojson(nullptr)); }
  bool boolean(bool b) override { return value(ojson(b)); }
  bool number_integer(number_integer_t n) override { return value(ojson(n)); }
  bool number_unsigned(number_unsigned_t n) override { return value(ojson(n)); }
  bool number_float(number_float_t n, const string_t&) override { return value(ojson(n)); }
  bool string(string_t& s) override { return value(ojson(std::move(s))); }
  bool binary(binary_t&) override { return value(ojson(nullptr)); }

  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    if (depth_ == toplevel_) {
      row_ = ojson::object();
      keys_ = 0;
      stack_.push_back(&row_);
    } else if (depth_ > toplevel_) {
      stack_.push_back(insert(ojson::object()));
    } else {
      error =
          "a JSON array of objects was expected, the file holds an object (for an object a line, "
          "name the file .jsonl)";
      return false;
    }
    ++depth_;
    return true;
  }
  bool key(string_t& k) override {
    if (++keys_ > MAXCOLUMNS) {
      error = "a row of more than " + std::to_string(MAXCOLUMNS) +
              " keys, the most columns an import takes";
      return false;
    }
    if (k.size() > MAXHEADER) {
      error = "a key of more than " + std::to_string(MAXHEADER) +
              " bytes, the longest column name an import takes";
      return false;
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    --depth_;
    stack_.pop_back();
    if (depth_ == toplevel_) {
      ++element_;
      done_(row_);
      release(row_);
      row_ = ojson();
    }
    return true;
  }
  bool start_array(std::size_t) override {
    if (!deeper()) return false;
    if (depth_ < toplevel_) {
      ++depth_;  // the array of the whole file
      return true;
    }
    if (depth_ == toplevel_) return wrong("an array");
    stack_.push_back(insert(ojson::array()));
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    if (depth_ >= toplevel_) stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string what = ex.what();
    std::size_t close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
    for (char& c : what)
      if (c == '\n' || c == '\r') c = ' ';
    error = "not valid JSON: " + what;
    return false;
  }

  bool sawtop() const { return sawtop_; }

 private:
  bool deeper() {
    sawtop_ = true;
    if (depth_ >= MAXDEPTH) {
      error = "nested deeper than " + std::to_string(MAXDEPTH) + " levels";
      return false;
    }
    return true;
  }
  bool wrong(const char* what) {
    if (toplevel_ == 1)
      error = "a JSON array of objects was expected, element " + std::to_string(element_ + 1) +
              " is " + what;
    else
      error = "each line must hold a JSON object, this one holds " + std::string(what);
    return false;
  }
  bool value(ojson v) {
    sawtop_ = true;
    if (depth_ <= toplevel_) {
      const char* what = v.is_null()      ? "null"
                         : v.is_boolean() ? "true or false"
                         : v.is_string()  ? "a string"
                                          : "a number";
      if (depth_ < toplevel_) {
        error = std::string("a JSON array of objects was expected, the file holds ") + what;
        return false;
      }
      return wrong(what);
    }
    insert(std::move(v));
    return true;
  }
  ojson* insert(ojson v) {
    ojson* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    // The reader's guard has refused a key given twice, so the member is
    // added at the end without a search (a search in an object kept in
    // order takes time in the number of its keys).
    auto& members = top->get_ref<ojson::object_t&>();
    members.emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  int toplevel_;
  std::function<void(ojson&)> done_;
  int depth_ = 0;
  std::size_t keys_ = 0;  // in the row being built, at every depth
  long element_ = 0;
  bool sawtop_ = false;
  ojson row_;
  std::vector<ojson*> stack_;
  std::string key_;
};

}  // namespace

void table::readjson(const std::function<void(std::vector<cell>&, long)>& each) {
  long rowno = 0;
  std::vector<cell> cells;
  // The row's arrays are moved into its cells, not copied.
  std::function<void(ojson&, const std::string&)> flatten = [&](ojson& object,
                                                                const std::string& prefix) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      std::string name = prefix.empty() ? it.key() : prefix + "." + it.key();
      ojson& v = it.value();
      if (v.is_object()) {
        flatten(v, name);
        continue;
      }
      std::size_t col = column(name);
      if (cells.size() < columns_.size()) cells.resize(columns_.size());
      cell& c = cells[col];
      c = cell();
      if (v.is_null()) {
        c.text = "null";
      } else if (v.is_boolean()) {
        c.kind = cellkind::text;
        c.text = v.get<bool>() ? "true" : "false";
      } else if (v.is_string()) {
        c = textcell(v.get<std::string>());
        if (c.kind == cellkind::number) {  // a number in quotes stays a text
          c.kind = cellkind::text;
          c.text = v.get<std::string>();
        }
      } else if (v.is_number()) {
        c.text = v.dump();
        float f = v.is_number_float()      ? static_cast<float>(v.get<double>())
                  : v.is_number_unsigned() ? static_cast<float>(v.get<std::uint64_t>())
                                           : static_cast<float>(v.get<std::int64_t>());
        if (std::isfinite(f)) {
          c.kind = cellkind::number;
          c.number = f;
        } else {
          c.kind = cellkind::text;
        }
      } else if (v.is_array()) {
        c.kind = cellkind::list;
        c.list = std::move(v);
      }
    }
  };
  auto done = [&](ojson& row) {
    ++rowno;
    cells.assign(columns_.size(), cell());
    flatten(row, "");
    cells.resize(columns_.size());
    if (rowno == 1) firstcolumns_ = columns_.size();
    each(cells, rowno);
  };
  if (format_ == dataformat::json) {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw badinput{shown_ + ": cannot be opened"};
    rowbuilder builder(1, done);
    if (!jsonread::saxparse<ojson>(in, builder, builder.error)) {
      throw badinput{shown_ + ": " + builder.error};
    }
  } else {
    std::ifstream in(path_, std::ios::binary);
    if (!in) throw badinput{shown_ + ": cannot be opened"};
    std::string line;
    long lineno = 0;
    while (std::getline(in, line)) {
      ++lineno;
      if (lineno == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
      if (trimmed(line).empty()) continue;
      rowbuilder builder(0, done);
      long before = rowno;
      if (!jsonread::saxparse<ojson>(line, builder, builder.error)) {
        throw badinput{shown_ + ": line " + std::to_string(lineno) + ": " + builder.error};
      }
      if (rowno == before)
        throw badinput{shown_ + ": line " + std::to_string(lineno) + ": not a JSON object"};
    }
  }
  if (rowno == 0) throw badinput{shown_ + " holds no rows"};
}

}  // namespace veltran::importer
