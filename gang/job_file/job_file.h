// The job file: one self-contained, versioned JSON file holding what an engineer released (the
// chip, every option of the form, serial numbers, fixed data, the image as loaded, the chip's
// bootloader file), read strictly and identified by a hash over a canonical byte form that does
// not depend on the JSON's spacing or field order.
//
// Contract:
//  - ParseJobFile() never throws and never crashes on any input: a refusal names the field
//    ("options.power_on_ms: 5 is out of range 10..2000") and the job is then empty.
//  - The identity covers every field but the signature, so a signature over it covers them all.
//  - WriteJobFile() writes through the safe writer: the target is whole or as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gang/job/form_options.h"

namespace velmir::gang {

inline constexpr int kJobFileVersion = 1;
// A job file larger than this is refused before it is parsed: the largest image (1 MiB) in
// base64 with everything else fits well below it.
inline constexpr std::size_t kJobFileMaxSize = 4 * 1024 * 1024;
inline constexpr std::size_t kJobTextMaxSize = 4096;  // a name, a description, a fixed datum
inline constexpr std::size_t kJobFixedDataMaxItems = 64;

// The operations a job allows; the others are refused while it is loaded.
struct JobAllows {
  bool download = true;
  bool program = true;
  bool readChip = true;
  bool monitoring = true;
  bool operator==(const JobAllows&) const = default;
};

// A locked job's password as a salted slow hash (PBKDF2-HMAC-SHA256).
struct JobPassword {
  std::uint32_t rounds = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> hash;
  bool operator==(const JobPassword&) const = default;
};

// The release signature: Ed25519 over the job's identity, with the signer's public key.
struct JobSignature {
  std::vector<std::uint8_t> publicKey;  // 32 raw bytes
  std::vector<std::uint8_t> value;      // 64 bytes
  bool operator==(const JobSignature&) const = default;
};

struct JobFixedData {
  std::string address;  // as typed: "0xFFF0"
  std::string data;
  bool operator==(const JobFixedData&) const = default;
};

struct JobFile {
  std::string name;
  std::string description;
  std::string createdBy;
  std::string createdAt;  // ISO 8601
  std::string chip;       // a catalogue name
  // The form as it stood when the job was made, the chip's defaults applied.
  FormOptions form;
  std::vector<JobFixedData> fixedData;   // written in this order after the image is loaded
  std::string imageName;                 // the file the image came from, for people to read
  std::vector<std::uint8_t> image;       // the buffer from address 0 to its last non-zero byte
  std::string bootloaderName;            // the chip's bootloader file
  std::vector<std::uint8_t> bootloader;  // its bytes as the file holds them; empty: none needed
  JobAllows allows;
  bool locked = false;  // opens in operator mode
  std::optional<JobPassword> password;
  bool askId = false;  // the short id is asked before the first Download
  std::optional<JobSignature> signature;
  bool operator==(const JobFile&) const = default;
};

struct JobFileError {
  std::string field;  // the JSON path of the field refused, "" for the file as a whole
  std::string text;   // the whole refusal, naming the field
};

struct JobFileRead {
  std::optional<JobFile> job;
  JobFileError error;  // when job is empty
};

// Strict: an unknown version, an unknown field, a missing field, a wrong type, bad base64, a
// number out of range, an image larger than the chip, a size over a limit: refused.
JobFileRead ParseJobFile(std::string_view text);
// Reads and parses a file; a file that cannot be read is refused with the system's reason.
JobFileRead ReadJobFile(const std::filesystem::path& file);

// The file's text: two-space indented JSON ending in a newline.
std::string JobFileText(const JobFile& job);
// Through the safe writer; false with error set (naming the file and the system's reason).
bool WriteJobFile(const std::filesystem::path& file, const JobFile& job, std::string& error);

// The canonical byte form (docs/job-file.md) of every field but the signature.
std::string CanonicalJobBytes(const JobFile& job);
// SHA-256 of the canonical bytes, 64 lower-case hexadecimal digits.
std::string JobId(const JobFile& job);
// What an operator reads and types: the first 8 digits.
std::string ShortJobId(std::string_view jobId);

// The catalogue's limit for an image of chip, in bytes; 0 for a name the catalogue lacks.
std::size_t ChipImageLimit(std::string_view chip);

// Base64 (RFC 4648, with padding); the decoder is strict: nullopt for any other character,
// a wrong length or padding inside.
std::string Base64Encode(const std::vector<std::uint8_t>& bytes);
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text);

}  // namespace velmir::gang
