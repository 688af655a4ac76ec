// Runs a program on a pseudo-terminal of a given width, as a user's terminal would run it:
// standard input, output and error are the terminal, TERM is set as asked, and everything
// the program writes is collected until it ends.
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace velmir::test {

struct TerminalRun {
  int code = -1;       // the exit status; -1 when it did not exit by itself
  std::string output;  // every byte the terminal received
};

// during, when set, is called with the child's pid and the terminal's master once the
// output so far holds `when` (e.g. to resize the terminal or send a signal).
inline TerminalRun RunInTerminal(const std::vector<std::string>& argv, int columns,
                                 const std::string& term, const std::string& folder,
                                 std::chrono::seconds limit = std::chrono::seconds(120),
                                 const std::string& when = {},
                                 const std::function<void(pid_t, int)>& during = {}) {
  TerminalRun run;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = 50;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) return run;
  if (pid == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(126);
    ::setenv("TERM", term.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool called = !during;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    const int ready = ::poll(&fd, 1, 200);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      run.output.append(buffer, static_cast<std::size_t>(n));
      if (!called && run.output.find(when) != std::string::npos) {
        called = true;
        during(pid, master);
      }
      continue;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;  // EIO: child gone
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(master);
  if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  return run;
}

}  // namespace velmir::test
