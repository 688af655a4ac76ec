// The job file's cryptography, over libcrypto: the identity's SHA-256, a locked job's password
// (PBKDF2-HMAC-SHA256, salted), and the release signature (Ed25519) with the station's trusted
// public keys.
//
// Contract: nothing here throws for bad input; a failure of the crypto library itself (no
// memory, no random source) is reported as std::runtime_error with its reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gang/job_file/job_file.h"

namespace velmir::gang {

inline constexpr std::uint32_t kPasswordRounds = 600000;

std::vector<std::uint8_t> Sha256(std::string_view bytes);
std::string HexOf(const std::vector<std::uint8_t>& bytes);

// A new salted hash of password (a fresh 16-byte salt from the system's random source).
JobPassword HashPassword(std::string_view password, std::uint32_t rounds = kPasswordRounds);
// In constant time over the hash.
bool PasswordMatches(const JobPassword& stored, std::string_view password);

// Signs the job's identity with the Ed25519 private key in keyPem (PEM text): the job then
// carries the signature and the public key. False with error set when the key is no Ed25519
// private key.
bool SignJob(JobFile& job, std::string_view keyPem, std::string& error);

// A public key the station trusts: its 32 raw bytes and the file it came from.
struct TrustedKey {
  std::vector<std::uint8_t> publicKey;
  std::filesystem::path file;
};
// The Ed25519 public keys (PEM, "*.pem") of the folders that exist; a file that is no such
// key is named in problems and left out.
std::vector<TrustedKey> LoadTrustedKeys(const std::vector<std::filesystem::path>& folders,
                                        std::vector<std::string>& problems);
// The folders a station looks in when none is given: $XDG_CONFIG_HOME/velmir/trusted-keys/
// (else ~/.config/velmir/trusted-keys/) and /etc/velmir/trusted-keys/.
std::vector<std::filesystem::path> DefaultTrustFolders(const char* xdgConfigHome, const char* home);

enum class JobTrust {
  kTrusted,        // signed by a trusted key, unchanged since
  kNoTrustedKeys,  // the station trusts no key: taken, signed or not (a bad signature aside)
  kUnsigned,       // refused: the station trusts keys and the job carries no signature
  kUnknownKey,     // refused: signed by a key the station does not trust
  kChanged,        // refused: the signature does not match the job (changed after signing)
};

struct JobTrustVerdict {
  JobTrust trust = JobTrust::kUnsigned;
  std::string text;  // for people: names the reason (and the key's fingerprint)
  bool Accepted() const { return trust == JobTrust::kTrusted || trust == JobTrust::kNoTrustedKeys; }
};

JobTrustVerdict CheckJobTrust(const JobFile& job, const std::vector<TrustedKey>& trusted);

// The first 16 hexadecimal digits of the SHA-256 of a raw public key: how keys are named.
std::string KeyFingerprint(const std::vector<std::uint8_t>& publicKey);

}  // namespace velmir::gang
