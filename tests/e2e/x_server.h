// A private Xvfb server for tests that need real X input: real key and mouse events, real
// focus. Tests skip, saying why, when the server or xdotool (which sends the events) is not
// installed; scripts/deps.sh installs both.
#pragma once

#include <sys/types.h>

#include <string>

namespace velmir::test {

class XServer {
 public:
  // Starts Xvfb on a free display and waits until it takes clients.
  XServer();
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":N" once running; empty otherwise, and SkipReason() says why.
  const std::string& Display() const { return display_; }
  const std::string& SkipReason() const { return skipReason_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string skipReason_;
};

// The server that this test program's main started (running or not), or nullptr.
const XServer* TheXServer();
void SetTheXServer(const XServer* server);

}  // namespace velmir::test
