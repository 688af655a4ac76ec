// fdatasync() that fails on demand: no file system at hand fails one, and what a failed sync
// means (lines that count as not written) must be tried all the same. A test program that
// calls FailDataSyncs() links this file's fdatasync, which takes the place of the C library's
// for the whole program (the product's libraries included); until then it passes every call
// on to the system.
#pragma once

namespace velmir::testing_support {

// From now on every fdatasync fails with err (an errno value); 0: they work again.
void FailDataSyncs(int err);

// Fails the syncs for the lifetime of a scope.
class FailingDataSyncs {
 public:
  explicit FailingDataSyncs(int err) { FailDataSyncs(err); }
  ~FailingDataSyncs() { FailDataSyncs(0); }
  FailingDataSyncs(const FailingDataSyncs&) = delete;
  FailingDataSyncs& operator=(const FailingDataSyncs&) = delete;
};

}  // namespace velmir::testing_support
