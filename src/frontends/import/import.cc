// veltran import DATA: a case file made from a table. A first pass over the
// data learns each column's kind (numbers, a few symbols, text, lists); a
// second pass writes one case a row to a temporary file, which becomes the
// output only when the whole import succeeded.

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "frontends/frontend.h"
#include "frontends/import/convert.h"
#include "frontends/import/table.h"
#include "reader/reader.h"

namespace veltran::frontends {

namespace {

using namespace importer;
namespace fs = std::filesystem;

// What a column is written as. Symbols are an enumeration of the few different texts of a column;
// string is what remains when no other kind fits.
enum class fieldkind { number, symbols, string, list };

struct column {
  std::string header;  // as the data names it
  std::string name;    // the field name
  // What the first pass saw.
  long present = 0;
  long numbers = 0;
  bool allnumber = true;  // every value but the no-value markers a number
  bool anylist = false;
  float min = 0, max = 0;
  std::vector<std::string> distinct;  // the first max-symbols + 1 different texts
  std::unordered_set<std::string> seen;
  bool overflow = false;
  std::unordered_set<std::uint64_t> hashes;  // different texts, once not numbers only
  bool counting = false;
  bool capped = false;  // more different texts than are counted
  long markers = 0;     // cells of a no-value marker (NA, None, ...)
  // The different markers met while the column held numbers only, with the
  // count of different texts before each.
  std::vector<std::pair<std::string, std::size_t>> aside;
  bool asidefull = false;
  // What the second pass did with the markers and the no-values: text to
  // the rows in which it was taken as no value, or kept as a value.
  std::map<std::string, long> taken, kept;
  // What it becomes.
  bool numeric = false;  // numbers, with no-value markers at most
  fieldkind kind = fieldkind::string;
  bool solution = false;
  bool index = false;
  bool isname = false;
  std::unordered_map<std::string, std::string> symbols;  // text to symbol
  std::vector<std::string> symbolorder;
  long distinctcount() const {
    return counting ? static_cast<long>(hashes.size()) : static_cast<long>(distinct.size());
  }
  // The count of different values as a message gives it.
  std::string distinctshown(int maxsymbols, std::size_t countlimit) const {
    if (capped) return "more than " + std::to_string(countlimit);
    if (overflow && !counting) return "more than " + std::to_string(maxsymbols);
    return std::to_string(distinctcount());
  }
};

// The kinds of change, each reported on a line of its own; after the first
// ten of one kind in one column, the rest are counted and summed up at the end.
enum class change { renamed, empty, cut, quote, linebreak, symbol, number, listed, named, skipped };

class reporter {
 public:
  explicit reporter(std::ostream& err) : err_(err) {}
  // `another` when the value has been counted as changed by an earlier report.
  void report(change kind, long col, const std::string& line, bool another = false) {
    long& n = counts_[{kind, col}];
    ++n;
    if (kind != change::renamed && kind != change::skipped && !another) ++changed_;
    if (n <= 10) err_ << "import: " << printable(line) << "\n";
  }
  void summarize(const std::vector<column>& columns) {
    for (const auto& [key, n] : counts_) {
      if (n <= 10) continue;
      auto [kind, col] = key;
      std::string where = col >= 0 ? "column " + shown(columns, col) + ": " : "";
      static const std::map<change, const char*> what = {
          {change::empty, "more empty values left without an assignment"},
          {change::cut, "more strings cut to 50 bytes"},
          {change::quote, "more strings with a quote replaced by a backquote"},
          {change::linebreak,
           "more strings with a line break or control character replaced by a blank"},
          {change::symbol, "more values written as symbols"},
          {change::number, "more numbers that cannot be written exactly"},
          {change::listed, "more list values changed"},
          {change::named, "more case names made from values"},
          {change::skipped, "more rows skipped for the same reason"},
          {change::renamed, "more columns renamed"}};
      err_ << "import: " << where << (n - 10) << " " << what.at(kind) << " not shown\n";
    }
  }
  static std::string shown(const std::vector<column>& columns, long col) {
    return std::to_string(col + 1) + " (" + printable(columns[col].header) + ")";
  }
  long changed() const { return changed_; }

 private:
  std::ostream& err_;
  std::map<std::pair<change, long>, long> counts_;
  long changed_ = 0;
};

// Used only to count different texts without keeping them. Two texts with the same hash would
// count as one, so the result must not decide whether texts are equal.
std::uint64_t texthash(const std::string& text) {
  return std::hash<std::string>{}(text)*0x9E3779B97F4A7C15ull + text.size();
}

std::string lowered(std::string text) {
  // tolower is undefined for negative values other than EOF, hence the cast for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Thrown to end the import with a message and an exit code: 2 for a wrong option, 1 for trouble
// with the data or the files.
struct failure {
  int code;
  std::string message;
};

// The column a --index, --solution or --name argument names: its header,
// else its field name, else its number counted from 1.
long findcolumn(const std::vector<column>& columns, const std::string& which, const char* option) {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].header == which) return static_cast<long>(i);
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == which) return static_cast<long>(i);
  if (!which.empty() && which.find_first_not_of("0123456789") == std::string::npos) {
    // A number too large for any integer is no column either.
    unsigned long long n = 0;
    auto [end, ec] = std::from_chars(which.data(), which.data() + which.size(), n);
    if (ec == std::errc() && end == which.data() + which.size() && n >= 1 && n <= columns.size())
      return static_cast<long>(n - 1);
  }
  std::string names;
  for (const auto& c : columns) names += (names.empty() ? "" : ", ") + printable(c.header);
  throw failure{
      2, std::string(option) + " " + which + ": no such column (the columns: " + names + ")"};
}

std::string inquotes(const std::string& text) { return "'" + printable(text) + "'"; }

// A text of a number whose digits are not all zeros, though the number
// is (too small for a single-precision number).
bool underflows(std::string_view data, float number) {
  if (number != 0.0f) return false;
  for (char c : data) {
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

// The number as the reader takes it back; the data's own text when it is
// plain digits that read back as the number (the common case, and the
// quickest).
void writenumber(std::string& out, float number, bool& exact, std::string_view data = {}) {
  if (underflows(data, number)) {
    out += '0';
    exact = false;
    return;
  }
  if (number < 0) out += '-';
  if (!data.empty() && (data[0] == '-' || data[0] == '+')) data.remove_prefix(1);
  std::size_t digits = 0, points = 0;
  for (char c : data) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c == '.')
      ++points;
    else {
      digits = 0;
      break;
    }
  }
  if (digits > 0 && points <= 1 && data[0] != '.' && data.size() <= 50) {
    std::string plain(data);
    if (readback(plain) == std::fabs(number)) {
      exact = true;
      out += plain;
      return;
    }
  }
  out += numberliteral(std::fabs(number), exact);
}

struct importer_run {
  state& st;
  std::vector<column> columns;
  reporter rep;
  int maxsymbols;
  long rowsread = 0, written = 0, skipped = 0;
  nametable casenames;
  std::optional<long> namecol;

  importer_run(state& s, int maxsym) : st(s), rep(*s.io.err), maxsymbols(maxsym) {}

  // Different texts are counted up to this many in a column, so that a
  // column of a different text a row holds a bounded count, not the rows.
  std::size_t countlimit() const {
    return std::max<std::size_t>(100000, static_cast<std::size_t>(maxsymbols) + 1);
  }
  void count(column& c, const std::string& text) {
    if (c.capped) return;
    c.hashes.insert(texthash(text));
    if (c.hashes.size() >= countlimit()) {
      c.capped = true;
      c.hashes = {};
    }
  }

  // The markers kept aside join the texts where they were met.
  void mergeaside(column& c) {
    if (c.aside.empty() && !c.asidefull) return;
    if (!c.overflow) {
      std::vector<std::string> merged;
      std::size_t k = 0;
      for (std::size_t i = 0; i <= c.distinct.size(); ++i) {
        while (k < c.aside.size() && c.aside[k].second == i) merged.push_back(c.aside[k++].first);
        if (i < c.distinct.size()) merged.push_back(std::move(c.distinct[i]));
      }
      c.distinct = std::move(merged);
      for (const auto& [t, at] : c.aside) c.seen.insert(t);
      if (c.asidefull || static_cast<int>(c.distinct.size()) > maxsymbols) {
        c.overflow = true;
        c.seen.clear();
      }
    }
    c.aside.clear();
    c.asidefull = false;
  }

  void learn(std::vector<cell>& row) {
    if (columns.size() < row.size()) columns.resize(row.size());
    for (std::size_t i = 0; i < row.size(); ++i) {
      column& c = columns[i];
      const cell& v = row[i];
      if (v.kind == cellkind::none) continue;
      ++c.present;
      if (v.kind == cellkind::list) {
        c.anylist = true;
        continue;
      }
      if (v.marker && c.allnumber) {
        // A marker leaves the column one of numbers; it is kept aside in
        // case the column turns out to be one of texts.
        ++c.markers;
        bool known = false;
        for (const auto& [t, at] : c.aside) known = known || t == v.text;
        if (!known && static_cast<int>(c.aside.size()) <= maxsymbols)
          c.aside.emplace_back(v.text, c.distinct.size());
        else if (!known)
          c.asidefull = true;
        if (namecol && static_cast<long>(i) == *namecol && isidentifier(v.text))
          casenames.reserve(v.text);
        continue;
      }
      if (v.marker) ++c.markers;
      if (v.kind == cellkind::number) {
        ++c.numbers;
        if (c.numbers == 1 || v.number < c.min) c.min = v.number;
        if (c.numbers == 1 || v.number > c.max) c.max = v.number;
      } else if (c.allnumber) {
        c.allnumber = false;
        mergeaside(c);
        c.counting = !c.overflow;
        if (c.counting)
          for (const auto& t : c.distinct) count(c, t);
      }
      if (!c.overflow && !c.seen.count(v.text)) {
        c.seen.insert(v.text);
        c.distinct.push_back(v.text);
        if (static_cast<int>(c.distinct.size()) > maxsymbols) {
          c.overflow = true;  // too many for an enumeration: the texts are no longer kept
          c.seen.clear();
        }
      }
      if (c.counting) count(c, v.text);
      if (namecol && static_cast<long>(i) == *namecol && isidentifier(v.text))
        casenames.reserve(v.text);
    }
  }
};

}  // namespace

int import(state& st, const arguments& args) {
  CLI::App app{"Make a case file from a table: CSV, TSV, a JSON array of objects or JSON lines.",
               "veltran import"};
  std::string data, output, namecolumn, formatname;
  std::vector<std::string> indexcols, solutioncols, namarkers;
  int maxsymbols = 32;
  app.footer("A table may have at most " + std::to_string(MAXCOLUMNS) +
             " columns, each named in at most " + std::to_string(MAXHEADER) +
             " bytes; a\nwider one is refused before its rows are read.");
  app.add_option("DATA", data, "the data set: .csv, .tsv, .json, .jsonl, or - for standard input")
      ->required();
  app.add_option("--format", formatname,
                 "the format of DATA: csv, tsv, json or jsonl (default: told by the name's ending, "
                 "else by the first character: [ json, { jsonl, else csv)")
      ->check(CLI::IsMember({"csv", "tsv", "json", "jsonl"}))
      ->option_text("FORMAT");
  app.add_option("--index", indexcols,
                 "a column to index on (repeatable; default: the enumeration of fewest values)");
  app.add_option("--solution", solutioncols,
                 "a column of the solution (repeatable; default: the last column, in JSON the "
                 "last key of the first object)");
  app.add_option("--name", namecolumn,
                 "the column that names the cases (default: case1, case2, ...)");
  app.add_option("--max-symbols", maxsymbols,
                 "most different values of an enumeration (default: 32)")
      ->check(wholenumber(2, 1000000));
  app.add_option("--na", namarkers,
                 "a text that is no value in every column (repeatable); empty cells always are, "
                 "NA, N/A, NaN, null and None only in columns of numbers")
      ->option_text("MARKER ...");
  app.add_option("--output,-o", output,
                 "the case file to write (default: standard output); never the data file itself; "
                 "a symbolic link is written through, the link kept");
  int parsed = parseoptions(st, app, args);
  if (parsed >= 0) return parsed;
  bool tofile = app.count("--output") > 0;

  std::ostream& err = *st.io.err;
  // Standard input kept in a file for the two passes, and the case file
  // being written: removed however the run ends, an exception (out of
  // memory) too, without needing memory to do it.
  struct temporaries {
    std::string spool, temp;
    ~temporaries() {
      if (!spool.empty()) ::unlink(spool.c_str());
      if (!temp.empty()) ::unlink(temp.c_str());
    }
  } files;
  std::string& spool = files.spool;
  std::string& temp = files.temp;
  auto cleanup = [&]() {
    if (!spool.empty()) ::unlink(spool.c_str());
    if (!temp.empty()) ::unlink(temp.c_str());
    spool.clear();
    temp.clear();
  };
  bool progress = isatty(STDERR_FILENO) && st.io.err == &std::cerr;

  try {
    // The output: never the data itself (followed through links), and a
    // symbolic link is written through to the file it names.
    std::string target = output;
    if (tofile) {
      if (output.empty())
        throw failure{2, "--output: an empty file name (leave out --output for standard output)"};
      std::error_code ec;
      for (int hops = 0; fs::is_symlink(fs::symlink_status(target, ec)); ++hops) {
        if (hops == 40) throw failure{2, "--output " + output + ": too many symbolic links"};
        fs::path to = fs::read_symlink(target, ec);
        if (ec) throw failure{2, "--output " + output + ": " + ec.message()};
        target = to.is_absolute() ? to.string() : (fs::path(target).parent_path() / to).string();
      }
      if (fs::is_directory(target, ec))
        throw failure{2, "--output " + output + ": a directory, not a file"};
      struct stat in {
      }, out{};
      if (data != "-" && ::stat(data.c_str(), &in) == 0 && ::stat(target.c_str(), &out) == 0 &&
          in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw failure{2, "--output " + output + " is the data file " + data +
                             ": the import would replace it; give another file"};
    }

    // The data set and its format.
    std::string path = data, shown = data;
    dataformat format = dataformat::csv;
    auto byfirstcharacter = [&](const std::string& file) {
      // Told by its first character: [ an array, { an object a line.
      std::ifstream in(file, std::ios::binary);
      char c = 0;
      while (in.get(c) && (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\xEF' ||
                           c == '\xBB' || c == '\xBF')) {
      }
      if (c == '[')
        format = dataformat::json;
      else if (c == '{')
        format = dataformat::jsonl;
    };
    if (data == "-") {
      shown = "standard input";
      std::string pattern = (fs::temp_directory_path() / "veltran-import-XXXXXX").string();
      int fd = mkstemp(pattern.data());
      if (fd < 0) throw failure{1, "cannot make a temporary file"};
      close(fd);
      spool = path = pattern;
      std::ofstream keep(spool, std::ios::binary);
      std::vector<char> chunk(1 << 16);
      while (*st.io.in) {
        st.io.in->read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        keep.write(chunk.data(), st.io.in->gcount());
      }
      if (!keep.flush()) throw failure{1, "cannot keep standard input in " + spool};
      keep.close();
      byfirstcharacter(spool);
    } else {
      std::error_code ec;
      if (!fs::exists(data, ec)) throw failure{1, data + ": no such file"};
      if (fs::is_directory(data, ec)) throw failure{1, data + ": a directory, not a data file"};
      std::string ext = lowered(fs::path(data).extension().string());
      if (ext == ".tsv" || ext == ".tab")
        format = dataformat::tsv;
      else if (ext == ".json")
        format = dataformat::json;
      else if (ext == ".jsonl" || ext == ".ndjson")
        format = dataformat::jsonl;
      else if (ext != ".csv")
        byfirstcharacter(data);
    }
    if (formatname == "csv")
      format = dataformat::csv;
    else if (formatname == "tsv")
      format = dataformat::tsv;
    else if (formatname == "json")
      format = dataformat::json;
    else if (formatname == "jsonl")
      format = dataformat::jsonl;
    table rows(path, shown, format);
    rows.nomarkers(namarkers);
    importer_run run(st, maxsymbols);

    // First pass: what each column holds.
    long seenrows = 0;
    bool namefirst = !namecolumn.empty();
    rows.read([&](std::vector<cell>& row, long) {
      if (namefirst) {
        // The name column is known once the header is.
        namefirst = false;
        std::vector<column> probe(rows.columns().size());
        for (std::size_t i = 0; i < probe.size(); ++i) probe[i].header = rows.columns()[i];
        for (std::size_t i = 0; i < probe.size(); ++i) probe[i].name = probe[i].header;
        try {
          run.namecol = findcolumn(probe, namecolumn, "--name");
        } catch (const failure&) {
          run.namecol.reset();  // a JSON key not met yet; looked up again below
        }
      }
      run.learn(row);
      if (progress && ++seenrows % 100000 == 0)
        err << "\rimport: " << seenrows << " rows looked at" << std::flush;
    });
    if (progress && seenrows >= 100000) err << "\r\033[K" << std::flush;
    std::vector<column>& cols = run.columns;
    cols.resize(rows.columns().size());
    for (std::size_t i = 0; i < cols.size(); ++i) cols[i].header = rows.columns()[i];

    // Field names: unique identifiers; a header that already is one keeps it.
    nametable fieldnames;
    for (auto& c : cols)
      if (isidentifier(c.header)) fieldnames.reserve(c.header);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      std::string made = makename(cols[i].header, "f");
      if (cols[i].header.empty()) made = "column" + std::to_string(i + 1);
      cols[i].name = fieldnames.unique(made, made == cols[i].header);
    }

    // Roles.
    if (!namecolumn.empty()) {
      long n = findcolumn(cols, namecolumn, "--name");
      cols[n].isname = true;
      if (!run.namecol || *run.namecol != n) {
        run.namecol = n;  // a JSON key: the names kept in the first pass were not looked at
        run.casenames = nametable();
      }
    }
    for (const auto& s : solutioncols) {
      long n = findcolumn(cols, s, "--solution");
      if (cols[n].isname)
        throw failure{2, "--solution " + s + ": the column names the cases (--name)"};
      cols[n].solution = true;
    }
    if (solutioncols.empty()) {
      // The last column of the header, or the last key of the first JSON
      // object: a key that only later rows have is no solution by default.
      long last = static_cast<long>(std::min(rows.firstcolumns(), cols.size()));
      for (long i = last - 1; i >= 0; --i)
        if (!cols[i].isname) {
          cols[i].solution = true;
          break;
        }
    }
    long problems = 0;
    for (const auto& c : cols)
      if (!c.solution && !c.isname) ++problems;
    if (problems == 0 || problems == static_cast<long>(cols.size()))
      throw failure{
          1, shown +
                 ": at least two columns are needed, one for the problem and one for the solution"};

    // Kinds. The markers of no value are no value in a column of numbers,
    // and values in any other.
    for (auto& c : cols) {
      c.numeric = c.allnumber && c.numbers > 0 && !c.anylist;
      if (c.numeric) {
        c.present -= c.markers;
        c.aside.clear();
      } else {
        run.mergeaside(c);
      }
      if (c.anylist)
        c.kind = fieldkind::list;
      else if (c.numeric)
        c.kind = fieldkind::number;
      else if (!c.overflow && c.distinct.size() >= 2)
        c.kind = fieldkind::symbols;
      else
        c.kind = fieldkind::string;
    }
    for (const auto& s : indexcols) {
      long n = findcolumn(cols, s, "--index");
      column& c = cols[n];
      std::string what = "--index " + s + ": ";
      if (c.solution || c.isname) throw failure{2, what + "the column is not part of the problem"};
      if (c.kind == fieldkind::list)
        throw failure{1, what + "the column holds lists; an index needs single values"};
      if (c.overflow)
        throw failure{1, what + "the column has more than " + std::to_string(maxsymbols) +
                             " different values; raise --max-symbols to " +
                             (c.capped ? "more than " + std::to_string(run.countlimit())
                                       : std::to_string(c.distinctcount()) + " or more") +
                             " to index on it"};
      if (c.distinct.size() < 2)
        throw failure{1, what + "the column has " +
                             std::string(c.distinct.empty() ? "no value" : "one value only") +
                             "; an index needs at least two"};
      c.kind = fieldkind::symbols;  // numbers too, when asked for
      c.index = true;
    }
    if (indexcols.empty()) {
      long best = -1;
      for (std::size_t i = 0; i < cols.size(); ++i) {
        const column& c = cols[i];
        if (c.solution || c.isname || c.kind != fieldkind::symbols) continue;
        if (best < 0 || c.distinct.size() < cols[best].distinct.size()) best = static_cast<long>(i);
      }
      if (best < 0) {
        // A wide table's message names its first columns and counts the rest.
        constexpr std::size_t NAMED = 20;
        std::string list;
        std::size_t listed = 0;
        std::size_t more = 0;
        for (const auto& c : cols) {
          if (c.solution || c.isname || c.kind == fieldkind::list) continue;
          if (listed == NAMED) {
            ++more;
            continue;
          }
          ++listed;
          std::string count = c.distinctshown(maxsymbols, run.countlimit());
          list += (list.empty() ? "" : ", ") + c.header + " (" + count + " different " +
                  (c.kind == fieldkind::number ? "number" : "value") + (count == "1" ? ")" : "s)");
        }
        throw failure{
            1, "no problem column can be the index (it needs 2 to " + std::to_string(maxsymbols) +
                   " different values); give --index COL, with --max-symbols raised to "
                   "fit it; the columns: " +
                   list + (more ? " and " + std::to_string(more) + " more" : std::string())};
      }
      cols[best].index = true;
    }

    // Symbols of the problem's enumerations, one for each different text;
    // a text that already is a name keeps it. The field's own name is no
    // symbol of its enumeration.
    for (auto& c : cols) {
      if (c.kind != fieldkind::symbols || c.solution || c.isname) continue;
      nametable made;
      made.reserve(c.name);
      made.unique(c.name, true);
      for (const auto& t : c.distinct)
        if (isidentifier(t) && t != c.name) made.reserve(t);
      for (const auto& t : c.distinct) {
        std::string base = makename(t, "v");
        std::string symbol = made.unique(base, base == t);
        c.symbols.emplace(t, symbol);
        c.symbolorder.push_back(symbol);
      }
    }
    for (const auto& c : cols) {
      if (c.isname) continue;
      if (c.name != c.header)
        run.rep.report(
            change::renamed, &c - cols.data(),
            "column " + reporter::shown(cols, &c - cols.data()) + " becomes the field " + c.name);
    }

    // The head of the case file: definitions, index, similarity ranges.
    std::string dir = ".";
    if (tofile) {
      fs::path parent = fs::path(target).parent_path();
      if (!parent.empty()) dir = parent.string();
    } else {
      dir = fs::temp_directory_path().string();
    }
    std::string pattern = (fs::path(dir) / ".veltran-import-XXXXXX").string();
    int fd = mkstemp(pattern.data());
    if (fd < 0) throw failure{1, "cannot make a temporary file in " + dir};
    temp = pattern;
    std::FILE* out = fdopen(fd, "w");
    if (!out) {
      close(fd);
      throw failure{1, "cannot write " + temp};
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> outguard(out, std::fclose);
    std::vector<char> outbuffer(1 << 20);
    std::setvbuf(out, outbuffer.data(), _IOFBF, outbuffer.size());
    std::string text;
    auto flush = [&]() {
      if (!text.empty() && std::fwrite(text.data(), 1, text.size(), out) != text.size())
        throw failure{1, "cannot write the case file"};
      text.clear();
    };
    std::string source =
        printable(data == "-" ? "standard input" : fs::path(data).filename().string());
    text += "~ Made by veltran import from " + source + ".\n\ncase definition is\n";
    for (const auto& c : cols) {
      if (c.solution || c.isname) continue;
      text += "  field " + c.name + " type is ";
      switch (c.kind) {
        case fieldkind::number:
          text += "number";
          break;
        case fieldkind::string:
          text += "string";
          break;
        case fieldkind::list:
          text += "list";
          break;
        case fieldkind::symbols: {
          text += "(";
          std::size_t linelength = 0;
          for (std::size_t k = 0; k < c.symbolorder.size(); ++k) {
            if (k) {
              text += ",";
              if (linelength > 70) {
                text += "\n    ";
                linelength = 0;
              } else {
                text += " ";
              }
            }
            text += c.symbolorder[k];
            linelength += c.symbolorder[k].size() + 2;
          }
          text += ")";
          break;
        }
      }
      text += ";\n";
    }
    text += "end;\n\nindex definition is\n";
    for (const auto& c : cols)
      if (c.index) text += "  index on " + c.name + ";\n";
    text += "end;\n";
    std::string ranges;
    for (const auto& c : cols) {
      if (c.solution || c.isname || c.kind != fieldkind::number || !(c.min < c.max)) continue;
      bool exact;
      std::string low, high;
      writenumber(low, c.min, exact);
      writenumber(high, c.max, exact);
      // Bounds that no text gives back are written as neighbours, which must
      // not cross.
      auto value = [](const std::string& t) {
        return t[0] == '-' ? -readback(t.substr(1)) : readback(t);
      };
      if (value(low) > value(high)) high = low;
      ranges += "  field " + c.name + " similar range " + low + " to " + high + ";\n";
    }
    if (!ranges.empty()) text += "\nmodification definition is\n" + ranges + "end;\n";

    // Second pass: a case for each row that can be one.
    std::vector<long> indexcolumns;
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (cols[i].index) indexcolumns.push_back(static_cast<long>(i));
    reporter& rep = run.rep;
    std::string problemtext, solutiontext;
    // A list's items, each change of one reported with the item's place in
    // the list ("list item 2", "list item 3.1" inside a nested list).
    // `note` reports a change of the value.
    using notefn = std::function<void(change, const std::string&)>;
    std::function<void(const nlohmann::ordered_json&, std::string&, const std::string&,
                       const notefn&)>
        writelist = [&](const nlohmann::ordered_json& list, std::string& to,
                        const std::string& place, const notefn& note) {
          to += "[";
          long position = 0;
          for (const auto& item : list) {
            std::string here = place + std::to_string(++position);
            std::string what = "list item " + here + ": ";
            if (item.is_null()) {
              note(change::listed, what + "null left out");
              continue;
            }
            to += " ";
            if (item.is_array()) {
              writelist(item, to, here + ".", note);
              continue;
            }
            if (item.is_number()) {
              float f = item.is_number_float()      ? static_cast<float>(item.get<double>())
                        : item.is_number_unsigned() ? static_cast<float>(item.get<std::uint64_t>())
                                                    : static_cast<float>(item.get<std::int64_t>());
              std::string datatext = item.dump();
              if (std::isfinite(f)) {
                bool exact;
                std::size_t start = to.size();
                writenumber(to, f, exact, datatext);
                if (!exact)
                  note(change::number, what + datatext + " cannot be written exactly, written as " +
                                           to.substr(start));
                continue;
              }
              stringfix fix = makestring(datatext);
              to += "'" + fix.text + "'";
              note(change::number, what + datatext +
                                       " is too large for a number, written as the "
                                       "string '" +
                                       fix.text + "'");
              continue;
            }
            std::string t = item.is_string()    ? item.get<std::string>()
                            : item.is_boolean() ? (item.get<bool>() ? "true" : "false")
                                                : item.dump();
            stringfix fix = makestring(t);
            if (item.is_object()) note(change::listed, what + "an object written as a string");
            if (fix.linebreak)
              note(change::linebreak,
                   what + "a line break or control character replaced by a blank");
            if (fix.quote) note(change::quote, what + "a quote replaced by a backquote");
            if (fix.cut) note(change::cut, what + "cut to 50 bytes");
            to += "'" + fix.text + "'";
          }
          to += " ]";
        };
    long progressrows = 0, nosolution = 0;
    rows.read([&](std::vector<cell>& row, long rowno) {
      ++run.rowsread;
      if (progress && ++progressrows % 100000 == 0)
        err << "\rimport: " << progressrows << " rows written" << std::flush;
      row.resize(cols.size());
      // The markers of no value: no value in a column of numbers, else a
      // value; --na's and empty cells are no value already.
      for (std::size_t i = 0; i < cols.size(); ++i) {
        cell& v = row[i];
        if (v.marker) {
          std::size_t b = v.text.find_first_not_of(" \t\r\n");
          std::size_t e = v.text.find_last_not_of(" \t\r\n");
          std::string marker = v.text.substr(b, e - b + 1);
          if (cols[i].numeric) {
            v.kind = cellkind::none;
            v.text = marker;
            ++cols[i].taken[marker];
          } else {
            ++cols[i].kept[marker];
          }
        } else if (v.kind == cellkind::none && !v.text.empty()) {
          ++cols[i].taken[v.text];
        }
      }
      std::string at = "row " + std::to_string(rowno);
      bool anysolution = false;
      for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i].solution && row[i].kind != cellkind::none) anysolution = true;
      if (!anysolution) ++nosolution;
      for (long i : indexcolumns)
        if (row[i].kind == cellkind::none) {
          ++run.skipped;
          rep.report(change::skipped, i,
                     at + ": skipped, no value for the index field " + cols[i].name);
          return;
        }
      if (!anysolution) {
        ++run.skipped;
        rep.report(change::skipped, -1, at + ": skipped, no solution value");
        return;
      }
      problemtext.clear();
      solutiontext.clear();
      std::string casename;
      for (std::size_t i = 0; i < cols.size(); ++i) {
        column& c = cols[i];
        cell& v = row[i];
        long col = static_cast<long>(i);
        std::string where = at + ", column " + reporter::shown(cols, col) + ": ";
        if (c.isname) {
          if (v.kind != cellkind::none && v.kind != cellkind::list) {
            std::string made = makename(v.text, "c");
            casename = run.casenames.unique(made, made == v.text);
            if (casename != v.text)
              rep.report(change::named, col,
                         where + inquotes(v.text) + " names the case " + casename);
          }
          continue;
        }
        if (v.kind == cellkind::none) {
          rep.report(change::empty, col,
                     where +
                         (v.text.empty() ? std::string("empty")
                                         : inquotes(v.text) + " taken as no value") +
                         ", no assignment");
          continue;
        }
        std::string& to = c.solution ? solutiontext : problemtext;
        to += "  " + c.name + " = ";
        fieldkind kind = c.kind;
        if (c.solution) {
          kind = v.kind == cellkind::number ? fieldkind::number
                 : v.kind == cellkind::list ? fieldkind::list
                                            : fieldkind::string;
          if (c.kind == fieldkind::list) kind = fieldkind::list;
        }
        switch (kind) {
          case fieldkind::number: {
            bool exact;
            std::size_t start = to.size();
            writenumber(to, v.number, exact, v.text);
            if (!exact)
              rep.report(
                  change::number, col,
                  where + v.text + " cannot be written exactly, written as " + to.substr(start));
            break;
          }
          case fieldkind::symbols: {
            const std::string& symbol = c.symbols.at(v.text);
            to += symbol;
            if (symbol != v.text)
              rep.report(change::symbol, col,
                         where + inquotes(v.text) + " written as the symbol " + symbol);
            break;
          }
          case fieldkind::string: {
            stringfix fix = makestring(v.text);
            to += "'" + fix.text + "'";
            if (fix.linebreak)
              rep.report(change::linebreak, col,
                         where + "a line break or control character replaced by a blank");
            if (fix.quote)
              rep.report(change::quote, col, where + "a quote replaced by a backquote",
                         fix.linebreak);
            if (fix.cut)
              rep.report(change::cut, col, where + "cut to 50 bytes", fix.linebreak || fix.quote);
            break;
          }
          case fieldkind::list: {
            // Every change inside the list is reported; the value counts
            // once as changed.
            bool changed = false;
            auto note = [&](change what, const std::string& line) {
              rep.report(what, col, where + line, changed);
              changed = true;
            };
            if (v.kind == cellkind::list) {
              writelist(v.list, to, "", note);
            } else {
              note(change::listed, "a single value written as a list of one item");
              nlohmann::ordered_json one = nlohmann::ordered_json::array();
              if (v.kind == cellkind::number) {
                bool exact;
                std::string item;
                writenumber(item, v.number, exact, v.text);
                to += "[ " + item + " ]";
                if (!exact)
                  note(change::number,
                       "list item 1: " + v.text + " cannot be written exactly, written as " + item);
              } else {
                one.push_back(v.text);
                writelist(one, to, "", note);
              }
            }
            break;
          }
        }
        to += ";\n";
      }
      if (problemtext.empty()) {  // cannot happen while the index has a value
        ++run.skipped;
        rep.report(change::skipped, -1, at + ": skipped, no problem value");
        return;
      }
      if (casename.empty()) {
        // Without a name column these names are unique by themselves and
        // need no table (which would grow with the rows).
        casename = "case" + std::to_string(run.written + 1);
        if (run.namecol) casename = run.casenames.unique(casename, false);
        if (run.namecol)
          rep.report(change::named, *run.namecol, at + ": no name, the case is named " + casename);
      }
      ++run.written;
      text += "\ncase instance " + casename + " is\n" + problemtext + "solution is\n" +
              solutiontext + "end;\n";
      if (text.size() > (1 << 16)) flush();
    });
    if (progress && progressrows >= 100000) err << "\r\033[K" << std::flush;
    if (run.written == 0)
      throw failure{1, shown +
                           ": no row has both a problem (with the index fields) and a solution "
                           "value; nothing written"};
    flush();
    if (std::fflush(out) != 0 || std::ferror(out)) throw failure{1, "cannot write the case file"};
    if (tofile) {
      fsync(fileno(out));
      outguard.reset();
      // The mode a new file would get (mkstemp's is private).
      mode_t mask = umask(0);
      umask(mask);
      chmod(temp.c_str(), 0666 & ~mask);
      std::error_code ec;
      fs::rename(temp, target, ec);
      if (ec) throw failure{1, "cannot write " + output + ": " + ec.message()};
      temp.clear();
    } else {
      outguard.reset();
      std::ifstream back(temp, std::ios::binary);
      *st.io.out << back.rdbuf();
      st.io.out->flush();
    }
    rep.summarize(cols);
    // Which texts were taken as no value, and which markers of no value
    // were kept as values, column by column.
    auto rowcount = [](long n) { return std::to_string(n) + (n == 1 ? " row" : " rows"); };
    for (std::size_t i = 0; i < cols.size(); ++i) {
      const column& c = cols[i];
      std::string where = "import: column " + reporter::shown(cols, static_cast<long>(i)) + ": ";
      for (const auto& [marker, n] : c.taken) {
        bool given = std::find(namarkers.begin(), namarkers.end(), marker) != namarkers.end();
        err << where << inquotes(marker) << " taken as no value in " << rowcount(n) << " ("
            << (given       ? "--na"
                : c.numeric ? "a column of numbers"
                            : "JSON null")
            << ")\n";
      }
      for (const auto& [marker, n] : c.kept)
        err << where << inquotes(marker) << " kept as a value in " << rowcount(n)
            << " (not a column of numbers; --na " << printable(marker) << " makes it no value)\n";
    }
    if (nosolution * 2 > run.rowsread) {
      std::string which;
      for (std::size_t i = 0; i < cols.size(); ++i)
        if (cols[i].solution)
          which += (which.empty() ? "" : ", ") + reporter::shown(cols, static_cast<long>(i));
      err << "import: warning: " << nosolution << " of " << run.rowsread
          << " rows have no value in the solution, column " << which
          << "; --solution COL names the column of the solution\n";
    }
    err << "import: " << run.rowsread << " rows read, " << run.written << " cases written, "
        << run.skipped << " rows skipped, " << rep.changed() << " values changed\n";
    cleanup();
    return 0;
  } catch (const badinput& bad) {
    err << "import: " << printable(bad.message) << "\n";
    cleanup();
    return 1;
  } catch (const failure& f) {
    err << "import: " << printable(f.message) << "\n";
    cleanup();
    return f.code;
  }
}

}  // namespace veltran::frontends
