// Motorola S-record reader: S0 (header), S1/S2/S3 (data with 16-, 24- and 32-bit
// addresses), S5/S6 (count of data records), S7/S8/S9 (start address, ends the file).
// Every record's checksum is checked, and so is the count of an S5 or S6 record against
// the data records read before it. S4 is not a record type.
//
// The termination record is optional (many tools leave it out when there is no start
// address); only blank lines may follow one. The header and start address are not kept.
#pragma once

#include "image/reader.h"

namespace velmir::image {

class SRecordReader final : public Reader {
 public:
  using Reader::Reader;
  bool Line(std::string_view line, std::string& fault) override;
  bool Finish(std::string& fault) override;
  bool Ended() const override { return ended_; }
  std::unique_ptr<Reader> MakeChecker() const override {
    return std::make_unique<SRecordReader>(std::span<std::uint8_t>(), ReaderMode::kCheck);
  }

 private:
  std::uint32_t dataRecords_ = 0;
  bool ended_ = false;
};

}  // namespace velmir::image
