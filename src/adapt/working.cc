#include "adapt/working.h"

#include "kb/chains.h"
#include "retrieve/score.h"

namespace veltran {

std::unique_ptr<caseinst> makeworkingcase(state& st, const caseinst& retrieved,
                                          const fieldval* userproblem) {
  std::unique_ptr<caseinst> w = newcaseinst(retrieved.name);
  w->problem = copyvalues(st, userproblem);
  w->solution = copyvalues(st, retrieved.solution.get());

  // Stored cases keep anonymous facts among their problem values; in the
  // working case they belong with the solution, unless the user's side
  // already says something about them.
  for (const fieldval* v = retrieved.problem.get(); v; v = v->next.get()) {
    if (!isanonymousfield(st, v->name, retrieved)) continue;
    const bool insolution = findfieldval(v->name, w->solution.get()) != nullptr;
    const bool inproblem = findfieldval(v->name, w->problem.get()) != nullptr;
    if (!insolution && !inproblem) {
      std::unique_ptr<fieldval> copy = copylist(st, v);
      copy->next = std::move(w->solution);
      w->solution = std::move(copy);
    } else if (insolution && inproblem) {
      deletefield(st, v->name, w->solution);
    }
  }

  // What the user's side derived (by pre-processing) outranks the stored
  // solution value of the same name.
  for (const fieldval* v = w->problem.get(); v; v = v->next.get()) {
    if (!isanonymousfield(st, v->name, *w)) continue;
    if (findfieldval(v->name, w->solution.get())) deletefield(st, v->name, w->solution);
  }
  return w;
}

}  // namespace veltran
