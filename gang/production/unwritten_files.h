// What a run could not write: the files whose writing failed and the production record lines
// that never reached the record. Front ends judge a run by it (velmir-cli's exit status and
// closing summary); the window keeps a warning up while the record is failing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace velmir::gang {

struct UnwrittenFiles {
  std::uint64_t recordLinesMissing = 0;
  std::vector<std::string> files;  // each path once, in the order of its first failure

  bool Any() const { return recordLinesMissing != 0 || !files.empty(); }
  void Add(const std::string& path) {
    if (std::find(files.begin(), files.end(), path) == files.end()) files.push_back(path);
  }
};

}  // namespace velmir::gang
