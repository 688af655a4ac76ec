/*
 * Formats a finished cycle as one CSV line and appends it to the file for its date.
 * AppendProductionRecord derives the file name from the entry's time, adds the header if the file
 * is new, then the line, and commits both together. The header and the AppendField calls must keep
 * the same fifteen columns in the same order.
 */
#include "gang/production_record.h"

#include <array>
#include <cstdio>

#include "files/safe_file.h"

namespace velmir::gang {
namespace {

// The comma depends on the line having text already, so an empty first field would lose its
// separator and shift the columns. A field such as a"b is written as "a""b".
void AppendField(std::string& line, std::string_view field) {
  if (!line.empty()) line.push_back(',');
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line.append(field);
    return;
  }
  line.push_back('"');
  for (char c : field) {
    if (c == '"') line.push_back('"');
    line.push_back(c);
  }
  line.push_back('"');
}

std::string Hex4(std::uint16_t value) {
  std::array<char, 8> text{};
  std::snprintf(text.data(), text.size(), "0x%04X", static_cast<unsigned>(value));
  return text.data();
}

}  // namespace

std::string_view ProductionRecordHeader() {
  return "time,channel,port,unit,result_code,result_text,channel_ok,channel_ng,total_ok,"
         "total_ng,chip,data_size,image_crc,image_sum,boot_crc";
}

std::string ProductionRecordLine(const ProductionEntry& entry) {
  std::string line;
  line.reserve(160);
  // The first field is never empty, so every later one gets its comma.
  AppendField(line, entry.isoTime.empty() ? std::string_view("?") : entry.isoTime);
  AppendField(line, std::to_string(entry.channel));
  AppendField(line, entry.port);
  AppendField(line, entry.unitName);
  AppendField(line, std::to_string(entry.resultCode));
  AppendField(line, entry.resultText);
  AppendField(line, std::to_string(entry.channelOk));
  AppendField(line, std::to_string(entry.channelNg));
  AppendField(line, std::to_string(entry.totalOk));
  AppendField(line, std::to_string(entry.totalNg));
  if (entry.job) {
    AppendField(line, entry.job->chipName);
    AppendField(line, std::to_string(entry.job->dataSize));
    AppendField(line, Hex4(entry.job->imageCrc));
    AppendField(line, Hex4(entry.job->imageSum));
    AppendField(line, Hex4(entry.job->bootCrc));
  } else {
    // Five commas after the tenth field make five empty ones, so the line keeps fifteen columns
    // without a job.
    line.append(",,,,,");
  }
  return line;
}

std::string ProductionRecordFileName(std::string_view isoTime) {
  // "2031-05-06T07:08:09" gives "2031-05-06". A time too short for a date, the empty one included,
  // goes to the "undated" file.
  std::string date(isoTime.substr(0, 10));
  if (date.size() < 10) date = "undated";
  return "Production_" + date + ".csv";
}

std::string AppendProductionRecord(const std::filesystem::path& folder,
                                   const ProductionEntry& entry, bool syncToDisk) {
  files::SafeFile file;
  if (!file.Open(folder / ProductionRecordFileName(entry.isoTime), files::WriteMode::kAppend)) {
    return file.Error();
  }
  // Only a file that this Open created gets the header, so later appends do not repeat it.
  if (file.Created()) {
    file.Write(ProductionRecordHeader());
    file.Write("\r\n");
  }
  file.Write(ProductionRecordLine(entry));
  file.Write("\r\n");
  if (!(syncToDisk ? file.Commit() : file.CommitUnsynced())) return file.Error();
  return {};
}

}  // namespace velmir::gang
