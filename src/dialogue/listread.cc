#include "dialogue/listread.h"

#include <ostream>

#include "dialogue/input.h"

namespace veltran {

namespace {

// Standard input through curchar, and the console's streams.
class consolevalues : public valueinput {
 public:
  explicit consolevalues(state& st) : st_(st) {}

  int current() const override { return st_.io.curchar; }
  int advance() override { return readchar(st_); }
  void notice(const char* text) override { say(st_, text); }
  void error(const char* text) override {
    st_.io.out->flush();
    *st_.io.err << text;
  }
  void ended() override { endofinput(st_); }

 private:
  state& st_;
};

}  // namespace

listanswer readlistvalue(state& st, std::unique_ptr<listitem>& items) {
  consolevalues in(st);
  return readlistvalue(in, items);
}

std::unique_ptr<listitem> readwords(state& st) {
  consolevalues in(st);
  return readwords(in, fullstop::ends);
}

}  // namespace veltran
