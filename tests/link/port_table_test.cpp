/*
 * Exercises the port table and the port listing against real pseudo-terminals, forked processes
 * and a temporary runtime folder. A table entry is a symlink from a port name to its device,
 * beside a hidden symlink ".name.owner" whose target text identifies the registering process.
 * Tests register entries or plant such links by hand, then compare what resolving, listing and the
 * folder itself show. The code under test finds the folder through XDG_RUNTIME_DIR, which the
 * fixture sets before each test and restores afterwards. Listings may also hold USB ports of the
 * machine, so table names are filtered out of them before comparing.
 */
#include "link/port_table.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "link/display_text.h"
#include "link/port_listing.h"

namespace velmir::link {
namespace {

namespace fs = std::filesystem;

// A pseudo-terminal pair; the slave stands in for a USB serial device.
class Pty {
 public:
  // If openpty fails, both descriptors stay -1 and path_ stays empty, which is how a test can
  // notice it.
  Pty() {
    if (::openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0) {
      path_ = ::ttyname(slave_);
    }
  }
  // Closing the master makes the device path go away, so a Pty has to outlive the checks that open
  // its path.
  ~Pty() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  // A copy would close the same descriptors a second time.
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  const fs::path& path() const { return path_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  fs::path path_;
};

// Items that come from the port table, not from USB devices this machine may have.
std::vector<std::string> TableItems(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& item : names) {
    // rfind with position 0 only tries the start of the string, so this is a prefix test. The
    // order of the remaining names is kept, because some tests compare it.
    if (item.rfind("ttyUSB", 0) != 0 && item.rfind("ttyACM", 0) != 0) out.push_back(item);
  }
  return out;
}

// Names in the table folder, the owner records included.
std::vector<std::string> FolderNames(const fs::path& dir) {
  std::vector<std::string> names;
  // With ec, a folder that cannot be opened gives an empty list instead of an exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order. After sorting, names with a leading dot come before
  // those that start with a letter.
  std::sort(names.begin(), names.end());
  return names;
}

// A process that registers ports and stays until told to go, so that the table holds the
// entries of a running registrar other than the test itself.
class Registrar {
 public:
  // Registers every name -> device, then waits.
  explicit Registrar(const std::vector<std::pair<std::string, fs::path>>& entries) {
    // The child reports through ready with one byte. Nothing is ever written to go: closing its
    // write end is the signal to leave.
    int ready[2];
    int go[2];
    if (::pipe(ready) != 0 || ::pipe(go) != 0) return;
    // The child does the registering, so the owner records name its process and not the test's. If
    // fork fails, the read below meets end of file and registered_ stays false.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      char ok = 1;
      for (const auto& [name, device] : entries) {
        if (!RegisterPort(name, device)) ok = 0;
      }
      [[maybe_unused]] ssize_t n = ::write(ready[1], &ok, 1);
      char c;
      // Blocks until the parent closes its end, which read reports as end of file. That works only
      // because the child closed its own copy of go[1] first. _exit then skips destructors and the
      // test framework's shutdown, which belong to the parent.
      n = ::read(go[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(go[0]);
    goFd_ = go[1];
    char ok = 0;
    // Waits until the child has tried all its entries, so the table is settled when the
    // constructor returns. A child that dies early yields end of file, not a byte.
    registered_ = ::read(ready[0], &ok, 1) == 1 && ok == 1;
    ::close(ready[0]);
  }
  ~Registrar() { End(); }
  Registrar(const Registrar&) = delete;
  Registrar& operator=(const Registrar&) = delete;

  bool Registered() const { return registered_; }
  // The process ends without unregistering anything, as a killed one would.
  void End() {
    // Closing the pipe lets the child go, and waitpid holds the caller until it is gone and
    // reaped, so later checks do not race with its exit. Resetting both members lets the
    // destructor call End again without effect.
    if (goFd_ >= 0) ::close(goFd_);
    goFd_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int goFd_ = -1;
  bool registered_ = false;
};

// Call this before registering anything: with an empty table, whatever is listed belongs to the
// machine.
bool MachineHasUsbPorts() {
  return !ListSerialPorts().empty();
}

std::vector<std::string> Listed(PortListNotes* notes = nullptr) {
  return PortNames(ListSerialPorts(notes));
}

// Every test gets its own runtime folder, so tests may run side by side.
class PortTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied because the pointer from getenv may not survive the setenv below.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
    // Kept apart from the value, so that TearDown can tell an unset variable from one set to an
    // empty string.
    hadRuntime_ = std::getenv("XDG_RUNTIME_DIR") != nullptr;
    // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
    // afterwards holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "velmir-ports-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    runtime_ = pattern;
    ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // remove_all deletes symlinks themselves and does not follow them, so the devices they point
    // to are left alone.
    fs::remove_all(runtime_, ec);
    if (hadRuntime_) {
      ::setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
  }

  // Spelled out here instead of asking PortTableDir, so that the tests have an independent value
  // to compare with.
  fs::path TableDir() const { return runtime_ / "velmir" / "ports"; }

  fs::path runtime_;
  std::string oldRuntime_;
  bool hadRuntime_ = false;
};

TEST_F(PortTableTest, FolderComesFromRuntimeDirOrTmp) {
  EXPECT_EQ(PortTableDir(), TableDir());
  ::setenv("XDG_RUNTIME_DIR", "", 1);
  // An empty variable counts like an unset one. For user id 1000 both give /tmp/velmir-1000/ports.
  EXPECT_EQ(PortTableDir(), fs::path("/tmp/velmir-" + std::to_string(::geteuid())) / "ports");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(PortTableDir(), fs::path("/tmp/velmir-" + std::to_string(::geteuid())) / "ports");
}

TEST_F(PortTableTest, EnsureCreatesPrivateFolders) {
  std::string error;
  const auto dir = EnsurePortTableDir(&error);
  ASSERT_TRUE(dir) << error;
  EXPECT_EQ(*dir, TableDir());
  for (const fs::path& p : {runtime_ / "velmir", TableDir()}) {
    struct stat st {};
    // lstat does not follow links, so a symlink to a folder would fail the directory check.
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  // A second call accepts what the first made.
  EXPECT_TRUE(EnsurePortTableDir(&error)) << error;
}

TEST_F(PortTableTest, EnsureCreatesMissingRuntimeFolder) {
  // Neither a nor b exists yet, so more than one missing level has to be created above the table.
  const fs::path nested = runtime_ / "a" / "b";
  ::setenv("XDG_RUNTIME_DIR", nested.c_str(), 1);
  std::string error;
  ASSERT_TRUE(EnsurePortTableDir(&error)) << error;
  EXPECT_TRUE(fs::is_directory(nested / "velmir" / "ports"));
}

TEST_F(PortTableTest, RegisterResolveUnregister) {
  Pty pty;
  ASSERT_FALSE(pty.path().empty());
  std::string error;
  ASSERT_TRUE(RegisterPort("unit1", pty.path(), &error)) << error;
  EXPECT_EQ(fs::read_symlink(TableDir() / "unit1"), pty.path());
  EXPECT_EQ(ResolvePortDevice("unit1"), pty.path());
  EXPECT_EQ(ResolvePortDevice("unit2"), std::nullopt);

  UnregisterPort("unit1");
  // symlink_status looks at the link itself. A plain exists would follow it and also report false
  // for a link that is still there but dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(TableDir() / "unit1")));
  EXPECT_EQ(ResolvePortDevice("unit1"), std::nullopt);
  UnregisterPort("unit1");  // gone already: nothing happens
}

TEST_F(PortTableTest, UnregisterLeavesNonLinksAlone) {
  ASSERT_TRUE(EnsurePortTableDir());
  // A real folder with a valid port name: unregistering may remove symlinks only.
  fs::create_directory(TableDir() / "folder");
  UnregisterPort("folder");
  EXPECT_TRUE(fs::is_directory(TableDir() / "folder"));
}

TEST_F(PortTableTest, RegisterReplacesStaleEntryWithoutLeftovers) {
  Pty first;
  Pty second;
  ASSERT_TRUE(RegisterPort("unit1", first.path()));
  // The same process may register its own name again, and the later device wins. A name held by
  // another running process is refused instead, as a later test shows.
  ASSERT_TRUE(RegisterPort("unit1", second.path()));
  EXPECT_EQ(ResolvePortDevice("unit1"), second.path());
  // A link left over from a crashed run that points nowhere is replaced too.
  fs::remove(TableDir() / "unit2");
  fs::create_symlink("/nonexistent/device", TableDir() / "unit2");
  ASSERT_TRUE(RegisterPort("unit2", first.path()));
  EXPECT_EQ(ResolvePortDevice("unit2"), first.path());

  // Two names per entry, the link and its owner record. A temporary name left by the replacing
  // would show up here.
  EXPECT_EQ(FolderNames(TableDir()),
            (std::vector<std::string>{".unit1.owner", ".unit2.owner", "unit1", "unit2"}));
}

TEST_F(PortTableTest, RelativeDeviceIsStoredAbsolute) {
  // The device need not exist to be registered. A relative target would be read from the table
  // folder when followed, not from the caller's working directory, hence the absolute form.
  ASSERT_TRUE(RegisterPort("unit1", "some/relative/dev"));
  const fs::path target = fs::read_symlink(TableDir() / "unit1");
  EXPECT_TRUE(target.is_absolute()) << target;
  EXPECT_EQ(target, fs::absolute("some/relative/dev"));
}

TEST_F(PortTableTest, NamesThatLeaveTheFolderAreRejected) {
  Pty pty;
  ASSERT_TRUE(EnsurePortTableDir());
  // Something a bad name could reach if it were followed.
  fs::create_symlink(pty.path(), runtime_ / "velmir" / "outside");
  // Some of these would not leave the folder but are refused as well: "x..y" for containing two
  // dots, and ".hidden" for its leading dot, the form that owner records use.
  for (const std::string name :
       {"", "a/b", "/dev/pts/0", "..", ".", "../outside", "x..y", ".hidden", "ports/x"}) {
    SCOPED_TRACE("name \"" + name + "\"");
    std::string error;
    EXPECT_FALSE(RegisterPort(name, pty.path(), &error));
    EXPECT_NE(error.find("Invalid port name"), std::string::npos) << error;
    EXPECT_EQ(ResolvePortDevice(name), std::nullopt);
  }
  // The link made above leads to a working terminal, so only the name check can be what gives
  // nullopt here.
  EXPECT_EQ(ResolvePortDevice("../outside"), std::nullopt);
  EXPECT_TRUE(fs::is_empty(TableDir()));
}

// One way to spoil a good table. The label becomes part of the test's name, so it must hold only
// characters valid there; expectedError is matched as a substring.
struct UntrustedCase {
  const char* label;
  const char* expectedError;
  bool needsRoot;
  std::function<void(const fs::path& runtime)> spoil;
};

// The test framework finds this overload by argument type and prints the label instead of the raw
// bytes of the struct.
void PrintTo(const UntrustedCase& c, std::ostream* os) {
  *os << c.label;
}

class UntrustedFolderTest : public PortTableTest,
                            public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedFolderTest, TableIsIgnored) {
  const UntrustedCase& c = GetParam();
  // Changing the owner of a folder to another user takes root.
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
  Pty pty;
  // The entry is registered while the folders are still good, so the failures that follow come
  // from the spoiled folder alone.
  ASSERT_TRUE(RegisterPort("unit1", pty.path()));
  c.spoil(runtime_);

  EXPECT_EQ(ResolvePortDevice("unit1"), std::nullopt);
  PortListNotes notes;
  const std::vector<std::string> box = Listed(&notes);
  EXPECT_TRUE(TableItems(box).empty());

  std::string error;
  // A spoiled folder is reported, not repaired: the call must not quietly reset the mode or
  // replace the link.
  EXPECT_EQ(EnsurePortTableDir(&error), std::nullopt);
  EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
  // The window says what the simulator says.
  EXPECT_EQ(notes.tableProblem, error);
  // Cleared so that the next search cannot match the text of the earlier call.
  error.clear();
  EXPECT_FALSE(RegisterPort("unit2", pty.path(), &error));
  EXPECT_NE(error.find(c.expectedError), std::string::npos) << error;
}

// Swaps a folder for a link to a private copy that still holds the entry.
void ReplaceWithLink(const fs::path& folder) {
  const fs::path real = folder.parent_path() / (folder.filename().string() + "-real");
  fs::rename(folder, real);
  fs::create_directory_symlink(real, folder);
}

// Each kind of fault is applied once to the table folder and once to its parent. The parent
// matters just as much, because whoever can write there can swap the table folder for another.
INSTANTIATE_TEST_SUITE_P(
    PortTable, UntrustedFolderTest,
    ::testing::Values(
        UntrustedCase{"WorldWritableTable", "writable by group or others", false,
                      [](const fs::path& r) { ::chmod((r / "velmir/ports").c_str(), 0777); }},
        UntrustedCase{"GroupWritableParent", "writable by group or others", false,
                      [](const fs::path& r) { ::chmod((r / "velmir").c_str(), 0770); }},
        UntrustedCase{"TableIsLink", "is a symbolic link", false,
                      [](const fs::path& r) { ReplaceWithLink(r / "velmir/ports"); }},
        UntrustedCase{"ParentIsLink", "is a symbolic link", false,
                      [](const fs::path& r) { ReplaceWithLink(r / "velmir"); }},
        UntrustedCase{"TableOwnedByOther", "not owned by this user", true,
                      [](const fs::path& r) {
                        // A failed ASSERT leaves only this lambda, and it is allowed here because
                        // the lambda returns void. The test body would still go on.
                        ASSERT_EQ(::chown((r / "velmir/ports").c_str(), 65534, 65534), 0);
                      }},
        UntrustedCase{"ParentOwnedByOther", "not owned by this user", true,
                      [](const fs::path& r) {
                        ASSERT_EQ(::chown((r / "velmir").c_str(), 65534, 65534), 0);
                      }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PortTableTest, ListsOpenablePortsInNameOrder) {
  Pty a;
  Pty b;
  Pty c;
  // Registered out of order; digit runs sort by value.
  ASSERT_TRUE(RegisterPort("unit10", a.path()));
  ASSERT_TRUE(RegisterPort("unit9", b.path()));
  ASSERT_TRUE(RegisterPort("alpha", c.path()));
  const std::vector<std::string> box = Listed();
  // Comparing plain text would put "unit10" before "unit9", since '1' sorts before '9'. Here 9
  // comes before 10.
  EXPECT_EQ(TableItems(box), (std::vector<std::string>{"alpha", "unit9", "unit10"}));
}

TEST_F(PortTableTest, LeavesOutPortsThatCannotBeOpenedNow) {
  Pty held;
  Pty free;
  ASSERT_TRUE(RegisterPort("held", held.path()));
  ASSERT_TRUE(RegisterPort("free", free.path()));
  // Registering succeeds for a missing device and for the plain file below; it is the listing that
  // leaves them out.
  ASSERT_TRUE(RegisterPort("missing", "/nonexistent/ttyX"));
  const fs::path plainFile = runtime_ / "not-a-tty";
  {
    std::FILE* f = std::fopen(plainFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_TRUE(RegisterPort("file", plainFile));

  // Another program holding the port takes the exclusive lock on its own descriptor.
  const int holder = ::open(held.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  // flock belongs to the open file description, so a fresh open of the same device conflicts with
  // it even inside this one process.
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(TrialOpen(held.path()));
  const std::vector<std::string> box = Listed();
  EXPECT_EQ(TableItems(box), (std::vector<std::string>{"free"}));

  ::close(holder);
  // Closing the only descriptor dropped the lock. The entry stayed in the table meanwhile, so the
  // port returns to the list without being registered again.
  EXPECT_TRUE(TrialOpen(held.path()));
  const std::vector<std::string> again = Listed();
  EXPECT_EQ(TableItems(again), (std::vector<std::string>{"free", "held"}));
}

TEST_F(PortTableTest, TrialOpenReleasesThePortAtOnce) {
  Pty pty;
  ASSERT_TRUE(TrialOpen(pty.path()));
  const int fd = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // LOCK_NB makes this fail at once if the trial open had left a descriptor holding the lock.
  EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  ::close(fd);
}

TEST_F(PortTableTest, NothingOpenableListsNothing) {
  // Both checks expect a completely empty list, unfiltered, so a machine with USB ports cannot run
  // them.
  if (MachineHasUsbPorts()) GTEST_SKIP() << "this machine has USB serial ports";
  EXPECT_TRUE(ListSerialPorts().empty());
  // The same with a table folder that exists but holds nothing openable.
  ASSERT_TRUE(RegisterPort("gone", "/nonexistent/ttyX"));
  EXPECT_TRUE(ListSerialPorts().empty());
}

TEST_F(PortTableTest, AnEntryIsListedWithItsDeviceAndNoUsbIdentity) {
  Pty pty;
  ASSERT_TRUE(RegisterPort("unit1", pty.path()));
  const std::vector<ListedPort> ports = ListSerialPorts();
  // Searched by name, since USB ports of the machine may stand before the entry.
  const auto entry = std::find_if(ports.begin(), ports.end(),
                                  [](const ListedPort& port) { return port.name == "unit1"; });
  ASSERT_NE(entry, ports.end());
  EXPECT_EQ(entry->device, pty.path());
  EXPECT_FALSE(entry->usb.has_value());
}

TEST_F(PortTableTest, AnEntryIsListedOnlyWhileItsRegistrarRuns) {
  Pty pty;
  Registrar other({{"unit1", pty.path()}});
  ASSERT_TRUE(other.Registered());
  const std::vector<std::string> box = Listed();
  EXPECT_EQ(TableItems(box), (std::vector<std::string>{"unit1"}));
  EXPECT_EQ(ResolvePortDevice("unit1"), pty.path());
  // A running registrar's name is never taken over, nor removed by another process.
  std::string error;
  // Refused even though the device is the same: what counts is which process holds the name.
  EXPECT_FALSE(RegisterPort("unit1", pty.path(), &error));
  EXPECT_NE(error.find("registered by running process"), std::string::npos) << error;
  // Gives no error, so the check that follows is what shows the entry survived.
  UnregisterPort("unit1");
  EXPECT_EQ(ResolvePortDevice("unit1"), pty.path());

  other.End();  // killed: its entries stay behind
  EXPECT_EQ(ResolvePortDevice("unit1"), std::nullopt);
  const std::vector<std::string> after = Listed();
  EXPECT_TRUE(TableItems(after).empty());
  // The link and its owner record must both be gone, although nobody unregistered them.
  EXPECT_TRUE(FolderNames(TableDir()).empty()) << "the stale entry is removed";
}

// Owner records that do not name this running process: a pid handed on to another
// process (same pid, other start time), no record at all, a record that is not a number.
TEST_F(PortTableTest, EntriesWithoutALiveRegistrarAreRemoved) {
  Pty pty;
  ASSERT_TRUE(EnsurePortTableDir());
  // The owner text is a process id and a start time. "reused" carries this test's own live id with
  // a wrong start time, so checking the id alone would accept it. The digits in "junk" overflow
  // any built-in integer.
  const std::vector<std::pair<std::string, std::string>> owners = {
      {"reused", std::to_string(::getpid()) + " 1"},
      {"bare", ""},
      {"junk", "99999999999999999999999 x"},
      {"negative", "-1 0"},
  };
  for (const auto& [name, owner] : owners) {
    fs::create_symlink(pty.path(), TableDir() / name);
    // A symlink's target is stored as plain text and need not exist, which is what lets a link
    // carry an owner record.
    if (!owner.empty()) fs::create_symlink(owner, TableDir() / ("." + name + ".owner"));
  }
  const std::vector<std::string> box = Listed();
  EXPECT_TRUE(TableItems(box).empty());
  EXPECT_TRUE(FolderNames(TableDir()).empty());
}

// device prepares the case and returns the path to register; reason is a substring of the text
// expected in the skip note.
struct RefusedDevice {
  const char* label;
  bool needsRoot;
  std::function<fs::path(const Pty& pty, const fs::path& runtime)> device;
  const char* reason;
};

void PrintTo(const RefusedDevice& c, std::ostream* os) {
  *os << c.label;
}

class RefusedDeviceTest : public PortTableTest,
                          public ::testing::WithParamInterface<RefusedDevice> {};

TEST_P(RefusedDeviceTest, IsLeftOutWithItsReason) {
  const RefusedDevice& c = GetParam();
  if (c.needsRoot && ::geteuid() != 0) GTEST_SKIP() << "needs root to give a device away";
  Pty pty;
  const fs::path device = c.device(pty, runtime_);
  // Registering takes any device. Refusal comes later, when the entry is resolved or listed.
  ASSERT_TRUE(RegisterPort("unit1", device));
  // Whether a device is a terminal shows only once it is open, which resolving does not do.
  if (std::string(c.label) != "DeviceThatIsNoTerminal") {
    EXPECT_EQ(ResolvePortDevice("unit1"), std::nullopt);
  }
  PortListNotes notes;
  const std::vector<std::string> box = Listed(&notes);
  EXPECT_TRUE(TableItems(box).empty());
  // ASSERT, because the lines below index the first element.
  ASSERT_EQ(notes.skipped.size(), 1U);
  EXPECT_EQ(notes.skipped[0].name, "unit1");
  EXPECT_FALSE(notes.skipped[0].usb);
  EXPECT_NE(notes.skipped[0].reason.find(c.reason), std::string::npos) << notes.skipped[0].reason;
}

// /dev/null belongs to root. An ordinary user would be refused for its ownership, which is checked
// before the device is opened, and would never reach the terminal check, so that case needs root
// too.
INSTANTIATE_TEST_SUITE_P(
    PortTable, RefusedDeviceTest,
    ::testing::Values(RefusedDevice{"AnotherUsersTerminal", true,
                                    [](const Pty& pty, const fs::path&) {
                                      // EXPECT and not ASSERT, because ASSERT cannot be used in a
                                      // function that returns a value.
                                      EXPECT_EQ(::chown(pty.path().c_str(), 65534, 65534), 0);
                                      return pty.path();
                                    },
                                    "belongs to another user"},
                      RefusedDevice{"PlainFile", false,
                                    [](const Pty&, const fs::path& runtime) {
                                      std::FILE* f = std::fopen((runtime / "plain").c_str(), "w");
                                      if (f) std::fclose(f);
                                      return runtime / "plain";
                                    },
                                    "not a character device"},
                      RefusedDevice{
                          "DeviceThatIsNoTerminal", true,
                          [](const Pty&, const fs::path&) { return fs::path("/dev/null"); },
                          "not a terminal"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(PortTableTest, SecondRegistrarTakesTheNextFreeNumbers) {
  Pty a;
  Pty b;
  Pty c;
  // Both names lead to one device. Only the names matter for the numbering.
  Registrar first({{"sim1", a.path()}, {"sim2", a.path()}});
  ASSERT_TRUE(first.Registered());
  // A name whose number fits no integer is just another name.
  ASSERT_TRUE(RegisterPort("sim99999999999999999999", c.path()));

  EXPECT_EQ(RegisterNextPort("sim", b.path()), "sim3");
  // sim3 now belongs to this very process and still counts as taken, so the next number is used
  // instead of replacing it.
  EXPECT_EQ(RegisterNextPort("sim", c.path()), "sim4");
  first.End();
  // The ended registrar's numbers are free again.
  EXPECT_EQ(RegisterNextPort("sim", b.path()), "sim1");
  const std::vector<std::string> box = Listed();
  // sim2 is missing because its registrar ended and only sim1 was taken again. The overlong number
  // still sorts last by value.
  EXPECT_EQ(TableItems(box),
            (std::vector<std::string>{"sim1", "sim3", "sim4", "sim99999999999999999999"}));
}

TEST_F(PortTableTest, NamesThatWouldDisturbTheScreenAreSkippedAndShownEscaped) {
  Pty pty;
  ASSERT_TRUE(RegisterPort("fine", pty.path()));
  // The planted entries borrow this live owner text. Without it they would be dropped as stale
  // before their names were judged.
  const std::string owner = fs::read_symlink(TableDir() / ".fine.owner").string();
  // An escape sequence, a byte that is not valid UTF-8, a line break, and a control character
  // encoded in two bytes. They are planted by hand since RegisterPort refuses such names, as the
  // tab below shows.
  for (const std::string& name : {std::string("esc\x1b[31m"), std::string("bad\xff"),
                                  std::string("nl\nx"), std::string("csi\xc2\x9b")}) {
    fs::create_symlink(pty.path(), TableDir() / name);
    fs::create_symlink(owner, TableDir() / ("." + name + ".owner"));
    EXPECT_EQ(ResolvePortDevice(name), std::nullopt);
  }
  std::string error;
  EXPECT_FALSE(RegisterPort("tab\tname", pty.path(), &error));
  EXPECT_NE(error.find("tab\\x09name"), std::string::npos) << error;

  PortListNotes notes;
  const std::vector<std::string> box = Listed(&notes);
  EXPECT_EQ(TableItems(box), (std::vector<std::string>{"fine"}));
  std::vector<std::string> skipped;
  for (const SkippedPort& s : notes.skipped) skipped.push_back(s.name);
  // The order of skipped ports is not part of what is checked.
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped,
            (std::vector<std::string>{"bad\\xFF", "csi\\xC2\\x9B", "esc\\x1B[31m", "nl\\x0Ax"}));
}

TEST(EscapeForDisplay, KeepsPrintableTextAndEscapesTheRest) {
  // A backslash is doubled so that escaped output cannot be mistaken for a name that really
  // contains "\x". Invalid sequences are escaped byte by byte: the cut-short case is the first two
  // of the three bytes of the character 端. The last case passes a length because a plain literal
  // would end at its zero byte.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sim1", "sim1"},
      {"端口1", "端口1"},
      {"a\\b", "a\\\\b"},
      {"\x7f", "\\x7F"},
      {"\xc0\xaf", "\\xC0\\xAF"},           // overlong '/'
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xe7\xab", "\\xE7\\xAB"},           // cut short
      {std::string("a\0b", 3), "a\\x00b"},
  };
  for (const auto& [raw, shown] : cases) {
    EXPECT_EQ(EscapeForDisplay(raw), shown);
    // Text is display safe exactly when escaping leaves it unchanged, so a lone backslash, though
    // printable, makes it unsafe.
    EXPECT_EQ(IsDisplaySafe(raw), raw == shown) << shown;
  }
}

}  // namespace
}  // namespace velmir::link
