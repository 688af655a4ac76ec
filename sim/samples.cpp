/*
 * Builds sample images in memory and writes them to a folder as raw binary, Intel HEX and S-record
 * files, with a README beside them. WriteSamples drives the work: each image is marker text laid
 * over a byte pattern, the two text encoders run on those same bytes, and binary and text output
 * share one write helper. Nothing is kept between calls, so the same tables give the same content.
 * Errors travel as a string in which empty means success.
 */
#include "sim/samples.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "files/safe_file.h"

namespace velmir::sim {

namespace {

// The seed shifts the pattern, which repeats after 255 bytes because 13 and 255 share no factor.
// Seed 53 gives 54, 67, 80 and so on, before the text covers the start.
std::vector<std::uint8_t> Marked(const std::string& head, std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> data(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Never 0x00: trailing zeros would be cut off by the loaders.
    data[i] = static_cast<std::uint8_t>((i * 13 + seed) % 255 + 1);
  }
  // A size smaller than the text cuts the text, so the copy stays inside data.
  std::copy_n(head.begin(), std::min(head.size(), size), data.begin());
  return data;
}

void AppendHex(std::string& out, std::uint32_t value, int digits) {
  // Room for eight digits, the most a 32-bit value needs, and the terminator. The width is a
  // minimum: a value too large for digits is printed longer, not cut.
  char buf[9];
  std::snprintf(buf, sizeof buf, "%0*X", digits, value);
  out += buf;
}

// Appends one record: bytes is its body (count or length field first, without checksum).
void AppendHexRecord(std::string& out, std::span<const std::uint8_t> body) {
  std::uint8_t sum = 0;
  out += ':';
  for (std::uint8_t b : body) {
    AppendHex(out, b, 2);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  // The two's complement makes all bytes of a record, checksum included, add up to 0 modulo 256:
  // the end record 00 00 00 01 sums to 1 and gets FF.
  AppendHex(out, static_cast<std::uint8_t>(-sum), 2);
  out += '\n';
}

void AppendSRecord(std::string& out, char type, std::uint32_t address, int addressBytes,
                   std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> body;
  // The count covers address, data and checksum and must fit one byte, so a two-byte address
  // leaves room for at most 252 data bytes. Sixteen data bytes there give 2 + 16 + 1 = 0x13.
  body.push_back(static_cast<std::uint8_t>(addressBytes + data.size() + 1));
  for (int k = addressBytes - 1; k >= 0; --k) {
    body.push_back(static_cast<std::uint8_t>(address >> (8 * k)));
  }
  body.insert(body.end(), data.begin(), data.end());
  std::uint8_t sum = 0;
  out += 'S';
  out += type;
  for (std::uint8_t b : body) {
    AppendHex(out, b, 2);
    sum = static_cast<std::uint8_t>(sum + b);
  }
  // One's complement here, not the two's complement of Intel HEX: an end record 03 00 00 sums to 3
  // and gets FC.
  AppendHex(out, static_cast<std::uint8_t>(~sum), 2);
  out += '\n';
}

bool WriteFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
               std::string& error) {
  error = files::WriteWholeFile(path, bytes);
  return error.empty();
}

bool WriteText(const std::filesystem::path& path, const std::string& text, std::string& error) {
  return WriteFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                   error);
}

}  // namespace

std::vector<std::uint8_t> BootloaderSampleData(const BootloaderSample& sample) {
  const std::string head = std::string(kSampleMarker) + " - " + sample.chip +
                           " bootloader sample written by velmir-sim\r\n";
  // The sixth character seeds the pattern, so a chip name needs at least six; MT5728 gives '8',
  // which is 56.
  return Marked(head, sample.size, static_cast<std::uint8_t>(sample.chip[5]));
}

std::vector<std::uint8_t> AppSampleData(const AppSample& sample) {
  const std::string head = std::string(kSampleMarker) + " - application sample for an " +
                           sample.label + ", written by velmir-sim\r\n";
  // 7000 gives seed 223 and 15000 gives 191, so the two images differ beyond their text.
  return Marked(head, sample.size, static_cast<std::uint8_t>(sample.size % 251));
}

std::string ToIntelHex(std::span<const std::uint8_t> data, std::uint32_t address) {
  std::string out;
  std::uint32_t upper = 0;
  std::size_t i = 0;
  while (i < data.size()) {
    const std::uint32_t at = address + static_cast<std::uint32_t>(i);
    // The upper half counts as 0 until a record sets it, so data below 64 KB gets no address
    // record. 32 bytes from 0xFFF8 give 8 bytes, then the address record for upper half 1, then 16
    // and 8 bytes.
    if ((at >> 16) != upper) {
      upper = at >> 16;
      const std::array<std::uint8_t, 6> body{
          2, 0, 0, 4, static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
      AppendHexRecord(out, body);
    }
    // A record never crosses a 64 KB boundary.
    const std::size_t toBoundary = 0x10000 - (at & 0xFFFF);
    const std::size_t n = std::min({std::size_t{16}, data.size() - i, toBoundary});
    std::vector<std::uint8_t> body{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(at >> 8),
                                   static_cast<std::uint8_t>(at), 0};
    body.insert(body.end(), data.begin() + static_cast<std::ptrdiff_t>(i),
                data.begin() + static_cast<std::ptrdiff_t>(i + n));
    AppendHexRecord(out, body);
    i += n;
  }
  const std::array<std::uint8_t, 4> eof{0, 0, 0, 1};
  AppendHexRecord(out, eof);
  return out;
}

std::string ToSRecord(std::span<const std::uint8_t> data, std::uint32_t address,
                      const std::string& header) {
  // Empty data has no last byte; using the address itself avoids counting one below it.
  const std::uint64_t last = data.empty() ? address : address + data.size() - 1;
  // One width serves the whole file: 32 bytes from 0xFFF0 end at 0x1000F, so even the first record
  // uses three address bytes, with types S2 and S8.
  const int addressBytes = last <= 0xFFFF ? 2 : last <= 0xFFFFFF ? 3 : 4;
  const char dataType = static_cast<char>('1' + addressBytes - 2);
  const char endType = static_cast<char>('9' - (addressBytes - 2));
  std::string out;
  AppendSRecord(out, '0', 0, 2,
                std::span(reinterpret_cast<const std::uint8_t*>(header.data()), header.size()));
  for (std::size_t i = 0; i < data.size(); i += 16) {
    const std::size_t n = std::min<std::size_t>(16, data.size() - i);
    AppendSRecord(out, dataType, address + static_cast<std::uint32_t>(i), addressBytes,
                  data.subspan(i, n));
  }
  AppendSRecord(out, endType, address, addressBytes, {});
  return out;
}

bool WriteSamples(const std::filesystem::path& dir, std::string& error) {
  error = files::MakeFolders(dir);
  if (!error.empty()) return false;
  std::string readme = std::string(kSampleMarker) +
                       "\n\nMade-up files written by velmir-sim for trying the programs.\n"
                       "They are not firmware for any chip.\n\n";
  for (const BootloaderSample& sample : kBootloaderSamples) {
    std::vector<std::uint8_t> bytes = BootloaderSampleData(sample);
    // Reversed only after the image is complete, so the marker text ends up back to front at the
    // end of the file.
    if (sample.reversed) std::reverse(bytes.begin(), bytes.end());
    if (!WriteFile(dir / sample.fileName, bytes, error)) return false;
    readme += std::string(sample.fileName) + ": " + std::to_string(sample.size) +
              " bytes, bootloader sample for " + sample.chip +
              (sample.reversed ? " (stored in reverse byte order)" : "") + "\n";
  }
  for (const AppSample& sample : kAppSamples) {
    const std::vector<std::uint8_t> bytes = AppSampleData(sample);
    const std::string base = sample.baseName;
    // The chain stops at the first failure, which keeps that file's message in error; files
    // already written stay in the folder.
    if (!WriteFile(dir / (base + ".bin"), bytes, error) ||
        !WriteText(dir / (base + ".hex"), ToIntelHex(bytes, 0), error) ||
        !WriteText(dir / (base + ".s19"), ToSRecord(bytes, 0, base), error)) {
      return false;
    }
    readme += base + ".bin/.hex/.s19: " + std::to_string(sample.size) +
              " bytes from address 0, application sample for an " + sample.label + "\n";
  }
  return WriteText(dir / "README.txt", readme, error);
}

}  // namespace velmir::sim
