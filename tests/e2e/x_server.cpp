/*
 * Finds the two programs on PATH, forks and runs Xvfb, and learns its display number through a
 * pipe. Each way the constructor can fail leaves display_ empty and skipReason_ set, so a caller
 * tests the one and prints the other. The destructor stops and reaps the child. The pointer at
 * file level only lends the server to the tests: whoever sets it owns the object and keeps it
 * alive.
 */
#include "tests/e2e/x_server.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace velmir::test {
namespace {

const XServer* theServer = nullptr;

std::string FindExecutable(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

}  // namespace

XServer::XServer() {
  const std::string xvfb = FindExecutable("Xvfb");
  if (xvfb.empty()) {
    skipReason_ = "Xvfb is not installed (scripts/deps.sh build installs it)";
    return;
  }
  if (FindExecutable("xdotool").empty()) {
    skipReason_ = "xdotool is not installed (scripts/deps.sh build installs it)";
    return;
  }
  int fds[2];
  if (::pipe(fds) != 0) {
    skipReason_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // Made before the fork, so that the child only has to hand a finished string to exec.
  const std::string displayFd = std::to_string(fds[1]);
  pid_ = ::fork();
  if (pid_ == 0) {
    // The server goes with this process, whatever ends it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(fds[0]);
    ::execl(xvfb.c_str(), "Xvfb", "-displayfd", displayFd.c_str(), "-screen", "0", "1280x1024x24",
            "-nolisten", "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    skipReason_ = std::string("fork: ") + std::strerror(errno);
    return;
  }
  // Xvfb writes its display number once it takes clients.
  std::string number;
  pollfd ready{fds[0], POLLIN, 0};
  // The number may come in pieces, so the newline marks its end. The 20 s bound each wait, not
  // their sum. With our write end closed, a child that ends early gives end of file here at once.
  while (number.find('\n') == std::string::npos && ::poll(&ready, 1, 20000) > 0) {
    char buffer[16];
    const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
    if (got <= 0) break;
    number.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    skipReason_ = "Xvfb did not start";
    return;
  }
  number.erase(number.find('\n'));
  // "7\n" from the pipe becomes ":7".
  display_ = ":" + number;
}

XServer::~XServer() {
  // -1 means that no child was made, and kill with -1 would signal every process we may signal. A
  // server that ran but gave no number still has its pid here and is stopped too.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

const XServer* TheXServer() {
  return theServer;
}

void SetTheXServer(const XServer* server) {
  theServer = server;
}

}  // namespace velmir::test
