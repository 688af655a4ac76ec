/*
 * Maps a file's header to today's columns: ReadHeaderLayout builds the table, and IndexOf then
 * finds a column in a line whose field count has passed Fits.
 */
#include "record/record_columns.h"

#include <algorithm>

namespace velmir::record {

HeaderLayout ReadHeaderLayout(const std::vector<std::string>& header) {
  HeaderLayout layout;
  layout.where.fill(-1);
  layout.fieldCount = header.size();
  for (std::size_t i = 0; i < header.size(); ++i) {
    const auto known = std::find(kColumnNames.begin(), kColumnNames.end(), header[i]);
    if (known == kColumnNames.end()) {
      layout.unknown.push_back(header[i]);
      continue;
    }
    // A name given twice keeps its last place: the header time,time gets where[0] = 1 and so does
    // not lead.
    layout.where[static_cast<std::size_t>(known - kColumnNames.begin())] = static_cast<int>(i);
  }
  layout.leadsToday = header.size() <= kColumnNames.size();
  for (std::size_t i = 0; layout.leadsToday && i < header.size(); ++i) {
    layout.leadsToday = layout.where[i] == static_cast<int>(i);
  }
  return layout;
}

bool HeaderLayout::Fits(std::size_t fields) const {
  return fields == fieldCount || (leadsToday && fields > fieldCount && fields <= kColumnCount);
}

int HeaderLayout::IndexOf(Column column, std::size_t fields) const {
  // Under a header of the first 22 columns, a line of 24 fields has job_name at 22, though where
  // holds -1 for it.
  if (fields > fieldCount && leadsToday) {
    return static_cast<std::size_t>(column) < fields ? static_cast<int>(column) : -1;
  }
  const int at = where[static_cast<std::size_t>(column)];
  return at >= 0 && static_cast<std::size_t>(at) < fields ? at : -1;
}

}  // namespace velmir::record
