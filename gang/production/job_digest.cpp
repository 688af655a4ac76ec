/*
 * Hashes a job by feeding its parts into one SHA-256 context in a fixed order and returning the
 * result as hex text. FingerprintOf first swaps in the settings of one channel, then copies the
 * job's size and check values beside the digest. Changing the order or extent of what is added
 * changes the value for every job.
 */
#include "gang/production/job_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <stdexcept>

#include "gang/job/requests.h"
#include "link/unit_protocol.h"

namespace velmir::gang {
namespace {

// The settings block's filler, which the digest leaves out.
class ZeroFiller final : public RandomSource {
 public:
  std::uint8_t NextByte() override { return 0; }
};

class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
      throw std::runtime_error("SHA-256: cannot start the digest");
    }
  }
  void Add(std::span<const std::uint8_t> bytes) {
    if (EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) != 1) {
      throw std::runtime_error("SHA-256: cannot add to the digest");
    }
  }
  // Finalises the context, so neither Add nor a second Hex may follow on the same object.
  std::string Hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> value{};
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), value.data(), &size) != 1) {
      throw std::runtime_error("SHA-256: cannot finish the digest");
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (unsigned int i = 0; i < size; ++i) {
      text.push_back(kDigits[value[i] >> 4]);
      text.push_back(kDigits[value[i] & 0x0F]);
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx_;
};

}  // namespace

std::string JobSha256(const Job& job) {
  Digest digest;
  const std::span<const std::uint8_t> image(job.image.AppBuffer);
  const std::size_t first = std::min<std::size_t>(job.range.RangeStart, image.size());
  // RangeEnd is inclusive, hence the + 1, made after widening to size_t. Both ends are clamped to
  // the image: with 100 bytes, a range of 90 to 199 hashes bytes 90 to 99.
  const std::size_t end = std::min<std::size_t>(std::size_t{job.range.RangeEnd} + 1, image.size());
  // A range that starts past the image adds nothing; the test also keeps end - first from
  // wrapping.
  if (end > first) digest.Add(image.subspan(first, end - first));
  digest.Add(std::span<const std::uint8_t>(job.boot.BootBuffer).first(kBootUsedSize));
  // Zeroed first, so a byte that FillSettingsBlock leaves alone still hashes the same each time.
  std::array<std::uint8_t, link::kSettingsSize> settings{};
  ZeroFiller zeros;
  FillSettingsBlock(settings, job, zeros);
  digest.Add(settings);
  return digest.Hex();
}

record::JobFingerprint FingerprintOf(const Job& job, int channel) {
  const JobSettings own = SettingsOfChannel(job, channel);
  const Job unitJob{job.chip, job.range,        job.image,       job.boot,
                    own,      job.chipNameText, job.fileNameText};
  record::JobFingerprint print{job.chipNameText, job.range.DataSize, job.image.ImageCrc,
                               job.image.ImageSum, job.boot.BootCrc};
  // Hashes unitJob, not job, so that the channel's own settings count.
  print.sha256 = JobSha256(unitJob);
  // The feature is off when no address is sent (GatherSnSettings).
  if (own.SnAddress != 0xFFFFFFFF) {
    print.snStart = own.SnStart;
    print.snIncrement = own.SnIncrement;
  }
  return print;
}

std::string Sha256Hex(std::string_view bytes) {
  Digest digest;
  digest.Add(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                           bytes.size()));
  return digest.Hex();
}

}  // namespace velmir::gang
