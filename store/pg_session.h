// One PostgreSQL connection's statements, each sent without blocking and waited for beside a
// wake descriptor: whoever ends the work (RecordSender::Stop()) writes to it, and a statement
// under way (one waiting for a lock, a slow server, a network that stalls) is given up at
// once rather than when the server answers.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::store {

using PgResult = std::unique_ptr<PGresult, void (*)(PGresult*)>;

class PgSession {
 public:
  // wakeFd: readable once the work must end; -1 waits for the server alone.
  PgSession(PGconn* connection, int wakeFd);

  // Runs sql with its text parameters (nullptr: NULL) and waits for the whole result. On a
  // stop the result is empty and Stopped() true; the connection is then of no further use.
  PgResult Exec(std::string_view sql, const std::vector<const char*>& params = {});
  // COPY ... FROM STDIN with data (in COPY's text format): the COPY's own result.
  PgResult Copy(std::string_view sql, std::string_view data);

  bool Stopped() const { return stopped_; }
  // Whether a result is a success (a command, or rows).
  static bool Ok(const PgResult& result);
  // The connection's last error, without its trailing line end; with what was done before.
  std::string Reason(std::string_view what) const;

  PGconn* Connection() const { return connection_; }

 private:
  // Waits until the socket is ready for events (POLLIN/POLLOUT), or a stop. False on a stop
  // or when the wait itself fails.
  bool WaitSocket(short events);
  bool Flush();
  PgResult Results();

  PGconn* connection_;
  int wakeFd_;
  bool stopped_ = false;
};

}  // namespace velmir::store
