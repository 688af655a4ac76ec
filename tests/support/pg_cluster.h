// A private PostgreSQL server for tests: a cluster made with initdb in a new temporary folder,
// listening only on a Unix socket in that folder, run by the user the tests run as (or by
// "nobody" when that is root, which the server refuses). Login as "velmir" is trusted; the
// user "intruder" is always rejected, for tests of a refused login.
//
// Available() is false when the server's programs are not installed (Why() says so, for
// GTEST_SKIP); scripts/deps.sh installs them.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmir::testing_support {

class PgCluster {
 public:
  PgCluster();
  ~PgCluster();
  PgCluster(const PgCluster&) = delete;
  PgCluster& operator=(const PgCluster&) = delete;

  bool Available() const { return available_; }
  const std::string& Why() const { return why_; }

  // From the next Start() on, the server also listens on 127.0.0.1 with TLS only, presenting
  // this certificate (copied into the cluster); "" or what failed.
  std::string UseTls(const std::filesystem::path& certificate, const std::filesystem::path& key);
  // Starts the server and waits until it takes connections; true when it does.
  bool Start();
  // Stops it (fast shutdown: open connections are ended) and waits for it.
  void Stop();
  bool Running() const { return pid_ > 0; }

  // "host=<socket folder> port=<port> dbname=postgres user=<user>".
  std::string ConnInfo(const std::string& user = "velmir") const;
  // The TCP connection of UseTls(): host is the name the certificate is checked against, the
  // address is always 127.0.0.1.
  std::string TcpConnInfo(const std::string& host) const;
  // Runs sql; "" or the error. For setting up and inspecting the database.
  std::string Exec(const std::string& sql) const;
  // The first field of the first row of a query ("" on error or no row).
  std::string Query(const std::string& sql) const;

 private:
  bool RunAsServerUser(const std::vector<std::string>& argv, bool wait, pid_t* started);

  std::filesystem::path root_;
  std::filesystem::path bin_;
  bool available_ = false;
  std::string why_;
  pid_t pid_ = -1;
  int port_ = 5432;
  bool tls_ = false;
};

}  // namespace velmir::testing_support
