// A small tmpfs on a fresh folder, for runs on a full or a read-only file system (root can
// write into any folder, so permissions alone cannot make one read-only for root).
// Mounting needs root: without it Mounted() is false and Why() says so, for GTEST_SKIP.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace velmir::testing_support {

class ScratchMount {
 public:
  // size: tmpfs size option, such as "64k".
  ScratchMount(std::filesystem::path where, const std::string& size) : path_(std::move(where)) {
    std::error_code ec;
    std::filesystem::create_directories(path_, ec);
    if (::geteuid() != 0) {
      why_ = "needs root to mount a small tmpfs; run as root to include it";
      return;
    }
    const std::string options = "size=" + size + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ScratchMount() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool Mounted() const { return mounted_; }
  const std::string& Why() const { return why_; }
  const std::filesystem::path& path() const { return path_; }

  // Takes every free block with a filler file.
  void Fill() const {
    std::ofstream filler(path_ / "filler", std::ios::binary);
    const std::vector<char> block(4096, 'f');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }

  // Makes the file system read-only; false when the kernel refuses.
  bool MakeReadOnly() const {
    return ::mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace velmir::testing_support
