/*
 * Builds a throwaway PostgreSQL cluster under /tmp and runs its server as a child process. The
 * constructor does the work on disk and leaves the reason in why_ when a step fails. Start()
 * launches the server on that folder and polls until it answers; Exec() and Query() then reach it
 * through the folder's socket, and Stop() ends it.
 */
#include "tests/support/pg_cluster.h"

#include <grp.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace velmir::testing_support {
namespace {

namespace fs = std::filesystem;
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// The newest installed server's programs.
fs::path ServerBin() {
  fs::path best;
  std::error_code ec;
  // With ec, a missing folder ends the loop instead of throwing, and the empty path tells the
  // constructor that no server is installed.
  for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec)) {
    const fs::path bin = entry.path() / "bin";
    if (fs::exists(bin / "initdb", ec) && (best.empty() || bin > best)) best = bin;
  }
  return best;
}

}  // namespace

PgCluster::PgCluster() {
  bin_ = ServerBin();
  if (bin_.empty()) {
    why_ = "PostgreSQL's server is not installed (Debian: postgresql; scripts/deps.sh)";
    return;
  }
  char pattern[] = "/tmp/velmir-pg-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    why_ = "cannot make a temporary folder";
    return;
  }
  root_ = pattern;
  // mkdtemp makes the folder for its owner alone, so a server running as nobody could not enter it
  // while root owned it.
  if (::geteuid() == 0 && ::chown(root_.c_str(), kNobody, kNoGroup) != 0) {
    why_ = "cannot give the temporary folder to nobody";
    return;
  }
  // A port of our own keeps the socket's lock file apart from any other test's cluster.
  port_ = 20000 + static_cast<int>(::getpid() % 20000);
  if (!RunAsServerUser({(bin_ / "initdb").string(), "-D", (root_ / "data").string(), "-U", "velmir",
                        "--auth=trust", "-E", "UTF8", "--no-instructions"},
                       true, nullptr)) {
    why_ = "initdb failed";
    return;
  }
  // The refused login: first rule wins.
  const fs::path hba = root_ / "data" / "pg_hba.conf";
  // The old rules must be in memory before trunc empties the file. Without the line put in front,
  // initdb's trusting local rule would match intruder first.
  std::ifstream in(hba);
  const std::string rules((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::ofstream(hba, std::ios::trunc) << "local all intruder reject\n" << rules;
  available_ = true;
}

PgCluster::~PgCluster() {
  // The server must be gone before its files are deleted. root_ is also set when the constructor
  // gave up after mkdtemp, so that folder goes too.
  Stop();
  std::error_code ec;
  if (!root_.empty()) fs::remove_all(root_, ec);
}

// The child execs argv[0], a path that is not looked up in PATH. With wait, true means the program
// exited with 0; without it, only that the fork worked.
bool PgCluster::RunAsServerUser(const std::vector<std::string>& argv, bool wait, pid_t* started) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    if (::geteuid() == 0) {
      // The groups go first: once setuid has given up root, the other two calls would be refused.
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
        ::_exit(126);
      }
    }
    // Quiet: the server's log goes to a file in the cluster's folder.
    const std::string log = (root_ / "server.log").string();
    if (std::FILE* f = std::freopen(log.c_str(), "a", stdout)) (void)f;
    ::dup2(::fileno(stdout), 2);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  if (started != nullptr) *started = pid;
  if (!wait) return true;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string PgCluster::UseTls(const fs::path& certificate, const fs::path& key) {
  if (!available_) return why_;
  std::error_code ec;
  const fs::path data = root_ / "data";
  for (const auto& [from, to] :
       {std::pair{certificate, data / "server.crt"}, std::pair{key, data / "server.key"}}) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec) return "cannot copy " + from.string() + ": " + ec.message();
    // The server takes a key only its own user can read.
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, ec);
    if (::geteuid() == 0 && ::chown(to.c_str(), kNobody, kNoGroup) != 0) {
      return "cannot give " + to.string() + " to nobody";
    }
  }
  // TLS only, on the loopback address; the rules before it stay.
  const fs::path hba = data / "pg_hba.conf";
  std::ofstream(hba, std::ios::app) << "hostssl all velmir 127.0.0.1/32 trust\n"
                                    << "host all all 127.0.0.1/32 reject\n";
  tls_ = true;
  return {};
}

std::string PgCluster::TcpConnInfo(const std::string& host) const {
  return "host=" + host + " hostaddr=127.0.0.1 port=" + std::to_string(port_) +
         " dbname=postgres user=velmir";
}

bool PgCluster::Start() {
  if (!available_) return false;
  if (pid_ > 0) return true;
  std::vector<std::string> argv = {(bin_ / "postgres").string(),
                                   "-D",
                                   (root_ / "data").string(),
                                   "-k",
                                   root_.string(),
                                   "-p",
                                   std::to_string(port_),
                                   "-c",
                                   tls_ ? "listen_addresses=127.0.0.1" : "listen_addresses=",
                                   "-c",
                                   "fsync=off",
                                   "-c",
                                   "unix_socket_permissions=0777"};
  if (tls_) {
    // The server looks up relative names in its data directory, where UseTls() put the copies.
    for (const char* setting : {"ssl=on", "ssl_cert_file=server.crt", "ssl_key_file=server.key"}) {
      argv.push_back("-c");
      argv.push_back(setting);
    }
  }
  if (!RunAsServerUser(argv, false, &pid_)) return false;
  const std::string info = ConnInfo();
  // Up to 300 tries, 100 ms apart, so about 30 seconds. A failed exec shows up only here, as pings
  // that never succeed.
  for (int i = 0; i < 300; ++i) {
    if (PQping(info.c_str()) == PQPING_OK) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Stop();
  return false;
}

void PgCluster::Stop() {
  // A pid_ of -1 must not reach kill(), which would signal every process this user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// A host that begins with a slash makes libpq use the socket in that folder, and the port is part
// of the socket's name. Process 45000 gets port 20000 + 5000 = 25000.
std::string PgCluster::ConnInfo(const std::string& user) const {
  return "host=" + root_.string() + " port=" + std::to_string(port_) +
         " dbname=postgres user=" + user;
}

std::string PgCluster::Exec(const std::string& sql) const {
  // libpq wants PQfinish even after a failed connect. The error text belongs to the connection, so
  // it is copied into the returned string before c closes.
  std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb(ConnInfo().c_str()), PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) return PQerrorMessage(c.get());
  std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(c.get(), sql.c_str()), PQclear);
  const ExecStatusType status = PQresultStatus(r.get());
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return {};
  return PQerrorMessage(c.get());
}

std::string PgCluster::Query(const std::string& sql) const {
  std::unique_ptr<PGconn, void (*)(PGconn*)> c(PQconnectdb(ConnInfo().c_str()), PQfinish);
  if (PQstatus(c.get()) != CONNECTION_OK) return {};
  std::unique_ptr<PGresult, void (*)(PGresult*)> r(PQexec(c.get(), sql.c_str()), PQclear);
  // A NULL field reads as "" as well, so the caller cannot tell it from an error or an empty
  // result.
  if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) < 1) return {};
  return PQgetvalue(r.get(), 0, 0);
}

}  // namespace velmir::testing_support
