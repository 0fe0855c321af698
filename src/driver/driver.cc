#include "driver/driver.h"

#include <cctype>
#include <cstdint>
#include <iostream>
#include <new>

#include "adapt/adapt.h"
#include "dialogue/entry.h"
#include "dialogue/input.h"
#include "dialogue/lineeditor.h"
#include "frontends/frontend.h"
#include "kb/state.h"
#include "load/load.h"
#include "retain/update.h"
#include "retrieve/retrieve.h"

namespace veltran {

namespace {

// The introduction: backslash n is a line end, backslash t a tab; a backslash
// before any other character is dropped, and so is one that ends the line.
void printintroduction(state& st) {
  std::ostream& out = *st.io.out;
  out << "\n\n\n";
  for (const std::string& line : st.kb.introlines) {
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '\\') {
        out << line[i];
        continue;
      }
      if (++i == line.size()) break;
      if (line[i] == 'n')
        out << '\n';
      else if (line[i] == 't')
        out << '\t';
      else
        --i;  // the next character is handled on its own
    }
    out << '\n';
  }
}

// The entry and retrieval half of a consultation. flag 1: the index
// constraints come from the usercase; 0: the user types them.
void consult(state& st, int flag) {
  enterusercase(st);
  preprocess(st);
  retrievecase(st, flag);
}

void consultation(state& st, int flag) {
  consult(st, flag);
  adaptcase(st);
  askaddcase(st);
  endconsultation(st);
}

// The number at the start of a menu answer (optional sign and digits), held
// in 16 bits as the menu keeps its choice: beyond that range it wraps round,
// so 65537 is taken as 1.
int menunumber(const std::string& answer) {
  std::size_t i = 0;
  while (i < answer.size() && std::isspace(static_cast<unsigned char>(answer[i]))) ++i;
  bool negative = false;
  if (i < answer.size() && (answer[i] == '+' || answer[i] == '-')) negative = answer[i++] == '-';
  std::uint32_t value = 0;
  for (; i < answer.size() && answer[i] >= '0' && answer[i] <= '9'; ++i)
    value = (value * 10 + static_cast<std::uint32_t>(answer[i] - '0')) & 0xFFFFu;
  if (negative) value = (0x10000u - value) & 0xFFFFu;
  return value >= 0x8000u ? static_cast<int>(value) - 0x10000 : static_cast<int>(value);
}

int askmenuchoice(state& st) {
  std::string answer;
  for (;;) {
    say(st, "Enter choice (1,2,3 or 4): ");
    // The end of standard input at the menu ends the run as choice 4 does.
    if (!readline_or_eof(st, answer, MENUBUF)) quit(st, 0);
    int choice = menunumber(answer);
    if (choice >= 1 && choice <= 4) return choice;
  }
}

// The main menu, repeated until choice 4 (or the end of standard input)
// ends the program.
[[noreturn]] void mainmenu(state& st) {
  for (;;) {
    say(st,
        "\n\n\n1) Search for matching case\n\n2) Search specifying indexes separately\n\n"
        "3) Turn list expansion ON/OFF\n\n4) Quit\n\n");
    switch (askmenuchoice(st)) {
      case 1:
        consultation(st, 1);
        break;
      case 2:
        consultation(st, 0);
        break;
      case 3:
        if (st.io.listexpansion == 1) {
          say(st, "\n\nList expansion is now turned OFF\n\n");
          st.io.listexpansion = 0;
        } else {
          say(st, "\n\nList expansion is now turned ON\n\n");
          st.io.listexpansion = 1;
        }
        break;
      case 4:
        quit(st, 0);
      default:
        fatal(st, "Huh? - Unknown choice\n");
    }
  }
}

}  // namespace

int run(int argc, const char* const* argv, std::istream& in, std::ostream& out, std::ostream& err) {
  state st(in, out, err);
  return run(st, argc, argv);
}

namespace {

const char* const helptext =
    "Usage: veltran [--explain] [--no-history] FILE\n"
    "       veltran COMMAND [OPTIONS] ARGS...\n"
    "\n"
    "With a case file alone, veltran starts the interactive shell on it.\n"
    "\n"
    "Shell options:\n"
    "  --explain      after a retrieval by weights, show the best candidates' scores\n"
    "  --no-history   keep no history of answers at a terminal\n"
    "\n"
    "Commands:\n"
    "  retrieve FILE [QUERIES]   answer JSON queries (one a line) with rankings and adapted cases\n"
    "  check FILE                report every fault of a case file with its line and column\n"
    "  evaluate FILE --target F  leave-one-out accuracy or error of the casebase on field F\n"
    "  import DATA               make a case file from a CSV, TSV, JSON or JSON-lines data set\n"
    "  serve FILE                answer retrievals and store cases over HTTP with JSON\n"
    "  maintain FILE --target F  duplicates, conflicts, misleading cases, competence; --reduce\n"
    "\n"
    "  -h, --help     show this help\n"
    "  --version      show the version\n"
    "\n"
    "'veltran COMMAND --help' describes a command.\n";

using subcommand = int (*)(state&, const frontends::arguments&);

subcommand findsubcommand(const std::string& name) {
  static const struct {
    const char* name;
    subcommand run;
  } table[] = {{"retrieve", frontends::retrieve},
               {"check", frontends::check},
               {"evaluate", frontends::evaluate},
               {"import", frontends::import},
               {"serve", frontends::serve},
               {"maintain", frontends::maintain}};
  for (const auto& entry : table)
    if (name == entry.name) return entry.run;
  return nullptr;
}

// The specified shell on one case file.
[[noreturn]] void runshell(state& st) {
  startlineeditor(st);
  casetext text;
  if (!loadcasefile(st, text)) {
    say(st, format("Filename: %s not found\n\n", st.io.casefilename.c_str()));
    quit(st, 1);
  }
  say(st, "\n\nVELTRAN ver 1.1\n\n\n");
  try {
    startup(st, text);
  } catch (const exit_request&) {
    // What the error may come from, on a line after the reading error
    // (which ends without a line end).
    const std::string note = unfinishedappendnote(st.io.casefilename);
    if (!note.empty()) *st.io.err << '\n' << note;
    throw;
  }
  st.io.casestream = st.io.out;
  printintroduction(st);
  mainmenu(st);
}

// The command line. A first argument that names a subcommand is one only
// when more arguments follow, so that a case file named like a subcommand
// still starts the shell. The shell's own form keeps its specified answer
// to a wrong number of arguments; only a run that uses the shell's new
// options is told about them.
int dispatch(state& st, int argc, const char* const* argv) {
  if (argc > 2) {
    if (subcommand run = findsubcommand(argv[1]))
      return run(st, frontends::arguments(argv + 2, argv + argc));
  }
  if (argc == 2) {
    const std::string only = argv[1];
    if (only == "--help" || only == "-h") {
      *st.io.out << helptext;
      return 0;
    }
    if (only == "--version") {
      *st.io.out << "veltran 1.1\n";
      return 0;
    }
  }
  std::vector<std::string> files;
  bool options = false;
  std::string wrong;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--explain") {
      st.io.explain = options = true;
    } else if (arg == "--no-history") {
      st.io.nohistory = options = true;
    } else {
      if (arg.size() > 1 && arg[0] == '-' && wrong.empty()) wrong = arg;
      files.push_back(arg);
    }
  }
  if (options && (files.size() != 1 || !wrong.empty())) {
    *st.io.err << "veltran: " << (wrong.empty() ? "expected one case file" : "unknown option " + wrong)
               << "; usage: veltran [--explain] [--no-history] FILE (veltran --help lists the commands)\n";
    return 2;
  }
  if (files.size() != 1) {
    say(st, "Usage : veltran filename\n");
    quit(st, 1);
  }
  st.io.casefilename = files.front();
  runshell(st);
}

}  // namespace

int run(state& st, int argc, const char* const* argv) {
  try {
    return dispatch(st, argc, argv);
  } catch (const exit_request& request) {
    stoplineeditor(st);
    st.io.out->flush();
    st.io.err->flush();
    return request.code;
  } catch (const std::bad_alloc&) {
    // Memory ran out (a casebase larger than the memory or the address
    // space the process may have): an orderly stop, the case file as it was.
    stoplineeditor(st);
    st.io.out->flush();
    *st.io.err << "Error - out of memory\n";
    st.io.err->flush();
    return 1;
  }
}

}  // namespace veltran
