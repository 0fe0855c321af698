// `veltran serve FILE`: the shell's start-up, then the casebase as an HTTP
// service until SIGINT or SIGTERM.
#include <pthread.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <csignal>
#include <ctime>
#include <ostream>
#include <thread>

#include "frontends/frontend.h"
#include "frontends/serve/server.h"
#include "frontends/serve/workbench.h"

namespace veltran::frontends {

int serve(state& st, const arguments& args) {
  CLI::App app("Serve the casebase over HTTP with JSON bodies.", "veltran serve");
  std::string file;
  serving::options opts;
  app.add_option("FILE", file, "the case file")->required();
  app.add_option("--host", opts.host, "the address to listen on (default: 127.0.0.1)");
  app.add_option("--port", opts.port, "the port to listen on; 0 takes a free one (default: 8080)")
      ->check(wholenumber(0, 65535));
  threadsoption(app, opts.threads, "requests answered at once", "one per core, 4 to 64");
  app.add_flag("--quiet", opts.quiet, "no access log on the error stream");
  if (int code = parseoptions(st, app, args); code >= 0) return code;

  loadquietly(st, file);

  // SIGINT and SIGTERM are taken by one thread of their own (blocked in all
  // others, which inherit the mask), which stops the server gracefully.
  sigset_t stopsignals;
  sigemptyset(&stopsignals);
  sigaddset(&stopsignals, SIGINT);
  sigaddset(&stopsignals, SIGTERM);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopsignals, &previous);
  // A signal ignored since the start (as a shell leaves SIGINT for a job
  // in the background) would never reach the waiting thread.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  // No write of the server's own may end it: a client gone (EPIPE) or the
  // access log at a file-size limit (EFBIG) is an error of that write.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);

  int code = 0;
  {
    serving::server http(st, opts, *st.io.err);
    serving::workbench::addroutes(http);
    if (!http.bind()) {
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return 1;
    }
    std::atomic<bool> done{false};
    std::thread watcher;
    try {
      watcher = std::thread([&] {
        const timespec tick{0, 100'000'000};
        while (!done) {
          if (sigtimedwait(&stopsignals, nullptr, &tick) > 0) {
            http.stop();
            return;
          }
        }
      });
    } catch (const std::exception& e) {
      *st.io.err << "veltran serve: cannot start: " << e.what() << "\n";
      st.io.err->flush();
      pthread_sigmask(SIG_SETMASK, &previous, nullptr);
      return 1;
    }
    *st.io.err << "listening on " << http.url() << "\n";
    st.io.err->flush();
    if (!http.run()) code = 1;
    done = true;
    watcher.join();
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return code;
}

}  // namespace veltran::frontends
