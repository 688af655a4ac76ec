// Whether the start folder takes what a production run writes there: the production record,
// the run log and the production logs. A run that starts units in a folder that takes none
// of them programs chips nobody can trace, so Download and monitoring are refused first.
//
// Contract:
//  - WhyFolderTakesNoRecord() returns "" when a new file can be made and written in folder
//    and the day's record (named from isoTime), when there is one, may be appended to;
//    otherwise what failed with the system's reason, naming the folder or the file.
//  - The check goes through the safe writer's rules (folders, links, owners) and leaves
//    nothing behind: the new file is removed again, the record is only opened.
//  - A folder that fails later, while units produce, is told as each file fails, as ever.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmir::gang {

std::string WhyFolderTakesNoRecord(const std::filesystem::path& folder, std::string_view isoTime);

}  // namespace velmir::gang
