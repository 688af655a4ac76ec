#include "gang/work_folder.h"

#include <unistd.h>

#include "files/safe_file.h"
#include "record/production_record.h"

namespace velmir::gang {
namespace {

namespace fs = std::filesystem;

// About one record line: the size that the next chip needs at least.
constexpr std::size_t kProbeBytes = 512;

}  // namespace

std::string WhyFolderTakesNoRecord(const fs::path& folder, std::string_view isoTime) {
  const fs::path where = folder.empty() ? fs::path(".") : folder;
  {
    // The new file is written through but never put in place: the writer removes it when it
    // goes, whatever happened.
    const fs::path probe = where / ".velmir-write-check";
    files::SafeFile file;
    const std::string bytes(kProbeBytes, '\n');
    if (!file.Open(probe) || !file.Write(bytes) || !file.WriteThrough()) {
      std::string why = file.Error();
      // The writer names its file; the user knows the folder, not the check's name.
      const std::string named = probe.string() + ": ";
      if (why.compare(0, named.size(), named) == 0) why.erase(0, named.size());
      return where.string() + ": " + why;
    }
  }
  const fs::path recordFile = where / record::ProductionRecordFileName(isoTime);
  std::error_code ec;
  if (fs::symlink_status(recordFile, ec).type() == fs::file_type::not_found) return {};
  std::string error;
  const int fd = files::OpenForAppending(recordFile, error, /*create=*/false);
  if (fd < 0) return error;
  ::close(fd);
  return {};
}

}  // namespace velmir::gang
