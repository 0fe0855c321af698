#include "frontends/report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>

namespace veltran::evaluation {

namespace {

// The distinct values in order of frequency, the first met first among
// equals, with their counts.
std::vector<std::pair<targetvalue, std::size_t>> byfrequency(
    const std::vector<queryresult>& results) {
  std::vector<std::pair<targetvalue, std::size_t>> values;
  std::map<std::pair<short, std::string>, std::size_t> position;
  for (const queryresult& r : results) {
    const auto key = std::make_pair(r.actual.type, r.actual.label);
    const auto [at, added] = position.emplace(key, values.size());
    if (added) values.emplace_back(r.actual, 0);
    ++values[at->second].second;
  }
  std::stable_sort(values.begin(), values.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return values;
}

void categorical(summary& s, const std::vector<queryresult>& results) {
  const auto values = byfrequency(results);
  if (!values.empty()) s.majority = values.front().first;
  const std::size_t shown = std::min(values.size(), SHOWNVALUES);
  std::map<std::pair<short, std::string>, std::size_t> index;
  for (std::size_t i = 0; i < shown; ++i) {
    s.rows.push_back(values[i].first.label);
    index.emplace(std::make_pair(values[i].first.type, values[i].first.label), i);
  }
  const auto find = [&](const targetvalue& v) {
    const auto at = index.find(std::make_pair(v.type, v.label));
    return at == index.end() ? shown : at->second;
  };
  bool otherrow = values.size() > shown;
  bool othercolumn = otherrow;
  bool nonecolumn = false;
  for (const queryresult& r : results) {
    if (r.status != outcome::answered) continue;
    if (!r.predicted.present())
      nonecolumn = true;
    else if (find(r.predicted) == shown)
      othercolumn = true;
  }
  // The group of the rest is `other`, unless a shown value reads so itself.
  const bool taken = std::find(s.rows.begin(), s.rows.end(), "other") != s.rows.end();
  const std::string other = taken ? "(other)" : "other";
  s.columns = s.rows;
  if (otherrow) s.rows.push_back(other);
  if (othercolumn) s.columns.push_back(other);
  if (nonecolumn) s.columns.push_back("(none)");
  s.confusion.assign(s.rows.size(), std::vector<std::size_t>(s.columns.size(), 0));

  for (const queryresult& r : results) {
    if (r.status != outcome::answered) continue;
    const std::size_t row = find(r.actual);
    const std::size_t column = !r.predicted.present() ? s.columns.size() - 1 : find(r.predicted);
    ++s.confusion[row][column];
    if (r.actual == s.majority) ++s.majoritycorrect;
    if (r.predicted == r.actual) {
      ++s.correct;
      continue;
    }
    ++s.misscount;
    s.misses.push_back({r.query, r.retrieved, r.actual, r.predicted, 0.0, r.score});
  }
  // The most confident wrong answers first.
  std::stable_sort(s.misses.begin(), s.misses.end(),
                   [](const miss& a, const miss& b) { return a.score > b.score; });
  if (s.misses.size() > LISTED) s.misses.resize(LISTED);
}

void numeric(summary& s, const std::vector<queryresult>& results) {
  double sum = 0.0;
  for (const queryresult& r : results) sum += r.actual.number;
  s.mean = results.empty() ? 0.0 : sum / static_cast<double>(results.size());
  double absolute = 0.0;
  double squared = 0.0;
  double baseabsolute = 0.0;
  double basesquared = 0.0;
  std::vector<miss> nonumber;
  std::vector<miss> wrong;
  for (const queryresult& r : results) {
    if (r.status != outcome::answered) continue;
    if (r.predicted.type != NUMBERTYPE) {
      nonumber.push_back({r.query, r.retrieved, r.actual, r.predicted, 0.0, r.score});
      continue;
    }
    ++s.scored;
    const double error = std::fabs(r.predicted.number - r.actual.number);
    const double baseerror = std::fabs(s.mean - r.actual.number);
    absolute += error;
    squared += error * error;
    baseabsolute += baseerror;
    basesquared += baseerror * baseerror;
    if (error > 0.0) wrong.push_back({r.query, r.retrieved, r.actual, r.predicted, error, r.score});
  }
  if (s.scored > 0) {
    const double n = static_cast<double>(s.scored);
    s.mae = absolute / n;
    s.rmse = std::sqrt(squared / n);
    s.baselinemae = baseabsolute / n;
    s.baselinermse = std::sqrt(basesquared / n);
  }
  s.misscount = nonumber.size() + wrong.size();
  // A prediction that is no number is worse than any error.
  std::stable_sort(wrong.begin(), wrong.end(),
                   [](const miss& a, const miss& b) { return a.error > b.error; });
  s.misses = std::move(nonumber);
  s.misses.insert(s.misses.end(), wrong.begin(), wrong.end());
  if (s.misses.size() > LISTED) s.misses.resize(LISTED);
}

}  // namespace

std::string table(const std::vector<std::vector<std::string>>& cells,
                  const std::vector<bool>& right, const std::string& indent) {
  std::vector<std::size_t> width;
  for (const auto& row : cells) {
    if (width.size() < row.size()) width.resize(row.size(), 0);
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string text;
  for (const auto& row : cells) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "  ";
      const std::string pad(width[i] - row[i].size(), ' ');
      const bool r = i < right.size() && right[i];
      line += r ? pad + row[i] : row[i] + (i + 1 < row.size() ? pad : "");
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

std::string fixed(double x, int digits) {
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(digits);
  out << x;
  return out.str();
}

std::string count(std::size_t n) { return std::to_string(n); }

namespace {

std::string label(const targetvalue& v) { return v.present() ? v.label : "(none)"; }

nlohmann::ordered_json jsonvalue(const summary& s, const targetvalue& v) {
  if (!v.present()) return nullptr;
  if (s.numeric && v.type == NUMBERTYPE) return v.number;
  return v.label;
}

// A single-precision score as the shortest decimal that reads back as it.
double shortest(float x) {
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text - 1, x).ptr;
  *end = '\0';
  return std::strtod(text, nullptr);
}

nlohmann::ordered_json ratio(std::size_t part, std::size_t whole) {
  if (whole == 0) return nullptr;
  return static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

summary summarize(const std::string& target, const std::vector<queryresult>& results) {
  summary s;
  s.target = target;
  s.cases = results.size();
  s.numeric = !results.empty();
  for (const queryresult& r : results) {
    if (r.actual.type != NUMBERTYPE) s.numeric = false;
    switch (r.status) {
      case outcome::answered:
        ++s.answered;
        break;
      case outcome::nocandidate:
        ++s.nocandidate;
        break;
      case outcome::failed:
        ++s.failed;
        if (s.failures.size() < LISTED) s.failures.push_back({r.query, r.message});
        break;
    }
  }
  if (s.numeric)
    numeric(s, results);
  else
    categorical(s, results);
  return s;
}

std::string reporttext(const summary& s) {
  std::string text = "Leave-one-out on " + s.target + " (" +
                     (s.numeric ? "number" : "symbol or string") + " target)\n\n";
  std::vector<std::vector<std::string>> counts{{"cases", count(s.cases)}};
  if (s.sampledfrom != 0) counts.push_back({"sampled from", count(s.sampledfrom)});
  counts.push_back({"answered", count(s.answered)});
  counts.push_back({"no candidate", count(s.nocandidate)});
  counts.push_back({"failed", count(s.failed)});
  text += table(counts, {false, true});
  text += "\n";
  if (s.numeric) {
    text += table({{"", "mean abs error", "rms error", "over"},
                   {"retrieved", fixed(s.mae), fixed(s.rmse), count(s.scored)},
                   {"baseline", fixed(s.baselinemae), fixed(s.baselinermse), count(s.scored)}},
                  {false, true, true, true});
    text += "  (baseline: always the mean, " + fixed(s.mean) + ")\n";
    if (s.scored < s.answered)
      text += "  " + count(s.answered - s.scored) + " answered with no number\n";
  } else {
    text += table(
        {{"", "accuracy", "right", "of"},
         {"retrieved",
          s.answered ? fixed(static_cast<double>(s.correct) / static_cast<double>(s.answered))
                     : "-",
          count(s.correct), count(s.answered)},
         {"baseline",
          s.answered
              ? fixed(static_cast<double>(s.majoritycorrect) / static_cast<double>(s.answered))
              : "-",
          count(s.majoritycorrect), count(s.answered)}},
        {false, true, true, true});
    text += "  (baseline: always " + label(s.majority) + ")\n";

    text += "\nConfusion (rows actual, columns predicted, numbered as the rows):\n";
    std::vector<std::vector<std::string>> cells;
    std::vector<std::string> header{"", ""};
    for (std::size_t j = 0; j < s.columns.size(); ++j)
      header.push_back(j < s.rows.size() && s.columns[j] == s.rows[j] ? count(j + 1)
                                                                      : s.columns[j]);
    cells.push_back(header);
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      std::vector<std::string> row{count(i + 1), s.rows[i]};
      for (const std::size_t n : s.confusion[i]) row.push_back(count(n));
      cells.push_back(row);
    }
    std::vector<bool> right{true, false};
    right.resize(2 + s.columns.size(), true);
    text += table(cells, right);
  }

  if (!s.misses.empty()) {
    text += "\nWorst misses (" + count(s.misses.size()) + " of " + count(s.misscount) + "):\n";
    std::vector<std::vector<std::string>> cells{
        {"query", "retrieved", "actual", "predicted", s.numeric ? "error" : "score"}};
    for (const miss& m : s.misses) {
      std::string last;
      if (!s.numeric)
        last = fixed(m.score);
      else if (m.predicted.type == NUMBERTYPE)
        last = fixed(m.error);
      else
        last = "-";
      cells.push_back({m.query, m.retrieved, label(m.actual), label(m.predicted), last});
    }
    text += table(cells, {false, false, false, false, true});
  }
  if (!s.failures.empty()) {
    text += "\nFailed queries (" + count(s.failures.size()) + " of " + count(s.failed) + "):\n";
    std::vector<std::vector<std::string>> cells;
    for (const failure& f : s.failures) cells.push_back({f.query, f.message});
    text += table(cells, {false, false});
  }
  return text;
}

nlohmann::ordered_json reportjson(const summary& s) {
  nlohmann::ordered_json j;
  j["target"] = s.target;
  j["cases"] = s.cases;
  if (s.sampledfrom != 0) j["sampledfrom"] = s.sampledfrom;
  j["answered"] = s.answered;
  j["nocandidate"] = s.nocandidate;
  j["failed"] = s.failed;
  if (s.numeric) {
    j["scored"] = s.scored;
    j["mae"] = s.scored ? nlohmann::ordered_json(s.mae) : nullptr;
    j["rmse"] = s.scored ? nlohmann::ordered_json(s.rmse) : nullptr;
    j["baseline"] = {{"mean", s.mean},
                     {"mae", s.scored ? nlohmann::ordered_json(s.baselinemae) : nullptr},
                     {"rmse", s.scored ? nlohmann::ordered_json(s.baselinermse) : nullptr}};
  } else {
    j["accuracy"] = ratio(s.correct, s.answered);
    j["baseline"] = {{"value", jsonvalue(s, s.majority)},
                     {"accuracy", ratio(s.majoritycorrect, s.answered)}};
    nlohmann::ordered_json confusion = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < s.rows.size(); ++i) {
      nlohmann::ordered_json row = nlohmann::ordered_json::object();
      for (std::size_t k = 0; k < s.columns.size(); ++k) {
        if (s.confusion[i][k] > 0) row[s.columns[k]] = s.confusion[i][k];
      }
      if (!row.empty()) confusion[s.rows[i]] = row;
    }
    j["confusion"] = confusion;
  }
  nlohmann::ordered_json misses = nlohmann::ordered_json::array();
  for (const miss& m : s.misses) {
    nlohmann::ordered_json e;
    e["query"] = m.query;
    e["retrieved"] = m.retrieved;
    e["actual"] = jsonvalue(s, m.actual);
    e["predicted"] = jsonvalue(s, m.predicted);
    if (s.numeric)
      e["error"] = m.predicted.type == NUMBERTYPE ? nlohmann::ordered_json(m.error) : nullptr;
    else
      e["score"] = shortest(m.score);
    misses.push_back(e);
  }
  j["misses"] = misses;
  nlohmann::ordered_json failures = nlohmann::ordered_json::array();
  for (const failure& f : s.failures)
    failures.push_back({{"query", f.query}, {"message", f.message}});
  j["failures"] = failures;
  return j;
}

}  // namespace veltran::evaluation
