// A second local user for tests of what another user can do to our files: made with useradd
// when the test runs as root, removed again at the end. Without root (or useradd) Made() is
// false and Why() says so, for GTEST_SKIP.
#pragma once

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace velmir::testing_support {

class OtherUser {
 public:
  OtherUser() {
    if (::geteuid() != 0) {
      why_ = "needs root to create a second local user; run as root to include it";
      return;
    }
    name_ = "velmirt" + std::to_string(::getpid() % 100000);
    const std::string add =
        "useradd --no-create-home --shell /usr/sbin/nologin " + name_ + " >/dev/null 2>&1";
    if (std::system(add.c_str()) != 0) {
      why_ = "useradd could not create a second local user";
      name_.clear();
      return;
    }
    if (const passwd* entry = ::getpwnam(name_.c_str())) {
      uid_ = entry->pw_uid;
      gid_ = entry->pw_gid;
      made_ = true;
    } else {
      why_ = "the new user is not in the user table";
    }
  }
  ~OtherUser() {
    if (!name_.empty()) std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
  }
  OtherUser(const OtherUser&) = delete;
  OtherUser& operator=(const OtherUser&) = delete;

  bool Made() const { return made_; }
  const std::string& Why() const { return why_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }

 private:
  std::string name_;
  std::string why_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool made_ = false;
};

}  // namespace velmir::testing_support
