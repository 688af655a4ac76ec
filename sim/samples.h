// A working folder for trying the programs without real files: bootloader files under the
// names the gang programmer looks for, and small application images in the three formats it
// reads. Every byte is made-up sample data, marked as such at its start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmir::sim {

inline constexpr const char* kSampleMarker = "SAMPLE DATA - NOT FIRMWARE";

struct BootloaderSample {
  const char* fileName;
  const char* chip;
  std::size_t size;  // a multiple of 4, so the loader measures exactly this size
  bool reversed;     // stored in reverse byte order
};

inline constexpr std::array<BootloaderSample, 5> kBootloaderSamples{{
    {"MT5715_BootloaderV3.bin", "MT5715", 3072, true},
    {"MT5725_BootloaderV4.bin", "MT5725", 4096, false},
    {"MT5705_BootLoaderV1.bin", "MT5705", 2048, false},
    {"MT5728_BootLoaderV0.bin", "MT5728", 3584, false},
    {"MT581x_BootloaderV1.bin", "MT581x", 2560, false},
}};

struct AppSample {
  const char* baseName;  // .bin, .hex and .s19 are added
  const char* label;
  std::size_t size;  // fits the smallest size limit of the chips of that size
};

inline constexpr std::array<AppSample, 2> kAppSamples{{
    {"sample_app_8k", "8 KB chip", 7000},
    {"sample_app_16k", "16 KB chip", 15000},
}};

// The bootloader in the order the unit uses it (a reversed file holds it back to front):
// the marker and the chip's name, then a pattern; no byte is 0x00.
std::vector<std::uint8_t> BootloaderSampleData(const BootloaderSample& sample);
// An application image of the sample's size, from address 0: the marker, then a pattern.
std::vector<std::uint8_t> AppSampleData(const AppSample& sample);

// Intel HEX: 16-byte data records, extended linear address records when the data passes a
// 64 KB boundary, and the end-of-file record.
std::string ToIntelHex(std::span<const std::uint8_t> data, std::uint32_t address);
// Motorola S-record: an S0 header carrying header, S1/S2/S3 data records (the shortest address
// width that holds the last address) and the matching S9/S8/S7 end record.
std::string ToSRecord(std::span<const std::uint8_t> data, std::uint32_t address,
                      const std::string& header);

// Writes the five bootloader files, the application samples and a README.txt into dir,
// creating it. Returns false with error naming the file that failed.
bool WriteSamples(const std::filesystem::path& dir, std::string& error);

}  // namespace velmir::sim
