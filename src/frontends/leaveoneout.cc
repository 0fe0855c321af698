#include "frontends/leaveoneout.h"

#include <sstream>

#include "adapt/conditions.h"
#include "engine/consult.h"
#include "frontends/frontend.h"
#include "kb/chains.h"
#include "print/printer.h"

namespace veltran::evaluation {

namespace {

std::string listlabel(state& st, const listitem* items) {
  std::ostringstream text;
  std::ostream* stream = st.io.casestream;
  const short expansion = st.io.listexpansion;
  st.io.casestream = &text;
  st.io.listexpansion = 0;
  printlist(st, items, nullptr);
  st.io.casestream = stream;
  st.io.listexpansion = expansion;
  return text.str();
}

// The first line of a message.
std::string firstline(const std::string& message) { return message.substr(0, message.find('\n')); }

}  // namespace

targetvalue valueof(state& st, const caseinst& c, const std::string& field) {
  targetvalue v;
  const fieldval* f = currentvalue(c, field);
  if (!f) return v;
  v.type = f->type();
  switch (f->type()) {
    case STRINGTYPE:
      v.label = "'" + f->text().str() + "'";
      break;
    case SYMBOLTYPE:
      v.label = f->text().str();
      break;
    case NUMBERTYPE:
      v.number = static_cast<double>(f->number());
      v.label = numbertext(f->number());
      break;
    case LISTTYPE:
      v.label = listlabel(st, f->list());
      break;
    default:
      v.label = "NONSENSE";
  }
  return v;
}

bool issolutionfield(const state& st, const std::string& field) {
  for (const auto& c : st.kb.casebase) {
    if (findfieldval(field, c->solution.get())) return true;
  }
  return false;
}

int loadfortarget(state& st, const std::string& command, const std::string& file,
                  const std::string& target) {
  frontends::loadquietly(st, file);
  if (st.kb.casebase.empty()) {
    *st.io.err << command << ": " << file << " holds no cases\n";
    return 2;
  }
  if (!issolutionfield(st, target)) {
    *st.io.err << command << ": " << target << " is not a solution field of any case in " << file
               << "\n";
    return 2;
  }
  return 0;
}

std::vector<const caseinst*> querycases(const state& st, const std::string& field) {
  std::vector<const caseinst*> queries;
  for (const auto& c : st.kb.casebase) {
    if (currentvalue(*c, field)) queries.push_back(c.get());
  }
  return queries;
}

std::vector<const caseinst*> sample(const std::vector<const caseinst*>& queries,
                                    std::size_t count) {
  if (count == 0 || count >= queries.size()) return queries;
  std::vector<const caseinst*> picked;
  picked.reserve(count);
  // size = whole * count + rest, so i * size / count is i * whole plus
  // i * rest / count, whose product stays below count squared.
  const std::size_t whole = queries.size() / count;
  const std::size_t rest = queries.size() % count;
  for (std::size_t i = 0; i < count; ++i) {
    const long double part = static_cast<long double>(i) * static_cast<long double>(rest);
    const std::size_t extra =
        count < (std::size_t{1} << 32) ? i * rest / count : static_cast<std::size_t>(part / count);
    picked.push_back(queries[i * whole + extra]);
  }
  return picked;
}

queryresult runquery(state& st, const caseinst& query, const std::string& field, bool adapt) {
  return runquery(st, query, &query, field, adapt);
}

queryresult runquery(state& st, const caseinst& query, const caseinst* exclude,
                     const std::string& field, bool adapt) {
  // The texts that the consultation makes are forgotten with it; what the
  // result keeps of them are copies.
  const transientinterns scope;
  queryresult result;
  result.query = query.name;
  result.actual = valueof(st, query, field);
  engine::consultoptions options;
  options.top = 1;
  options.adapt = adapt;
  options.exclude = exclude;
  const engine::consultresult r = engine::consult(st, engine::usercasefrom(st, query), options);
  if (!r.error.empty()) {
    result.status = r.nocandidate ? outcome::nocandidate : outcome::failed;
    if (result.status == outcome::failed) result.message = firstline(r.error);
    return result;
  }
  const caseinst* predictor = r.finalcase();
  result.status = outcome::answered;
  result.retrieved = predictor->name;
  result.predicted = valueof(st, *predictor, field);
  result.score = r.ranking.front().score;
  return result;
}

}  // namespace veltran::evaluation
