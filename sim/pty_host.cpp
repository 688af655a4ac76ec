#include "sim/pty_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "files/safe_file.h"
#include "files/system_reason.h"
#include "link/port_table.h"
#include "sim/dump.h"
#include "sim/line_pacer.h"
#include "sim/unit.h"

namespace velmir::sim {

namespace {

// A USB bridge hands on what it has gathered once per bus frame.
constexpr SimTime kBridgeInterval{1000};
// After an unplugging unit's last byte is written, time for the reader to take it before the
// hang-up throws away whatever is still queued in the pty. A program busy in one long handler
// (a window loading an image, a sanitizer build) reads nothing for a while: give it ample.
constexpr SimTime kHangupGrace{300000};
constexpr std::size_t kOutFifoSize = 256 * 1024;
// Output not yet taken by the line beyond which a unit holds back its off-line reports.
constexpr std::size_t kBacklogBytes = 4096;
constexpr std::size_t kReadChunk = 4096;

int gSignalWrite = -1;

void OnSignal(int signo) {
  const int saved = errno;
  const auto b = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = write(gSignalWrite, &b, 1);
  errno = saved;
}

SimTime Now() {
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration_cast<SimTime>(std::chrono::steady_clock::now() - start);
}

std::string Errno(const char* what) {
  return std::string(what) + ": " + files::SystemReason(errno);
}

}  // namespace

struct PtyHost::Hosted final : UnitOutput {
  int number = 0;
  std::string portName;
  std::string device;
  int master = -1;
  int slaveKeep = -1;  // keeps the line up while programs open and close the port
  int capture = -1;    // --capture: the file of every byte read, across replugs
  bool registered = false;
  bool paced = false;
  std::unique_ptr<Unit> unit;

  std::vector<std::uint8_t> fifo = std::vector<std::uint8_t>(kOutFifoSize);
  std::size_t fifoHead = 0;
  std::size_t fifoTail = 0;
  bool writeBlocked = false;
  LinePacer outPacer;
  LinePacer inPacer;

  bool unplugRequested = false;
  std::optional<SimTime> closeAt;
  std::optional<SimTime> replugDown;  // the unplug is a replug: back after this long
  std::optional<SimTime> reopenAt;

  std::size_t Pending() const { return fifoTail - fifoHead; }
  bool Open() const { return master >= 0; }

  void Send(std::span<const std::uint8_t> bytes) override {
    if (!Open()) return;
    if (fifoTail + bytes.size() > fifo.size()) {
      std::memmove(fifo.data(), fifo.data() + fifoHead, Pending());
      fifoTail -= fifoHead;
      fifoHead = 0;
    }
    if (fifoTail + bytes.size() > fifo.size()) {
      ++unit->State().counters.txOverflows;
      return;
    }
    std::memcpy(fifo.data() + fifoTail, bytes.data(), bytes.size());
    fifoTail += bytes.size();
    if (paced) {
      outPacer.Start(Now());
    } else {
      WriteNow(Pending());  // each piece goes out as its own write
    }
  }

  void Unplug() override { unplugRequested = true; }
  void UnplugFor(SimTime downFor) override {
    unplugRequested = true;
    replugDown = downFor;
  }
  bool Backlogged() const override { return Pending() >= kBacklogBytes; }

  // Writes up to limit bytes from the fifo; returns false on a hard error.
  bool WriteNow(std::size_t limit) {
    std::size_t n = std::min(limit, Pending());
    while (n > 0) {
      const ssize_t w = write(master, fifo.data() + fifoHead, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          writeBlocked = true;
          return true;
        }
        return false;
      }
      writeBlocked = false;
      fifoHead += static_cast<std::size_t>(w);
      n -= static_cast<std::size_t>(w);
      if (paced) outPacer.Take(static_cast<std::size_t>(w));
    }
    if (Pending() == 0) {
      fifoHead = fifoTail = 0;
      outPacer.Stop();
    }
    return true;
  }
};

PtyHost::PtyHost(SimOptions options) : options_(std::move(options)) {}

bool PtyHost::OpenLine(Hosted& h, std::string& error) {
  h.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (h.master < 0 || grantpt(h.master) != 0 || unlockpt(h.master) != 0) {
    error = Errno("cannot create a pseudo-terminal");
    return false;
  }
  fcntl(h.master, F_SETFL, fcntl(h.master, F_GETFL) | O_NONBLOCK);
  char name[128];
  if (ptsname_r(h.master, name, sizeof name) != 0) {
    error = Errno("ptsname");
    return false;
  }
  h.device = name;
  h.slaveKeep = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (h.slaveKeep < 0) {
    error = Errno(("cannot open " + h.device).c_str());
    return false;
  }
  termios tio{};
  if (tcgetattr(h.slaveKeep, &tio) == 0) {
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD | CSTOPB;
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    if (cfsetispeed(&tio, B1000000) != 0 || cfsetospeed(&tio, B1000000) != 0) {
      cfsetispeed(&tio, B115200);  // the speed means nothing on a pty anyway
      cfsetospeed(&tio, B115200);
    }
    tcsetattr(h.slaveKeep, TCSANOW, &tio);
  }
  return true;
}

void PtyHost::Replug(Hosted& h) {
  h.reopenAt.reset();
  h.replugDown.reset();
  h.unplugRequested = false;
  h.closeAt.reset();
  h.fifoHead = h.fifoTail = 0;
  h.writeBlocked = false;
  h.outPacer.Stop();
  h.inPacer.Stop();
  std::string error;
  if (!OpenLine(h, error) || !link::RegisterPort(h.portName, h.device, &error)) {
    // A unit that cannot come back stays unplugged; the run goes on for the others.
    if (h.master >= 0) close(h.master);
    if (h.slaveKeep >= 0) close(h.slaveKeep);
    h.master = h.slaveKeep = -1;
    std::printf("unit %d: not plugged in again: %s\n", h.number, error.c_str());
    std::fflush(stdout);
    return;
  }
  h.registered = true;
  h.unit->Replugged();
  std::printf("unit %d: plugged in again: %s as %s\n", h.number, h.device.c_str(),
              h.portName.c_str());
  std::fflush(stdout);
}

PtyHost::~PtyHost() {
  for (auto& h : units_) {
    if (h->registered) link::UnregisterPort(h->portName);
    if (h->master >= 0) close(h->master);
    if (h->slaveKeep >= 0) close(h->slaveKeep);
    if (h->capture >= 0) close(h->capture);
  }
  if (signalPipe_[0] >= 0) close(signalPipe_[0]);
  if (signalPipe_[1] >= 0) close(signalPipe_[1]);
  gSignalWrite = -1;
}

bool PtyHost::Start(std::string& error) {
  if (pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = Errno("pipe");
    return false;
  }
  gSignalWrite = signalPipe_[1];
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaction(signo, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // The same text the gang programmer shows in its pane when it cannot use the folder.
  if (!link::EnsurePortTableDir(&error)) {
    if (error.empty()) error = "Cannot use port table folder " + link::PortTableDir().string();
    return false;
  }

  if (!options_.captureDir.empty()) {
    if (std::string made = files::MakeFolders(options_.captureDir); !made.empty()) {
      error = "cannot capture: " + made;
      return false;
    }
  }
  for (int k = 1; k <= options_.units; ++k) {
    auto h = std::make_unique<Hosted>();
    h->number = k;
    h->paced = options_.pace;
    if (!options_.captureDir.empty()) {
      const std::filesystem::path file =
          std::filesystem::path(options_.captureDir) / ("unit" + std::to_string(k) + ".bin");
      h->capture = files::OpenForAppending(file, error);
      if (h->capture < 0) {
        error = "cannot capture: " + error;
        return false;
      }
    }
    if (!OpenLine(*h, error)) return false;
    // The first free numbers: a second simulator on the same table gets names of its own.
    std::string regError;
    const std::optional<std::string> portName = link::RegisterNextPort("sim", h->device, &regError);
    if (!portName) {
      error = "cannot register " + h->device + ": " + regError;
      return false;
    }
    h->portName = *portName;
    h->registered = true;
    h->unit = std::make_unique<Unit>(options_.unitConfigs[static_cast<std::size_t>(k - 1)], *h);
    units_.push_back(std::move(h));
  }
  for (const auto& h : units_) {
    std::printf("unit %d: %s as %s\n", h->number, h->device.c_str(), h->portName.c_str());
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return true;
}

void PtyHost::CloseUnit(Hosted& h, const char* why) {
  if (h.master >= 0) close(h.master);
  if (h.slaveKeep >= 0) close(h.slaveKeep);
  h.master = h.slaveKeep = -1;
  if (h.registered) link::UnregisterPort(h.portName);
  h.registered = false;
  h.unit->State().unplugged = true;
  if (h.replugDown) h.reopenAt = Now() + *h.replugDown;
  std::printf("unit %d: %s\n", h.number, why);
  std::fflush(stdout);
}

void PtyHost::ReadInput(Hosted& h) {
  std::array<std::uint8_t, kReadChunk> buf;
  const SimTime now = Now();
  std::size_t want = buf.size();
  if (h.paced) {
    h.inPacer.Start(now);
    want = std::min(want, h.inPacer.Allowance(now));
    if (want == 0) return;
  }
  const ssize_t r = read(h.master, buf.data(), want);
  if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
    h.inPacer.Stop();
    return;
  }
  if (r <= 0) {
    CloseUnit(h, "line lost");
    return;
  }
  const auto n = static_cast<std::size_t>(r);
  if (h.paced) {
    h.inPacer.Take(n);
    if (n < want) h.inPacer.Stop();  // drained: the line is idle again
  }
  Capture(h, std::span(buf.data(), n));
  h.unit->Feed(std::span(buf.data(), n), now);
}

void PtyHost::Capture(Hosted& h, std::span<const std::uint8_t> bytes) {
  if (h.capture < 0) return;
  while (!bytes.empty()) {
    const ssize_t w = write(h.capture, bytes.data(), bytes.size());
    if (w > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(w));
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    // A capture with a hole would show a line fault that never was, and a test reading the
    // units' lines from it would trust it: the simulator says so and stops (status 1), so that
    // the run that wanted the capture fails with the units, not later and quietly.
    const std::string reason = files::SystemReason(w < 0 ? errno : EIO);
    std::fprintf(stderr, "velmir-sim: cannot capture what unit %d read: %s; stopping\n", h.number,
                 reason.c_str());
    close(h.capture);
    h.capture = -1;
    captureFailed_ = true;
    return;
  }
}

void PtyHost::FlushOutput(Hosted& h) {
  if (!h.Open() || h.Pending() == 0) return;
  const std::size_t limit = h.paced ? h.outPacer.Allowance(Now()) : h.Pending();
  if (limit > 0 && !h.WriteNow(limit)) CloseUnit(h, "line lost");
}

void PtyHost::Service(Hosted& h) {
  if (!h.Open() && h.reopenAt && Now() >= *h.reopenAt) Replug(h);
  if (!h.Open()) return;
  const SimTime now = Now();
  h.unit->Tick(now);
  if (h.paced && h.inPacer.Running()) ReadInput(h);
  if (!h.Open()) return;
  FlushOutput(h);
  if (h.unplugRequested && h.Pending() == 0 && !h.closeAt) h.closeAt = Now() + kHangupGrace;
  if (h.closeAt && Now() >= *h.closeAt) CloseUnit(h, "unplugged");
}

void PtyHost::WriteDump() {
  if (options_.dumpDir.empty()) return;
  bool ok = true;
  for (const auto& h : units_) {
    std::string error;
    if (!WriteUnitDump(options_.dumpDir, h->number, h->unit->State(), h->unit->Config(), error)) {
      std::fprintf(stderr, "velmir-sim: dump of unit %d: %s\n", h->number, error.c_str());
      ok = false;
    }
  }
  if (ok) {
    std::printf("dump written to %s\n", options_.dumpDir.c_str());
  } else {
    std::fprintf(stderr, "velmir-sim: dump to %s failed\n", options_.dumpDir.c_str());
    dumpFailed_ = true;
  }
  std::fflush(stdout);
}

int PtyHost::Run() {
  std::vector<pollfd> fds;
  std::vector<Hosted*> owners;
  for (;;) {
    for (auto& h : units_) Service(*h);

    // The earliest moment something becomes due.
    const SimTime now = Now();
    std::optional<SimTime> wake;
    auto consider = [&](SimTime t) { wake = wake ? std::min(*wake, t) : t; };
    for (const auto& h : units_) {
      if (h->reopenAt) consider(*h->reopenAt);
      if (!h->Open()) continue;
      if (auto due = h->unit->NextDue()) consider(*due);
      if (h->paced && h->Pending() > 0)
        consider(std::max(h->outPacer.NextByteAt(), now + kBridgeInterval));
      if (h->paced && h->inPacer.Running())
        consider(std::max(h->inPacer.NextByteAt(), now + kBridgeInterval));
      if (h->closeAt)
        consider(*h->closeAt);
      else if (h->unplugRequested)
        consider(now + kBridgeInterval);
    }

    fds.clear();
    owners.clear();
    fds.push_back({signalPipe_[0], POLLIN, 0});
    owners.push_back(nullptr);
    for (const auto& h : units_) {
      if (!h->Open()) continue;
      short events = 0;
      if (!h->paced || !h->inPacer.Running()) events |= POLLIN;
      if (h->Pending() > 0 && h->writeBlocked) events |= POLLOUT;
      fds.push_back({h->master, events, 0});
      owners.push_back(h.get());
    }
    timespec ts{};
    timespec* timeout = nullptr;
    if (wake) {
      const SimTime left = std::max(*wake - now, SimTime{0});
      ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000);
      ts.tv_nsec = static_cast<long>((left.count() % 1'000'000) * 1000);
      timeout = &ts;
    }
    if (ppoll(fds.data(), fds.size(), timeout, nullptr) < 0 && errno != EINTR) {
      std::perror("velmir-sim: ppoll");
      return 1;
    }

    bool dump = false;
    bool stop = false;
    if (fds[0].revents & POLLIN) {
      unsigned char signo = 0;
      while (read(signalPipe_[0], &signo, 1) == 1) {
        if (signo == SIGUSR1) {
          dump = true;
        } else {
          stop = true;
        }
      }
    }
    if (stop) break;
    for (std::size_t i = 1; i < fds.size(); ++i) {
      Hosted& h = *owners[i];
      if (!h.Open()) continue;
      if (fds[i].revents & POLLOUT) h.writeBlocked = false;
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) ReadInput(h);
    }
    if (captureFailed_) break;
    // After the lines of this pass are read: a dump shows the requests that had reached the
    // units when it was asked for.
    if (dump) WriteDump();
  }

  WriteDump();
  for (auto& h : units_) {
    if (h->registered) link::UnregisterPort(h->portName);
    h->registered = false;
  }
  // A run whose dump or capture was asked for and not written must not look like a good one.
  return dumpFailed_ || captureFailed_ ? 1 : 0;
}

}  // namespace velmir::sim
