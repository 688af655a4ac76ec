#include "record/record_stream.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

namespace velmir::record {
namespace {

// The bytes that end an unquoted run: a field's end, a record's end, a quote.
constexpr std::array<bool, 256> SpecialBytes() {
  std::array<bool, 256> special{};
  special[static_cast<unsigned char>(',')] = true;
  special[static_cast<unsigned char>('"')] = true;
  special[static_cast<unsigned char>('\r')] = true;
  special[static_cast<unsigned char>('\n')] = true;
  return special;
}
constexpr std::array<bool, 256> kSpecial = SpecialBytes();

// Whether any of the eight bytes of word is one of the special ones (a comma, a quote, CR,
// LF): a long field is passed over eight bytes at a time.
bool AnySpecial(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto hasByte = [&](unsigned char byte) {
    const std::uint64_t x = word ^ (kOnes * byte);
    return ((x - kOnes) & ~x & kHighs) != 0;
  };
  return hasByte(',') || hasByte('"') || hasByte('\r') || hasByte('\n');
}

}  // namespace

void CsvStream::StartRecord() {
  inRecord_ = true;
  record_.line = line_;
  fieldCount_ = 0;
  fieldLength_ = 0;
  if (kept_.empty()) kept_.emplace_back();
  kept_[0].clear();
}

void CsvStream::Append(const char* data, std::size_t size) {
  fieldLength_ += size;
  if (fieldCount_ >= kKeptFields) return;
  std::string& field = kept_[fieldCount_];
  // One byte beyond the excerpt is kept, so that EndField sees that the field was cut.
  const std::size_t room = kFieldExcerpt + 1 - std::min(field.size(), kFieldExcerpt + 1);
  field.append(data, std::min(room, size));
}

void CsvStream::EndField() {
  if (fieldCount_ < kKeptFields) {
    std::string& field = kept_[fieldCount_];
    if (field.size() > kFieldExcerpt) {
      // Cut before a UTF-8 continuation byte, so that the excerpt stays readable text.
      std::size_t cut = kFieldExcerpt;
      while (cut > 0 && (static_cast<unsigned char>(field[cut]) & 0xC0) == 0x80) --cut;
      field.resize(cut);
      field += "...";
    }
  }
  ++fieldCount_;
  fieldLength_ = 0;
  if (fieldCount_ < kKeptFields) {
    if (kept_.size() <= fieldCount_) kept_.emplace_back();
    kept_[fieldCount_].clear();
  }
}

void CsvStream::EndRecord(bool ended) {
  EndField();
  inRecord_ = false;
  record_.fields.clear();
  for (std::size_t i = 0; i < std::min(fieldCount_, kKeptFields); ++i) {
    record_.fields.emplace_back(kept_[i]);
  }
  record_.fieldCount = fieldCount_;
  record_.ended = ended;
  record_.damaged = !ended && quoted_;
  quoted_ = false;
  if (!sink_.Record(record_)) stopped_ = true;
}

void CsvStream::Feed(std::string_view bytes) {
  const char* at = bytes.data();
  const char* const end = at + bytes.size();
  while (at < end && !stopped_) {
    const char c = *at;
    if (crPending_) {
      crPending_ = false;
      if (c == '\n') {
        ++at;
        continue;
      }
    }
    if (quotePending_) {
      quotePending_ = false;
      if (c == '"') {
        Append(at, 1);
        ++at;
        continue;
      }
      quoted_ = false;
    }
    if (!inRecord_) {
      // Blank lines carry no record.
      if (c == '\r' || c == '\n') {
        ++line_;
        crPending_ = c == '\r';
        ++at;
        continue;
      }
      StartRecord();
    }
    if (quoted_) {
      // Up to the next quote, counting the line ends on the way.
      const auto* quote = static_cast<const char*>(std::memchr(at, '"', end - at));
      const char* stop = quote == nullptr ? end : quote;
      line_ += static_cast<int>(std::count(at, stop, '\n'));
      Append(at, static_cast<std::size_t>(stop - at));
      at = stop;
      if (quote != nullptr) {
        quotePending_ = true;
        ++at;
      }
      continue;
    }
    const char* stop = at;
    for (std::uint64_t word = 0; end - stop >= 8; stop += 8) {
      std::memcpy(&word, stop, sizeof word);
      if (AnySpecial(word)) break;
    }
    while (stop < end && !kSpecial[static_cast<unsigned char>(*stop)]) ++stop;
    Append(at, static_cast<std::size_t>(stop - at));
    at = stop;
    if (at == end) break;
    const char special = *at++;
    if (special == '"') {
      // A quote inside an unquoted field is kept as written: the line is judged by its fields.
      if (fieldLength_ == 0) {
        quoted_ = true;
      } else {
        Append(&special, 1);
      }
    } else if (special == ',') {
      EndField();
    } else {
      ++line_;
      crPending_ = special == '\r';
      EndRecord(true);
    }
  }
}

void CsvStream::Finish() {
  if (stopped_) return;
  // A quote at the very end closes its field.
  if (quotePending_) {
    quotePending_ = false;
    quoted_ = false;
  }
  crPending_ = false;
  if (inRecord_) EndRecord(false);
}

}  // namespace velmir::record
