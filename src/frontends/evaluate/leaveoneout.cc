#include "frontends/evaluate/leaveoneout.h"

#include <algorithm>
#include <istream>
#include <sstream>
#include <streambuf>

#include "adapt/adapt.h"
#include "adapt/conditions.h"
#include "kb/chains.h"
#include "print/printer.h"
#include "retain/update.h"
#include "retrieve/retrieve.h"
#include "retrieve/score.h"

namespace veltran::evaluation {

namespace {

// Swallows what it is given.
class nullbuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The answers that leave every local field of the retrieved case without a
// value, as RETURN does (a lone ";" for a list, an empty description for
// `keywords`). They are made when the repair run first reads, from the case
// retrieved at that moment, and again for the case that a reselect brings,
// so that every run finds exactly its own answers. A run that asks for more
// than that (it cannot, but a loop must not come of it) meets the end of
// input, which fails the query.
class unanswered : public std::streambuf {
 public:
  explicit unanswered(const state& st) : st_(st) {}

 protected:
  int_type underflow() override {
    if (gptr() && gptr() < egptr()) return traits_type::to_int_type(*gptr());
    const caseinst* c = st_.cs.retrievedcase;
    if (!c || refills_ > st_.kb.casebase.size()) return traits_type::eof();
    ++refills_;
    answers_.clear();
    for (const fielddef& def : c->localdefs) {
      if (def.type == LISTTYPE)
        answers_ += def.name == "keywords" ? ".\n" : ";\n";
      else
        answers_ += "\n";
    }
    if (answers_.empty()) return traits_type::eof();
    setg(answers_.data(), answers_.data(), answers_.data() + answers_.size());
    return traits_type::to_int_type(*gptr());
  }

 private:
  const state& st_;
  std::string answers_;
  std::size_t refills_ = 0;
};

// Captures the printer's output by swapping casestream, then puts back the two settings it
// changed. Expansion is forced to 0 so that a label does not vary with the setting of the state.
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

// The console's state streams, swapped for the run of one query and put back
// however it ends.
struct quietstreams {
  state& st;
  std::istream* in;
  std::ostream* out;
  std::ostream* err;
  std::ostream* casestream;

  quietstreams(state& s, std::istream& newin, std::ostream& newout, std::ostream& newerr)
      : st(s), in(s.io.in), out(s.io.out), err(s.io.err), casestream(s.io.casestream) {
    st.io.in = &newin;
    st.io.out = &newout;
    st.io.err = &newerr;
    st.io.casestream = &newout;
  }
  ~quietstreams() {
    st.io.in = in;
    st.io.out = out;
    st.io.err = err;
    st.io.casestream = casestream;
  }
};

// The first line of a message that says something (some begin with blank
// lines).
std::string firstline(const std::string& message) {
  const std::size_t start = message.find_first_not_of('\n');
  if (start == std::string::npos) return "unknown fault";
  return message.substr(start, message.find('\n', start) - start);
}

}  // namespace

targetvalue valueof(state& st, const caseinst& c, const std::string& field) {
  targetvalue v;
  const fieldval* f = currentvalue(c, field);
  // A missing value keeps type 0 and an empty label, so two missing values compare equal;
  // present() tells them from real ones.
  if (!f) return v;
  v.type = f->type;
  switch (f->type) {
    case STRINGTYPE:
      // The quotes keep the string 'red' apart from the symbol red when shown.
      v.label = "'" + f->text.str() + "'";
      break;
    case SYMBOLTYPE:
      v.label = f->text.str();
      break;
    case NUMBERTYPE:
      v.number = static_cast<double>(f->number);
      v.label = numbertext(f->number);
      break;
    case LISTTYPE:
      v.label = listlabel(st, f->list.get());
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

std::vector<const caseinst*> querycases(const state& st, const std::string& field) {
  std::vector<const caseinst*> queries;
  for (const auto& c : st.kb.casebase) {
    if (currentvalue(*c, field)) queries.push_back(c.get());
  }
  return queries;
}

std::unique_ptr<caseinst> usercasefrom(state& st, const caseinst& c) {
  std::unique_ptr<caseinst> user = newcaseinst("usercase");
  std::unique_ptr<fieldval>* place = &user->problem;
  for (const fielddef& def : st.kb.casedef) {
    std::unique_ptr<fieldval> value;
    if (const fieldval* stored = findfieldval(def.name, c.problem.get()))
      value = copylist(st, stored);
    else if (def.type == LISTTYPE && def.name == "keywords")
      value = newlistval("keywords", nullptr);
    if (value) {
      *place = std::move(value);
      place = &(*place)->next;
    }
  }
  return user;
}

queryresult runquery(state& st, const caseinst& query, const std::string& field, bool adapt) {
  queryresult result;
  result.query = query.name;
  result.actual = valueof(st, query, field);

  static nullbuffer sink;
  std::ostream quiet(&sink);
  std::ostringstream faults;
  unanswered answers(st);
  std::istream in(&answers);
  quietstreams streams(st, in, quiet, faults);

  try {
    st.cs.repairflag = 0;
    st.cs.reselectflag = 0;
    st.cs.usercase = usercasefrom(st, query);
    preprocess(st);
    findcandidates(st, constraintsfromusercase(st));
    std::erase(st.cs.candidates, &query);
    if (st.cs.candidates.empty()) {
      result.status = outcome::nocandidate;
    } else {
      st.cs.retrievedcase = selectbestcase(st, *st.cs.usercase);
      const caseinst* predictor = st.cs.retrievedcase;
      if (adapt) {
        adaptcase(st);
        predictor = st.cs.workingcase;
      }
      result.status = outcome::answered;
      result.retrieved = predictor->name;
      result.predicted = valueof(st, *predictor, field);
      const caseinst* scored = adapt ? st.cs.retrievedcase : predictor;
      // After a failed reselect no case is retrieved any more; the working
      // case still carries the name of the last one.
      if (scored) result.score = casescore(st, *scored, *st.cs.usercase);
    }
  } catch (const exit_request&) {
    result.status = outcome::failed;
    result.message = firstline(faults.str());
    result.retrieved.clear();
    result.predicted = targetvalue{};
  }
  endconsultation(st);
  return result;
}

}  // namespace veltran::evaluation
