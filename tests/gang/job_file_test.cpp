// The job file: what is written reads back the same, the identity ignores the JSON's layout and
// follows every field, malformed files are refused naming the field, and the password and the
// release signature hold against the changes a station must notice.
#include "gang/job_file/job_file.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gang/job_file/job_crypto.h"
#include "tests/image/temp_dir.h"

namespace velmir::gang {
namespace {

using Json = nlohmann::json;
using image::testing_files::TempDir;

// A job the reader accepts, with no lock, password or signature, for the tests to alter one part
// at a time. Its options differ from one another so that a field lost or swapped in the file shows
// up. Since readChip is off, three operations remain in the written allow list, which the allow[3]
// cases rely on.
JobFile SampleJob() {
  JobFile job;
  job.name = "Charger board A";
  // The line break is deliberate: a description may hold one and must read back unchanged, whereas
  // the name is refused for a control character.
  job.description = "Release 3\nfor line 2";
  job.createdBy = "engineer";
  job.createdAt = "2026-12-18T10:00:00Z";
  job.chip = "MT5725xx";
  job.form.EditDevAddr = "0x56";
  job.form.RadioGpVolt = 0;
  job.form.SpinEditVddTim = 150;
  job.form.sn.CheckBoxSN = true;
  job.form.sn.SnSplit = true;
  job.form.sn.SNEdit = "0x00001000";
  job.fixedData = {{"0x3F00", "LINE2"}};
  job.imageName = "app.hex";
  // The zero at index 3 is the byte that the identity test changes, so a zero inside the image has
  // to count as data.
  job.image = {0x01, 0x02, 0x03, 0x00, 0x05};
  job.bootloaderName = "MT5725_BootloaderV4.bin";
  job.bootloader = std::vector<std::uint8_t>(100, 0x5A);
  job.allows.readChip = false;
  job.askId = true;
  return job;
}

// A fresh Ed25519 key pair as PEM texts.
struct KeyPair {
  std::string privatePem;
  std::string publicPem;
};
// Each OpenSSL object goes to a unique_ptr with its own free function; raw is handed over right
// after generation, so nothing has to be freed by hand.
KeyPair NewKey() {
  std::unique_ptr<EVP_PKEY_CTX, void (*)(EVP_PKEY_CTX*)> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
  EVP_PKEY* raw = nullptr;
  EXPECT_EQ(EVP_PKEY_keygen_init(ctx.get()), 1);
  EXPECT_EQ(EVP_PKEY_keygen(ctx.get(), &raw), 1);
  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(raw, EVP_PKEY_free);
  // Runs a PEM writer on a memory BIO and returns the text. The string must be built before the
  // lambda ends, because data points into the BIO's buffer, which goes away with it.
  const auto pem = [](auto write) {
    std::unique_ptr<BIO, int (*)(BIO*)> bio(BIO_new(BIO_s_mem()), BIO_free);
    write(bio.get());
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
  };
  // No cipher and no passphrase are given, so SignJob can take the private key's text as it is.
  return {pem([&](BIO* b) {
            PEM_write_bio_PrivateKey(b, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
          }),
          pem([&](BIO* b) { PEM_write_bio_PUBKEY(b, key.get()); })};
}

TEST(JobFile, ReadsBackWhatWasWrittenThroughTheSafeWriter) {
  TempDir dir;
  JobFile job = SampleJob();
  job.locked = true;
  // 1000 rounds keep the test quick, but the reader refuses so low a count, as the TooFewRounds
  // case shows; hence the count is raised on the next line.
  job.password = HashPassword("s3cret", 1000);
  job.password->rounds = 600000;  // as the file must hold it; the hash is not checked here
  std::string error;
  ASSERT_TRUE(WriteJobFile(dir / "a.vjob", job, error)) << error;
  const JobFileRead read = ReadJobFile(dir / "a.vjob");
  ASSERT_TRUE(read.job) << read.error.text;
  EXPECT_EQ(*read.job, job);
  EXPECT_EQ(JobId(*read.job), JobId(job));

  // A folder that is not there: the reason reaches the caller, nothing is left behind.
  EXPECT_FALSE(WriteJobFile(dir / "none" / "b.vjob", job, error));
  EXPECT_NE(error.find("none"), std::string::npos) << error;
}

TEST(JobFile, IdentityIgnoresLayoutAndFollowsEveryField) {
  const JobFile job = SampleJob();
  const std::string id = JobId(job);
  ASSERT_EQ(id.size(), 64u);
  EXPECT_EQ(ShortJobId(id), id.substr(0, 8));

  // Another spacing and another order of fields: the same job, the same identity.
  const Json sorted = Json::parse(JobFileText(job));  // nlohmann::json sorts its keys
  // Parsing and dumping again sorts the keys and drops the white space, so this text differs from
  // JobFileText's in layout while its values stay the same.
  const JobFileRead compact = ParseJobFile(sorted.dump());
  ASSERT_TRUE(compact.job) << compact.error.text;
  EXPECT_EQ(JobId(*compact.job), id);

  // Each entry is applied to a fresh copy of the job, so a missed field shows up under its own
  // index. When JobFile gains a field that counts for the identity, add a change for it here.
  const std::vector<std::function<void(JobFile&)>> changes = {
      [](JobFile& j) { j.name += "x"; },
      [](JobFile& j) { j.image[3] = 0x01; },
      [](JobFile& j) { j.bootloader.back() ^= 1; },
      [](JobFile& j) { j.form.SpinEditOut = 600; },
      [](JobFile& j) { j.form.sn.SnSplit = false; },
      [](JobFile& j) { j.fixedData[0].data = "LINE3"; },
      [](JobFile& j) { j.allows.readChip = true; },
      [](JobFile& j) { j.askId = false; },
      [](JobFile& j) { j.locked = true; },
      // Moving bytes between neighbouring fields must not give the same canonical form.
      [](JobFile& j) {
        // Joined end to end, name and description read the same before and after: "Charger board
        // A" + "Release 3" equals "Charger board" + " ARelease 3". The identity differs only if
        // the canonical form marks where a field ends.
        j.name = "Charger board";
        j.description = " A" + j.description;
      },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    JobFile changed = job;
    changes[i](changed);
    EXPECT_NE(JobId(changed), id) << "change " << i;
  }
  // The signature is not part of what it signs.
  JobFile signedJob = job;
  // The key and the signature have the right lengths, 32 and 64 bytes, but arbitrary content;
  // JobId verifies nothing, so that is enough here.
  signedJob.signature =
      JobSignature{std::vector<std::uint8_t>(32, 1), std::vector<std::uint8_t>(64, 2)};
  EXPECT_EQ(JobId(signedJob), id);
}

struct Malformed {
  const char* name;
  std::function<void(Json&)> change;  // applied to a good file's JSON
  const char* field;                  // the field the refusal names
};

class MalformedJob : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedJob, IsRefusedNamingTheField) {
  // Starts from a text the reader accepts and makes one change, so the refusal can be put down to
  // that change.
  Json json = Json::parse(JobFileText(SampleJob()));
  GetParam().change(json);
  const JobFileRead read = ParseJobFile(json.dump());
  ASSERT_FALSE(read.job);
  EXPECT_EQ(read.error.field, GetParam().field) << read.error.text;
  // rfind with position 0 matches at the very start or not at all: the message has to begin with
  // the field's path, not merely contain it.
  EXPECT_EQ(read.error.text.rfind(GetParam().field, 0), 0u) << read.error.text;
}

// Paths are spelled as the reader reports them: dots for nesting and an index from 0 in brackets.
// SampleJob writes three allowed operations, so an appended one is allow[3]. A field that is
// absent is named too, as for the missing option and for the lock without a password.
INSTANTIATE_TEST_SUITE_P(
    Fields, MalformedJob,
    testing::Values(
        Malformed{"UnknownVersion", [](Json& j) { j["version"] = 2; }, "version"},
        Malformed{"VersionAsText", [](Json& j) { j["version"] = "1"; }, "version"},
        Malformed{"NotAJobFile", [](Json& j) { j["format"] = "other"; }, "format"},
        Malformed{"UnknownTopField", [](Json& j) { j["comment"] = "x"; }, "comment"},
        Malformed{"UnknownOption", [](Json& j) { j["options"]["speed"] = 1; }, "options.speed"},
        Malformed{"MissingOption", [](Json& j) { j["options"].erase("hvp"); }, "options.hvp"},
        Malformed{"FlagAsNumber", [](Json& j) { j["options"]["hvp"] = 1; }, "options.hvp"},
        Malformed{"NumberAsText", [](Json& j) { j["options"]["chip_in_ms"] = "500"; },
                  "options.chip_in_ms"},
        Malformed{"Fraction", [](Json& j) { j["options"]["chip_in_ms"] = 500.5; },
                  "options.chip_in_ms"},
        Malformed{"OutOfRange", [](Json& j) { j["options"]["power_on_ms"] = 5; },
                  "options.power_on_ms"},
        Malformed{"HugeNumber", [](Json& j) { j["options"]["quantity"] = 18446744073709551615ull; },
                  "options.quantity"},
        Malformed{"NegativeNumber", [](Json& j) { j["options"]["quantity"] = -1; },
                  "options.quantity"},
        Malformed{"UnknownVoltage", [](Json& j) { j["options"]["voltage"] = "12"; },
                  "options.voltage"},
        Malformed{"ControlCharacter", [](Json& j) { j["name"] = "a\x01"; }, "name"},
        Malformed{"SerialNotObject", [](Json& j) { j["serial_number"] = 1; }, "serial_number"},
        Malformed{"UnknownChip", [](Json& j) { j["chip"] = "MT9999xx"; }, "chip"},
        Malformed{"BadBase64", [](Json& j) { j["image"]["bytes"] = "AQID*A=="; }, "image.bytes"},
        Malformed{"Base64PaddingInside", [](Json& j) { j["image"]["bytes"] = "AQ==AQID"; },
                  "image.bytes"},
        Malformed{"HugeBase64",
                  [](Json& j) { j["image"]["bytes"] = std::string(2 * 1024 * 1024, 'A'); },
                  "image.bytes"},
        Malformed{"ImageLargerThanChip",  // MT5725xx takes 16000 bytes
                  [](Json& j) {
                    // One byte above the limit and correct Base64, so the refusal can come from
                    // the decoded size alone.
                    j["image"]["bytes"] = Base64Encode(std::vector<std::uint8_t>(16001, 1));
                  },
                  "image.bytes"},
        Malformed{"EmptyImage", [](Json& j) { j["image"]["bytes"] = ""; }, "image.bytes"},
        Malformed{"BootloaderTooLong",
                  [](Json& j) {
                    // Again correct Base64: it is the decoded length of 4097 bytes that is
                    // refused.
                    j["bootloader"]["bytes"] = Base64Encode(std::vector<std::uint8_t>(4097, 1));
                  },
                  "bootloader.bytes"},
        Malformed{"FixedDataWrongType", [](Json& j) { j["fixed_data"][0]["data"] = 7; },
                  "fixed_data[0].data"},
        Malformed{"UnknownOperation", [](Json& j) { j["allow"].push_back("erase"); }, "allow[3]"},
        Malformed{"OperationTwice", [](Json& j) { j["allow"].push_back("download"); }, "allow[3]"},
        Malformed{"LockedWithoutPassword", [](Json& j) { j["locked"] = true; }, "password"},
        Malformed{"TooFewRounds",
                  [](Json& j) {
                    // The salt and the hash have their proper sizes, 16 and 32 bytes, so the low
                    // count is the one thing left to refuse.
                    j["password"] = {{"kdf", "pbkdf2-sha256"},
                                     {"rounds", 1000},
                                     {"salt", Base64Encode(std::vector<std::uint8_t>(16, 1))},
                                     {"hash", Base64Encode(std::vector<std::uint8_t>(32, 1))}};
                  },
                  "password.rounds"},
        Malformed{"ShortSignature",
                  [](Json& j) {
                    // The key has its 32 bytes but the value has 10 instead of 64. The reader
                    // refuses this by length while parsing, before a signature is ever verified.
                    j["signature"] = {
                        {"algorithm", "ed25519"},
                        {"public_key", Base64Encode(std::vector<std::uint8_t>(32, 1))},
                        {"value", Base64Encode(std::vector<std::uint8_t>(10, 1))}};
                  },
                  "signature.value"}),
    [](const testing::TestParamInfo<Malformed>& info) { return info.param.name; });

TEST(JobFile, DamagedTextIsRefusedAsAWhole) {
  const std::string good = JobFileText(SampleJob());
  // Half a file and the empty text are no JSON at all; the array and the bare string are valid
  // JSON but not an object. Both sorts must come back as an error with words, not as an exception.
  for (const std::string& text : {good.substr(0, good.size() / 2), std::string("[]"),
                                  std::string(""), std::string("\"job\"")}) {
    const JobFileRead read = ParseJobFile(text);
    EXPECT_FALSE(read.job) << text;
    EXPECT_FALSE(read.error.text.empty());
  }
  EXPECT_FALSE(ParseJobFile(std::string(kJobFileMaxSize + 1, ' ')).job);
}

TEST(JobFile, Base64IsStrictAndRoundTrips) {
  // Lengths 0 to 6 take in the empty input and the three remainders modulo 3, that is, texts with
  // no, two and one padding characters.
  for (std::size_t n = 0; n < 7; ++n) {
    std::vector<std::uint8_t> bytes(n);
    // The cast wraps from i = 3 on: 0xF0 + 21 = 261 becomes 5, so high and low byte values both
    // occur.
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(0xF0 + i * 7);
    const auto back = Base64Decode(Base64Encode(bytes));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
  }
  EXPECT_FALSE(Base64Decode("AQI"));   // cut
  EXPECT_FALSE(Base64Decode("AQ=A"));  // padding before a digit
  // R stands for 17, binary 010001, and just its top two bits go into the byte. A lax decoder
  // would give 0x01 for this as well as for "AQ==".
  EXPECT_FALSE(Base64Decode("AR=="));  // dropped bits set: another text of the same byte
  EXPECT_FALSE(Base64Decode("AQ I"));  // a space
  EXPECT_FALSE(Base64Decode("A==="));  // three pads
}

TEST(JobPassword, OnlyTheRightOneMatches) {
  // Few rounds keep the test quick; the stored record has its own count, so matching repeats the
  // same work.
  const JobPassword stored = HashPassword("open sesame", 1000);
  EXPECT_EQ(stored.salt.size(), 16u);
  EXPECT_TRUE(PasswordMatches(stored, "open sesame"));
  // The entry is compared as typed: a trailing space makes it another password, and nothing is
  // trimmed.
  EXPECT_FALSE(PasswordMatches(stored, "open sesame "));
  EXPECT_FALSE(PasswordMatches(stored, ""));
  // Salted: the same password never gives the same hash twice.
  EXPECT_NE(HashPassword("open sesame", 1000).hash, stored.hash);
  // The default work is the slow one.
  EXPECT_GE(kPasswordRounds, 600000u);
}

// What a station decides about a job file's text.
class JobTrustTest : public testing::Test {
 protected:
  // Signs the sample job with the engineering key and trusts a folder that holds just that key's
  // public half. The stranger's key never gets into the folder. An ASSERT that fails here keeps
  // the test body from running.
  void SetUp() override {
    engineering = NewKey();
    stranger = NewKey();
    std::string error;
    job = SampleJob();
    ASSERT_TRUE(SignJob(job, engineering.privatePem, error)) << error;
    signedText = JobFileText(job);
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before LoadTrustedKeys reads it.
    std::ofstream(dir / "engineering.pem") << engineering.publicPem;
    std::vector<std::string> problems;
    trusted = LoadTrustedKeys({dir.path()}, problems);
    ASSERT_EQ(trusted.size(), 1u);
    EXPECT_TRUE(problems.empty());
  }
  // The verdict on a text, or the reader's refusal as kChanged's stand-in: "" when accepted.
  std::string Verdict(const std::string& text, const std::vector<TrustedKey>& keys) {
    // The text goes through the reader first and reaches the trust check only if it parses. The
    // prefix tells the two refusals apart, while a case can still look for its reason inside
    // either.
    const JobFileRead read = ParseJobFile(text);
    if (!read.job) return "unreadable: " + read.error.text;
    const JobTrustVerdict verdict = CheckJobTrust(*read.job, keys);
    return verdict.Accepted() ? "" : verdict.text;
  }

  TempDir dir;
  KeyPair engineering, stranger;
  JobFile job;
  std::string signedText;
  std::vector<TrustedKey> trusted;
};

// One change to the signed file's JSON. The stranger's keys are passed in because they are made
// anew for each test and do not exist yet when the cases are listed.
struct Tamper {
  const char* name;
  std::function<void(Json&, const KeyPair& stranger)> change;
  const char* reason;  // a piece of the refusal
};

// Takes WithParamInterface rather than TestWithParam, because the latter derives from
// testing::Test as well and the class would have that base twice.
class JobTampering : public JobTrustTest, public testing::WithParamInterface<Tamper> {};

TEST_P(JobTampering, IsRefusedWithItsReason) {
  // The untouched text must be accepted first; otherwise a refusal further down would not prove
  // that the change caused it.
  EXPECT_EQ(Verdict(signedText, trusted), "");
  Json json = Json::parse(signedText);
  GetParam().change(json, stranger);
  // The dump also differs from signedText in spacing and key order. The identity ignores both, so
  // the refusal still comes from the change.
  const std::string verdict = Verdict(json.dump(1), trusted);
  EXPECT_NE(verdict.find(GetParam().reason), std::string::npos) << verdict;
}

// Decodes, flips one bit and encodes again, so the result is still strict Base64 and gets past the
// reader to the signature check. The input must be valid Base64 of at least one byte.
std::string FlipFirstByte(const std::string& base64) {
  auto bytes = *Base64Decode(base64);
  bytes[0] ^= 0x01;
  return Base64Encode(bytes);
}

// An added field never reaches the trust check: the reader refuses it as unknown. The other
// changes leave a readable file and are refused by the check itself.
INSTANTIATE_TEST_SUITE_P(
    Changes, JobTampering,
    testing::Values(
        Tamper{"ImageByte",
               [](Json& j, const KeyPair&) {
                 j["image"]["bytes"] = FlipFirstByte(j["image"]["bytes"].get<std::string>());
               },
               "changed after it was signed"},
        Tamper{"Option", [](Json& j, const KeyPair&) { j["options"]["power_on_ms"] = 151; },
               "changed after it was signed"},
        Tamper{"SignatureByte",
               [](Json& j, const KeyPair&) {
                 // Gives the same words as a changed image: a mismatch does not show whether the
                 // job or the signature was altered.
                 j["signature"]["value"] =
                     FlipFirstByte(j["signature"]["value"].get<std::string>());
               },
               "changed after it was signed"},
        Tamper{"FieldAdded", [](Json& j, const KeyPair&) { j["options"]["extra"] = true; },
               "options.extra: unknown field"},
        Tamper{"SignatureRemoved", [](Json& j, const KeyPair&) { j.erase("signature"); },
               "not signed"},
        Tamper{"ResignedByStranger",
               [](Json& j, const KeyPair& stranger) {
                 // Changes the job and then signs it properly with the other key. The signature
                 // fits the content, so the refusal rests on the key not being among the trusted
                 // ones.
                 JobFile job = *ParseJobFile(j.dump()).job;
                 job.form.SpinEditVddTim = 300;
                 std::string error;
                 ASSERT_TRUE(SignJob(job, stranger.privatePem, error));
                 j = Json::parse(JobFileText(job));
               },
               "does not trust"}),
    [](const testing::TestParamInfo<Tamper>& info) { return info.param.name; });

// With an empty key list, an unsigned job and a properly signed one get the same verdict,
// kNoTrustedKeys; being signed does not by itself make a job trusted.
TEST_F(JobTrustTest, WithoutTrustedKeysTakesUnsignedButNotChangedJobs) {
  JobFile unsignedJob = job;
  unsignedJob.signature.reset();
  const JobTrustVerdict plain = CheckJobTrust(unsignedJob, {});
  EXPECT_EQ(plain.trust, JobTrust::kNoTrustedKeys);
  EXPECT_NE(plain.text.find("no trusted keys"), std::string::npos);
  EXPECT_EQ(CheckJobTrust(job, {}).trust, JobTrust::kNoTrustedKeys);
  // The signature is checked even with no trusted key at hand, against the public key the job
  // carries, so a changed job is still recognised.
  JobFile changed = job;
  changed.image[0] ^= 1;
  EXPECT_EQ(CheckJobTrust(changed, {}).trust, JobTrust::kChanged);
  EXPECT_EQ(CheckJobTrust(job, trusted).trust, JobTrust::kTrusted);
}

TEST_F(JobTrustTest, KeysThatAreNoEd25519PublicKeysAreNamedAndLeftOut) {
  // The folder already holds engineering.pem from SetUp, which is the one key expected below. A
  // private key in PEM form must not count as a trusted key.
  std::ofstream(dir / "private.pem") << engineering.privatePem;
  std::ofstream(dir / "junk.pem") << "not a key";
  std::ofstream(dir / "readme.txt") << "ignored";
  std::vector<std::string> problems;
  const auto keys = LoadTrustedKeys({dir.path(), dir / "missing"}, problems);
  EXPECT_EQ(keys.size(), 1u);
  // Two problems for two bad .pem files leave none for readme.txt or for the missing folder, which
  // are both passed over silently.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_NE(problems[0].find("junk.pem"), std::string::npos);
  std::string error;
  // SignJob writes into the job it is given, so it gets a copy. A public key cannot sign, and the
  // reason must come back in error.
  JobFile copy = job;
  EXPECT_FALSE(SignJob(copy, engineering.publicPem, error));
  EXPECT_FALSE(error.empty());
}

TEST(TrustFolders, FollowTheConfigurationHome) {
  using P = std::filesystem::path;
  // The first argument is the configuration folder, the second the home folder. The user's own
  // folder is listed before the system-wide one.
  EXPECT_EQ(DefaultTrustFolders("/x/cfg", "/home/u"),
            (std::vector<P>{"/x/cfg/velmir/trusted-keys", "/etc/velmir/trusted-keys"}));
  EXPECT_EQ(DefaultTrustFolders(nullptr, "/home/u"),
            (std::vector<P>{"/home/u/.config/velmir/trusted-keys", "/etc/velmir/trusted-keys"}));
  // A relative configuration path is not used, and without a home folder there is nothing to fall
  // back on, so just the system-wide folder remains.
  EXPECT_EQ(DefaultTrustFolders("relative", nullptr), (std::vector<P>{"/etc/velmir/trusted-keys"}));
}

}  // namespace
}  // namespace velmir::gang
