/*
 * Hashes, signs and checks jobs through libcrypto's EVP interface. SignJob and CheckJobTrust build
 * the same message from JobId, so a signature covers the job's canonical content and not its JSON
 * text. The key travelling inside the signature proves only that its holder signed; trust comes
 * from finding that key among those LoadTrustedKeys gathered. Storing and matching a password
 * share one derivation. Library failures are thrown with the text from OpenSSL's error queue,
 * while unusable keys become return values or problem entries.
 */
#include "gang/job_file/job_crypto.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace velmir::gang {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)>;
using Bio = std::unique_ptr<BIO, int (*)(BIO*)>;

// Takes the oldest entry of the thread's error queue and empties the rest. It has to run right
// after the failing call, or the reason may belong to something else.
std::string CryptoReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "the crypto library failed";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// What the signature covers: the identity, named, so that a signature over anything else with
// the same key never passes for a job's.
std::string SignedMessage(const JobFile& job) {
  // "velmir job " is 11 bytes and the identity 64 hexadecimal digits, so the message is 75 bytes.
  // Changing either part invalidates signatures already made.
  return "velmir job " + JobId(job);
}

// A key that libcrypto rejects gives false, just like a mismatch; only a failed context allocation
// throws.
bool Verify(const std::vector<std::uint8_t>& publicKey, const std::vector<std::uint8_t>& value,
            std::string_view message) {
  PKey key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()),
      EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    return false;
  }
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx) throw std::runtime_error(CryptoReason());
  // Ed25519 does its own hashing, so the digest argument stays null and the message goes in with
  // one call. Comparing with 1 treats both a mismatch (0) and an error (negative) as not good.
  const bool good =
      EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), value.data(), value.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  ERR_clear_error();
  return good;
}

// Works for public and private keys alike, since an Ed25519 private key carries its public half.
// The type is checked first because other key types, such as X25519, also have 32 raw bytes.
std::optional<std::vector<std::uint8_t>> RawPublicKey(EVP_PKEY* key) {
  if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) return std::nullopt;
  std::vector<std::uint8_t> raw(32);
  // In and out: the capacity before the call, the bytes written after it.
  std::size_t size = raw.size();
  if (EVP_PKEY_get_raw_public_key(key, raw.data(), &size) != 1 || size != 32) {
    ERR_clear_error();
    return std::nullopt;
  }
  return raw;
}

}  // namespace

std::vector<std::uint8_t> Sha256(std::string_view bytes) {
  std::vector<std::uint8_t> digest(32);
  unsigned int size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256: " + CryptoReason());
  }
  return digest;
}

// High half first, in lower case: the byte 0xA7 gives "a7". Job identities and key fingerprints
// depend on this exact form.
std::string HexOf(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

namespace {
// The same password, salt and rounds give the same 32 bytes, which is what lets PasswordMatches
// recompute the stored hash.
std::vector<std::uint8_t> Derive(std::string_view password, const std::vector<std::uint8_t>& salt,
                                 std::uint32_t rounds) {
  std::vector<std::uint8_t> hash(32);
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(rounds), EVP_sha256(),
                        static_cast<int>(hash.size()), hash.data()) != 1) {
    throw std::runtime_error("PBKDF2: " + CryptoReason());
  }
  return hash;
}
}  // namespace

JobPassword HashPassword(std::string_view password, std::uint32_t rounds) {
  JobPassword stored;
  // The rounds are kept beside the salt and hash, so a later change of the default does not lock
  // out existing jobs.
  stored.rounds = rounds;
  stored.salt.resize(16);
  if (RAND_bytes(stored.salt.data(), static_cast<int>(stored.salt.size())) != 1) {
    throw std::runtime_error("random salt: " + CryptoReason());
  }
  stored.hash = Derive(password, stored.salt, rounds);
  return stored;
}

bool PasswordMatches(const JobPassword& stored, std::string_view password) {
  // The comparison below reads 32 bytes from both sides, so a stored hash of another length must
  // stop here.
  if (stored.hash.size() != 32 || stored.rounds == 0) return false;
  const std::vector<std::uint8_t> hash = Derive(password, stored.salt, stored.rounds);
  return CRYPTO_memcmp(hash.data(), stored.hash.data(), hash.size()) == 0;
}

// A refused key leaves the job as it was, with any earlier signature still in place. A failure
// while signing throws after that signature has been dropped.
bool SignJob(JobFile& job, std::string_view keyPem, std::string& error) {
  Bio bio(BIO_new_mem_buf(keyPem.data(), static_cast<int>(keyPem.size())), BIO_free);
  if (!bio) throw std::runtime_error(CryptoReason());
  PKey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!key) {
    ERR_clear_error();
    error = "not a private key in PEM form (or one protected by a passphrase)";
    return false;
  }
  const std::optional<std::vector<std::uint8_t>> publicKey = RawPublicKey(key.get());
  if (!publicKey) {
    error = "not an Ed25519 key";
    return false;
  }
  // The identity leaves the signature out, so signing again produces the same message as signing
  // the first time.
  job.signature.reset();
  const std::string message = SignedMessage(job);
  MdCtx ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::vector<std::uint8_t> value(64);
  std::size_t size = value.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), value.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      size != 64) {
    throw std::runtime_error("Ed25519 signing: " + CryptoReason());
  }
  job.signature = JobSignature{*publicKey, std::move(value)};
  return true;
}

std::vector<TrustedKey> LoadTrustedKeys(const std::vector<std::filesystem::path>& folders,
                                        std::vector<std::string>& problems) {
  // Keys keep the order of the folders, and duplicates are not removed.
  std::vector<TrustedKey> keys;
  for (const std::filesystem::path& folder : folders) {
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) continue;
    std::vector<std::filesystem::path> names;
    // The error_code forms keep an unreadable folder from throwing. If the listing breaks off
    // midway, the folder is reported and none of its keys are taken.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() == ".pem") names.push_back(it->path());
    }
    if (ec) {
      problems.push_back(folder.string() + ": " + ec.message());
      continue;
    }
    // Directory order is unspecified; sorting makes the keys and problems come out the same on
    // each run.
    std::sort(names.begin(), names.end());
    for (const std::filesystem::path& name : names) {
      std::ifstream in(name, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      // A file that could not be opened yields empty text, fails as PEM and is reported like any
      // other unusable file.
      Bio bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
      PKey key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr) : nullptr,
               EVP_PKEY_free);
      ERR_clear_error();
      const auto raw = key ? RawPublicKey(key.get()) : std::nullopt;
      if (!raw) {
        problems.push_back(name.string() + ": not an Ed25519 public key in PEM form");
        continue;
      }
      keys.push_back({*raw, name});
    }
  }
  return keys;
}

// Relative or empty values are ignored. With "/x" as xdgConfigHome the first folder is
// "/x/velmir/trusted-keys" and home is not consulted; with neither usable, just the /etc folder
// remains.
std::vector<std::filesystem::path> DefaultTrustFolders(const char* xdgConfigHome,
                                                       const char* home) {
  std::vector<std::filesystem::path> folders;
  if (xdgConfigHome != nullptr && *xdgConfigHome == '/') {
    folders.emplace_back(std::filesystem::path(xdgConfigHome) / "velmir" / "trusted-keys");
  } else if (home != nullptr && *home == '/') {
    folders.emplace_back(std::filesystem::path(home) / ".config" / "velmir" / "trusted-keys");
  }
  folders.emplace_back("/etc/velmir/trusted-keys");
  return folders;
}

// Sixteen digits stand for the first 8 bytes of the hash. This is a label for messages; trust is
// decided on the whole key.
std::string KeyFingerprint(const std::vector<std::uint8_t>& publicKey) {
  const std::string_view raw(reinterpret_cast<const char*>(publicKey.data()), publicKey.size());
  return HexOf(Sha256(raw)).substr(0, 16);
}

// The order of the checks decides the verdict: a signature that does not match is refused even at
// a station without trusted keys, where an unsigned job is accepted.
JobTrustVerdict CheckJobTrust(const JobFile& job, const std::vector<TrustedKey>& trusted) {
  if (!job.signature) {
    if (trusted.empty()) {
      return {JobTrust::kNoTrustedKeys,
              "no trusted keys at this station: the job's signature is not checked (unsigned job)"};
    }
    return {JobTrust::kUnsigned,
            "refused: the job is not signed, and this station takes only "
            "jobs signed by a trusted key"};
  }
  const JobSignature& sig = *job.signature;
  const std::string fingerprint = KeyFingerprint(sig.publicKey);
  // A signature that does not match is told first: whoever the key belongs to, the job is not
  // what was signed.
  if (!Verify(sig.publicKey, sig.value, SignedMessage(job))) {
    return {JobTrust::kChanged,
            "refused: the job was changed after it was signed (key " + fingerprint + ")"};
  }
  if (trusted.empty()) {
    return {JobTrust::kNoTrustedKeys, "no trusted keys at this station: the job is signed by key " +
                                          fingerprint + ", which is not checked against any"};
  }
  const bool known = std::any_of(trusted.begin(), trusted.end(), [&sig](const TrustedKey& key) {
    return key.publicKey == sig.publicKey;
  });
  if (!known) {
    return {JobTrust::kUnknownKey, "refused: the job is signed by key " + fingerprint +
                                       ", which this station does not trust"};
  }
  return {JobTrust::kTrusted, "signed by trusted key " + fingerprint};
}

}  // namespace velmir::gang
