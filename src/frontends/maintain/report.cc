#include "frontends/maintain/report.h"

#include <algorithm>
#include <sstream>

namespace veltran::maintenance {

namespace {

using json = nlohmann::ordered_json;
using table = std::vector<std::vector<std::string>>;

using evaluation::count;
using evaluation::fixed;

std::string plural(std::size_t n, const char* one, const char* many) {
  return count(n) + " " + (n == 1 ? one : many);
}

std::string label(const evaluation::targetvalue& v) { return v.present() ? v.label : "(none)"; }

json value(const analysis& a, const evaluation::targetvalue& v) {
  if (!v.present()) return nullptr;
  if (a.numeric && v.type == NUMBERTYPE) return v.number;
  return v.label;
}

struct namer {
  const state& st;
  const filelayout& l;
  const std::string& name(caseno c) const { return st.kb.casebase[c]->name; }
  std::string line(caseno c) const { return count(static_cast<std::size_t>(l.cases[c].line)); }
  std::string both(caseno c) const { return name(c) + " (line " + line(c) + ")"; }
  json object(caseno c) const {
    return {{"case", name(c)}, {"line", l.cases[c].line}};
  }
};

std::string rightmeaning(const analysis& a) {
  if (a.numeric)
    return "right: within " + fixed(a.tolerance) + " of the value of " + a.set.target;
  return "right: the same value of " + a.set.target;
}

std::string listed(const namer& nm, const std::vector<caseno>& group) {
  std::string text;
  const std::size_t shown = std::min<std::size_t>(group.size(), 10);
  for (std::size_t i = 0; i < shown; ++i) text += (i ? ", " : "") + nm.both(group[i]);
  if (shown < group.size()) text += ", and " + count(group.size() - shown) + " more";
  return text;
}

}  // namespace

std::string figure(const evaluation::summary& s) {
  if (s.numeric) return s.scored ? fixed(s.mae) : "-";
  return s.answered ? fixed(static_cast<double>(s.correct) / static_cast<double>(s.answered)) : "-";
}

std::string reporttext(const state& st, const analysis& a, const findings& f, const filelayout& l) {
  const namer nm{st, l};
  const std::string& target = a.set.target;
  std::string text = "Maintenance on " + target + " (" +
                     (a.numeric ? "number" : "symbol or string") + " target; " + rightmeaning(a) +
                     ")\n";

  text += "\nDuplicates: " + count(f.duplicates.size()) +
          " (the same problem values and " + target + " as an earlier case, which stays)\n";
  if (!f.duplicates.empty()) {
    table t{{"case", "line", "same as", "line"}};
    for (const auto& [c, first] : f.duplicates)
      t.push_back({nm.name(c), nm.line(c), nm.name(first), nm.line(first)});
    text += evaluation::table(t, {false, true, false, true});
  }

  text += "\nConflicts: " + plural(f.conflicts.size(), "group", "groups") +
          " (the same problem values, different values of " + target + ")\n";
  if (!f.conflicts.empty()) {
    table t{{"group", "case", "line", target}};
    for (std::size_t g = 0; g < f.conflicts.size(); ++g)
      for (const caseno c : f.conflicts[g])
        t.push_back({count(g + 1), nm.name(c), nm.line(c), label(a.values[c])});
    text += evaluation::table(t, {true, false, true, false});
  }

  text += "\nNear duplicates: " + plural(f.nearduplicates.size(), "pair", "pairs") +
          " (each, as a query, scores the other at least " + fixed(a.set.near, 2) +
          " of its own score)\n";
  if (!f.nearduplicates.empty()) {
    table t{{"case", "line", "case", "line", "first's share", "second's share"}};
    for (const nearpair& p : f.nearduplicates)
      t.push_back({nm.name(p.a), nm.line(p.a), nm.name(p.b), nm.line(p.b), fixed(p.ab),
                   fixed(p.ba)});
    text += evaluation::table(t, {false, true, false, true, true, true});
  }

  text += "\nMisleading cases: " + count(f.misleading.size()) +
          " (retrieved for other cases, wrong for most of them)\n";
  if (!f.misleading.empty()) {
    table t{{"case", "line", target, "retrieved", "wrong"}};
    for (const misleader& m : f.misleading)
      t.push_back({nm.name(m.c), nm.line(m.c), label(a.values[m.c]), count(m.retrievals),
                   count(m.wrong)});
    text += evaluation::table(t, {false, true, false, true, true});
  }

  text += "\nCompetence (coverage: the queries a case answers rightly before any wrong answer\n"
          "ranks; reachability: the cases that so answer a case's own query):\n";
  table summary{{"pivotal", count(f.pivotals)},
                {"auxiliary", count(f.auxiliaries)},
                {"never retrieved", count(f.neverretrieved)},
                {"competence groups", count(f.groups)}};
  text += evaluation::table(summary, {false, true});
  if (f.groups > 0) {
    text += "  largest group: " + plural(f.largest.size(), "case", "cases") + " covering " +
            plural(f.largestcovers, "query", "queries") + ": " + listed(nm, f.largest) + "\n";
    text += "  smallest group: " + plural(f.smallest.size(), "case", "cases") + " covering " +
            plural(f.smallestcovers, "query", "queries") + ": " + listed(nm, f.smallest) + "\n";
  }
  text += "\n";
  table t{{"case", "line", "coverage", "reachability", "retrieved", "role"}};
  for (std::size_t c = 0; c < a.queries.size(); ++c) {
    const auto k = static_cast<caseno>(c);
    std::string role = f.pivotal[c]     ? "pivotal for " + nm.name(static_cast<caseno>(f.pivotalfor[c]))
                       : f.auxiliary[c] ? "auxiliary to " + nm.name(static_cast<caseno>(f.auxiliaryto[c]))
                                        : "";
    if (f.retrievals[c] == 0) role += role.empty() ? "never retrieved" : ", never retrieved";
    t.push_back({nm.name(k), nm.line(k), count(f.coverage[c]),
                 a.queries[c].query ? count(a.queries[c].reach.size()) : "-",
                 count(f.retrievals[c]), role});
  }
  text += evaluation::table(t, {false, true, true, true, true, false});

  const evaluation::summary& s = a.loo;
  text += "\nSummary: " + plural(a.queries.size(), "case", "cases") + ", leave-one-out " +
          (s.numeric ? "mean abs error " : "accuracy ") + figure(s) + " over " +
          count(s.numeric ? s.scored : s.answered) + ", duplicates " +
          count(named(f, "duplicates")) + ", conflicts " + count(named(f, "conflicts")) +
          ", near duplicates " + count(named(f, "nearduplicates")) + ", misleading " +
          count(named(f, "misleading")) + ", pivotal " + count(f.pivotals) + ", auxiliary " +
          count(f.auxiliaries) + ", never retrieved " + count(f.neverretrieved) + "\n";
  return text;
}

json reportjson(const state& st, const analysis& a, const findings& f, const filelayout& l) {
  const namer nm{st, l};
  json j;
  j["target"] = a.set.target;
  j["numeric"] = a.numeric;
  if (a.numeric) j["tolerance"] = a.tolerance;
  j["near"] = a.set.near;
  j["cases"] = a.queries.size();
  j["leaveoneout"] = evaluation::reportjson(a.loo);

  json dups = json::array();
  for (const auto& [c, first] : f.duplicates) {
    json d = nm.object(c);
    d["sameas"] = nm.name(first);
    d["sameasline"] = l.cases[first].line;
    dups.push_back(d);
  }
  j["duplicates"] = dups;
  json conflicts = json::array();
  for (const auto& g : f.conflicts) {
    json group = json::array();
    for (const caseno c : g) {
      json e = nm.object(c);
      e["value"] = value(a, a.values[c]);
      group.push_back(e);
    }
    conflicts.push_back(group);
  }
  j["conflicts"] = conflicts;
  json nears = json::array();
  for (const nearpair& p : f.nearduplicates)
    nears.push_back({{"case", nm.name(p.a)}, {"line", l.cases[p.a].line},
                     {"other", nm.name(p.b)}, {"otherline", l.cases[p.b].line},
                     {"share", p.ab}, {"othershare", p.ba}});
  j["nearduplicates"] = nears;
  json mis = json::array();
  for (const misleader& m : f.misleading) {
    json e = nm.object(m.c);
    e["value"] = value(a, a.values[m.c]);
    e["retrieved"] = m.retrievals;
    e["wrong"] = m.wrong;
    mis.push_back(e);
  }
  j["misleading"] = mis;

  json comp;
  comp["pivotal"] = f.pivotals;
  comp["auxiliary"] = f.auxiliaries;
  comp["neverretrieved"] = f.neverretrieved;
  comp["groups"] = f.groups;
  const auto group = [&](const std::vector<caseno>& g, std::size_t covers) {
    json cases = json::array();
    for (const caseno c : g) cases.push_back(nm.object(c));
    return json{{"size", g.size()}, {"covers", covers}, {"cases", cases}};
  };
  comp["largest"] = f.groups ? group(f.largest, f.largestcovers) : json(nullptr);
  comp["smallest"] = f.groups ? group(f.smallest, f.smallestcovers) : json(nullptr);
  json cases = json::array();
  for (std::size_t c = 0; c < a.queries.size(); ++c) {
    const auto k = static_cast<caseno>(c);
    json e = nm.object(k);
    e["coverage"] = f.coverage[c];
    e["reachability"] = a.queries[c].query ? json(a.queries[c].reach.size()) : json(nullptr);
    e["retrieved"] = f.retrievals[c];
    e["pivotal"] = f.pivotal[c] != 0;
    e["auxiliary"] = f.auxiliary[c] != 0;
    cases.push_back(e);
  }
  comp["cases"] = cases;
  j["competence"] = comp;

  const evaluation::summary& s = a.loo;
  json sum;
  sum["cases"] = a.queries.size();
  if (s.numeric)
    sum["mae"] = s.scored ? json(s.mae) : json(nullptr);
  else
    sum["accuracy"] = s.answered ? json(static_cast<double>(s.correct) / static_cast<double>(s.answered))
                                 : json(nullptr);
  sum["duplicates"] = named(f, "duplicates");
  sum["conflicts"] = named(f, "conflicts");
  sum["nearduplicates"] = named(f, "nearduplicates");
  sum["misleading"] = named(f, "misleading");
  sum["pivotal"] = f.pivotals;
  sum["auxiliary"] = f.auxiliaries;
  sum["neverretrieved"] = f.neverretrieved;
  j["summary"] = sum;
  return j;
}

std::string reductiontext(const reduction& r) {
  const bool numeric = r.before.numeric;
  std::string text = "\nReduced by " + r.method + " to " + r.output + " (every one of the " +
                     count(r.before.cases) +
                     " queries asked again of it, its own case left out where it holds it):\n";
  text += evaluation::table({{"", "cases", "answered", numeric ? "mean abs error" : "accuracy"},
                   {"before", count(r.casesbefore), count(r.before.answered), figure(r.before)},
                   {"after", count(r.casesafter), count(r.after.answered), figure(r.after)}},
                  {false, true, true, true});
  return text;
}

json reductionjson(const reduction& r) {
  const auto side = [&](std::size_t cases, const evaluation::summary& s) {
    json j{{"cases", cases}, {"answered", s.answered}, {"nocandidate", s.nocandidate},
           {"failed", s.failed}};
    if (s.numeric)
      j["mae"] = s.scored ? json(s.mae) : json(nullptr);
    else
      j["accuracy"] = s.answered ? json(static_cast<double>(s.correct) / static_cast<double>(s.answered))
                                 : json(nullptr);
    return j;
  };
  return {{"output", r.output}, {"method", r.method}, {"queries", r.before.cases},
          {"before", side(r.casesbefore, r.before)}, {"after", side(r.casesafter, r.after)}};
}

}  // namespace veltran::maintenance
