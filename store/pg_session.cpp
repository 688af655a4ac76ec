/*
 * Runs SQL and COPY through libpq's non-blocking calls, polling the connection's socket and the
 * wake descriptor together. Exec sends a statement, Flush pushes it out and Results gathers the
 * answer; Copy starts through Exec and then feeds its data in pieces. Once a wait sees the wake
 * descriptor readable, stopped_ stays set and Exec sends nothing more. An empty result means a
 * stop or a failure, which Stopped() tells apart.
 */
#include "store/pg_session.h"

#include <poll.h>

#include <array>
#include <cerrno>

namespace velmir::store {
namespace {

PgResult Empty() {
  return PgResult(nullptr, PQclear);
}

}  // namespace

PgSession::PgSession(PGconn* connection, int wakeFd) : connection_(connection), wakeFd_(wakeFd) {
  // Sending never blocks: a server that stops reading must not hold a stop up either.
  PQsetnonblocking(connection_, 1);
}

bool PgSession::Ok(const PgResult& result) {
  // For a null result PQresultStatus gives PGRES_FATAL_ERROR, so an empty one counts as a failure.
  const ExecStatusType status = PQresultStatus(result.get());
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

std::string PgSession::Reason(std::string_view what) const {
  std::string text = std::string(what) + ": " + PQerrorMessage(connection_);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // libpq's messages of several lines (a hint on an indented line) read as one.
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      line.push_back(text[i]);
      continue;
    }
    // A line break and its indentation become one space: "a\n\tb" reads "a b".
    line.push_back(' ');
    while (i + 1 < text.size() && (text[i + 1] == '\t' || text[i + 1] == ' ')) ++i;
  }
  return line;
}

bool PgSession::WaitSocket(short events) {
  for (;;) {
    std::array<pollfd, 2> fds{};
    fds[0] = {PQsocket(connection_), events, 0};
    fds[1] = {wakeFd_, POLLIN, 0};
    const nfds_t count = wakeFd_ >= 0 ? 2 : 1;
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Looked at before the socket, so that a stop wins when both are ready.
    if (count == 2 && (fds[1].revents & POLLIN) != 0) {
      stopped_ = true;
      return false;
    }
    // An error or hang-up also counts as ready: the libpq call that follows reports it.
    if (fds[0].revents != 0) return true;
  }
}

bool PgSession::Flush() {
  for (;;) {
    const int left = PQflush(connection_);
    if (left == 0) return true;
    if (left < 0) return false;
    // Waiting to write alone could hang: a server blocked on sending its answer reads nothing
    // more.
    if (!WaitSocket(POLLIN | POLLOUT)) return false;
    // The server may answer before it has read everything: take in what it said.
    if (PQconsumeInput(connection_) == 0) return false;
  }
}

PgResult PgSession::Results() {
  // The first failure is what counts; a statement's result is the last one otherwise.
  PgResult kept = Empty();
  for (;;) {
    while (PQisBusy(connection_) != 0) {
      if (!WaitSocket(POLLIN)) return Empty();
      if (PQconsumeInput(connection_) == 0) return kept ? std::move(kept) : Empty();
    }
    PGresult* next = PQgetResult(connection_);
    if (next == nullptr) break;
    const ExecStatusType status = PQresultStatus(next);
    // Handed back at once, because PQgetResult would repeat this status until the COPY is ended.
    if (status == PGRES_COPY_IN) return PgResult(next, PQclear);
    const bool failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
    // Only a failure replaces a kept success: of success, error, error, the first error stays.
    if (!kept || (failed && Ok(kept))) {
      kept = PgResult(next, PQclear);
    } else {
      PQclear(next);
    }
  }
  return kept;
}

PgResult PgSession::Exec(std::string_view sql, const std::vector<const char*>& params) {
  if (stopped_) return Empty();
  const std::string text(sql);
  // Without parameters the string may hold several statements; PQsendQueryParams admits only one.
  const int sent =
      params.empty() ? PQsendQuery(connection_, text.c_str())
                     : PQsendQueryParams(connection_, text.c_str(), static_cast<int>(params.size()),
                                         nullptr, params.data(), nullptr, nullptr, 0);
  if (sent == 0 || !Flush()) return Empty();
  return Results();
}

PgResult PgSession::Copy(std::string_view sql, std::string_view data) {
  PgResult start = Exec(sql);
  if (PQresultStatus(start.get()) != PGRES_COPY_IN) return start;
  constexpr std::size_t kPiece = 256 * 1024;
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t size = std::min(kPiece, data.size() - at);
    const int put = PQputCopyData(connection_, data.data() + at, static_cast<int>(size));
    if (put < 0) return Empty();
    if (put == 0) {
      // libpq's buffer is full: wait until the server takes some.
      if (!WaitSocket(POLLOUT) || !Flush()) return Empty();
      // The offset has not moved, so the same piece is offered again.
      continue;
    }
    at += size;
  }
  for (;;) {
    const int ended = PQputCopyEnd(connection_, nullptr);
    if (ended < 0) return Empty();
    if (ended == 1) break;
    if (!WaitSocket(POLLOUT)) return Empty();
  }
  if (!Flush()) return Empty();
  // Errors in the copied rows, such as a duplicate key, arrive here.
  return Results();
}

}  // namespace velmir::store
