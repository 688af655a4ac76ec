// The production record's columns: the one table that the writer, the shift report and the
// central store all use. Columns are only ever added at the end, so that a reader of the
// earlier columns goes on reading them, and a file begun by an earlier version (a shorter
// header) can be read by today's names.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmir::record {

enum Column : int {
  kTime,
  kChannel,
  kPort,
  kUnit,
  kResultCode,
  kResultText,
  kChannelOk,
  kChannelNg,
  kTotalOk,
  kTotalNg,
  kChip,
  kDataSize,
  kImageCrc,
  kImageSum,
  kBootCrc,
  kStation,
  kOperator,
  kWorkOrder,
  kJobSha256,
  kUsbSerial,
  kSnStart,
  kSnIncrement,
  kJobName,  // the released job file's name and job_id; empty for a job typed by hand
  kJobId,
  kColumnCount
};

inline constexpr std::array<std::string_view, kColumnCount> kColumnNames = {
    "time",       "channel",    "port",     "unit",         "result_code", "result_text",
    "channel_ok", "channel_ng", "total_ok", "total_ng",     "chip",        "data_size",
    "image_crc",  "image_sum",  "boot_crc", "station",      "operator",    "work_order",
    "job_sha256", "usb_serial", "sn_start", "sn_increment", "job_name",    "job_id"};

// Where today's columns stand in the lines of one file, read from its header.
//
// A file begun by an earlier version keeps its shorter header while the lines appended today
// carry the new columns: when the header is the leading part of today's columns, a line with
// more fields than the header (up to today's count) is read by position, so its new columns
// arrive filled. Any other line must have as many fields as the header.
struct HeaderLayout {
  std::array<int, kColumnCount> where{};  // the header's index of each column, -1: absent
  std::size_t fieldCount = 0;             // fields of the header
  bool leadsToday = false;                // the header is the leading part of today's columns
  std::vector<std::string> unknown;       // names in the header this program does not know

  // Whether a line of fields fields belongs under this header.
  bool Fits(std::size_t fields) const;
  // The index of column in a line of fields fields (one that Fits), -1 when it has none.
  int IndexOf(Column column, std::size_t fields) const;
};

HeaderLayout ReadHeaderLayout(const std::vector<std::string>& header);

}  // namespace velmir::record
