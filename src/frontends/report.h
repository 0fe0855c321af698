// The figures of a leave-one-out run and the two ways of showing them: an
// aligned table for a person, one JSON object for a program.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "frontends/leaveoneout.h"

namespace veltran::evaluation {

// At most this many values have a row and a column of their own in the
// confusion table; the rest share `other`. At most this many misses and
// failed queries are listed.
constexpr std::size_t SHOWNVALUES = 20;
constexpr std::size_t LISTED = 10;

struct miss {
  std::string query;
  std::string retrieved;
  targetvalue actual;
  targetvalue predicted;
  double error = 0.0;  // number targets with a number prediction
  float score = 0.0f;
};

struct failure {
  std::string query;
  std::string message;
};

struct summary {
  std::string target;
  bool numeric = false;  // every value of the target is a number
  std::size_t cases = 0;
  std::size_t sampledfrom = 0;  // with --sample: the cases that hold the target; 0: all were queries
  std::size_t answered = 0;
  std::size_t nocandidate = 0;
  std::size_t failed = 0;

  // Symbol and string targets (and any other mix of values).
  std::size_t correct = 0;
  targetvalue majority;  // the most frequent value, the first met among equals
  std::size_t majoritycorrect = 0;
  std::vector<std::string> rows;     // the shown values' labels, then the group of the rest
  std::vector<std::string> columns;  // the same, then the group of the rest and of no value
  std::vector<std::vector<std::size_t>> confusion;  // [row][column]

  // Number targets: over the answered queries whose prediction is a number.
  std::size_t scored = 0;
  double mae = 0.0;
  double rmse = 0.0;
  double mean = 0.0;  // of every query's value
  double baselinemae = 0.0;
  double baselinermse = 0.0;

  std::size_t misscount = 0;
  std::vector<miss> misses;       // the worst, at most LISTED
  std::vector<failure> failures;  // the first, at most LISTED
};

// The figures of the results, which stand in casebase order.
summary summarize(const std::string& target, const std::vector<queryresult>& results);

// A table whose columns are as wide as their widest cell, each line led by
// `indent`; `right` says which columns are aligned to the right (numbers).
// Lines end without spaces.
std::string table(const std::vector<std::vector<std::string>>& cells,
                  const std::vector<bool>& right, const std::string& indent = "  ");

// A number with `digits` digits after the point, and a count, as the
// reports show them.
std::string fixed(double x, int digits = 5);
std::string count(std::size_t n);

// The aligned table.
std::string reporttext(const summary& s);

// The JSON object.
nlohmann::ordered_json reportjson(const summary& s);

}  // namespace veltran::evaluation
