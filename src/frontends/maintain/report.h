// The findings of `veltran maintain`, as aligned text for a person or as
// one JSON object for a program; each case is named with its line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "frontends/report.h"
#include "frontends/maintain/analysis.h"
#include "frontends/maintain/reduce.h"

namespace veltran::maintenance {

struct reduction {
  std::string output;
  std::string method;
  std::size_t casesbefore = 0, casesafter = 0;
  evaluation::summary before, after;
};

std::string reporttext(const state& st, const analysis& a, const findings& f, const filelayout& l);
nlohmann::ordered_json reportjson(const state& st, const analysis& a, const findings& f,
                                  const filelayout& l);

std::string reductiontext(const reduction& r);
nlohmann::ordered_json reductionjson(const reduction& r);

// The figure of a leave-one-out run: the accuracy, or the mean absolute
// error of a number target ("-" when nothing was answered).
std::string figure(const evaluation::summary& s);

}  // namespace veltran::maintenance
