// Runs the veltran program on a pseudo-terminal, as a person at a terminal
// would: keys are typed after the screen shows what they answer.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace veltran::testing {

// Keys as a terminal sends them.
namespace keys {
inline const std::string enter = "\r";
inline const std::string tab = "\t";
inline const std::string left = "\033[D";
inline const std::string right = "\033[C";
inline const std::string up = "\033[A";
inline const std::string down = "\033[B";
inline const std::string home = "\033[H";
inline const std::string end = "\033[F";
inline const std::string ctrld = "\004";
inline const std::string ctrlc = "\003";
inline const std::string ctrla = "\001";
inline const std::string ctrle = "\005";
inline const std::string ctrlk = "\013";
inline const std::string ctrlu = "\025";
inline const std::string ctrlw = "\027";
inline const std::string ctrlr = "\022";
}  // namespace keys

class ptysession {
 public:
  // Starts `program` with `args` in `folder`, its standard input and output
  // (and error stream) on a new terminal of 80 by 24, with only the given
  // environment variables (NAME=value).
  ptysession(const std::string& program, const std::vector<std::string>& args,
             const std::string& folder, const std::vector<std::string>& environment);
  ~ptysession();
  ptysession(const ptysession&) = delete;
  ptysession& operator=(const ptysession&) = delete;

  // Waits until `text` has been written past everything matched before;
  // false when it does not come within the time.
  bool waitfor(const std::string& text,
               std::chrono::milliseconds patience = std::chrono::milliseconds(10000));

  // Types the keys once the terminal is out of line mode, that is once the
  // line editor has taken it over (what the terminal's own line discipline
  // made of keys typed before that would be no test of the editor). With
  // `toeditor` false they are typed at once.
  void type(const std::string& keys, bool toeditor = true);

  // Waits for the program to end; its exit code, or -1 when it did not end
  // in time (it is then killed) or ended by a signal.
  int exitcode(std::chrono::milliseconds patience = std::chrono::milliseconds(10000));

  // Everything the program wrote to the terminal so far.
  const std::string& output() const { return output_; }

  // The program's process (to send it a signal from outside).
  pid_t pid() const { return pid_; }

 private:
  bool readsome(std::chrono::milliseconds patience);

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
  std::size_t matched_ = 0;
  bool ended_ = false;
  int status_ = 0;
};

}  // namespace veltran::testing
