// Intel HEX reader: record types 00 (data), 01 (end of file), 02 (extended segment
// address), 03 (start segment address), 04 (extended linear address) and 05 (start linear
// address). Every record's checksum is checked.
//
// Data addresses: after an 02 record, base*16 + ((offset + i) mod 64K), the byte wrapping
// inside its segment; after an 04 record (or none), (base << 16) + offset + i. The start
// address records carry no data for the buffer and are not kept. The end-of-file record is
// required: a file cut short must not load as if whole; only blank lines may follow it.
#pragma once

#include "image/reader.h"

namespace velmir::image {

class IntelHexReader final : public Reader {
 public:
  using Reader::Reader;
  bool Line(std::string_view line, std::string& fault) override;
  bool Finish(std::string& fault) override;
  bool Ended() const override { return ended_; }
  std::unique_ptr<Reader> MakeChecker() const override {
    return std::make_unique<IntelHexReader>(std::span<std::uint8_t>(), ReaderMode::kCheck);
  }

 private:
  bool segmented_ = false;
  std::uint32_t base_ = 0;
  bool ended_ = false;
};

}  // namespace velmir::image
