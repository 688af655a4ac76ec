/*
 * Turns a job into JSON text and back, and derives an identity that does not depend on that text.
 * Reading runs from ReadJobFile through ParseJobFile to ReadJob, where a Fields object for each
 * JSON object checks types, sizes and ranges and remembers the keys asked for, so leftovers can be
 * refused. A Refusal thrown on the way becomes an error naming the field. WriteJobFile saves what
 * JobFileText builds. CanonicalJobBytes lays the same content out as length-prefixed records for
 * hashing, so a new field belongs in the reader, the writer and that layout together.
 */
#include "gang/job_file/job_file.h"

#include <algorithm>
#include <array>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <utility>

#include "files/safe_file.h"
#include "files/system_reason.h"
#include "gang/chips/chip_catalogue.h"
#include "gang/job_file/job_crypto.h"

namespace velmir::gang {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kFormat = "velmir-job";
// The position in this list is the number kept in the form: "3.3" is 0, "5.0" is 1 and "1.8" is 2.
// Reordering it would give existing form values another voltage; the same holds for kClocks.
constexpr std::array<std::string_view, 3> kVoltages = {"3.3", "5.0", "1.8"};
constexpr std::array<std::string_view, 6> kClocks = {"100", "200", "400", "600", "800", "1000"};
// This and the other text limits count bytes, not characters, so UTF-8 text outside ASCII reaches
// them sooner.
constexpr std::size_t kNumberTextMaxSize = 64;
constexpr std::size_t kFileNameMaxSize = 255;
// The password's work is bounded both ways: fewer rounds are too quick to guess against, and a
// file asking for billions would hold the window for hours.
constexpr std::uint32_t kMinPasswordRounds = 600000;
constexpr std::uint32_t kMaxPasswordRounds = 100000000;

// Thrown inside the reader only; ParseJobFile turns it into the refusal.
struct Refusal {
  std::string field;
  std::string text;
};

// An empty field stands for the file as a whole and reads as "job file" in the message. It does
// not return, which lets callers use the checked value straight after.
[[noreturn]] void Refuse(const std::string& field, const std::string& why) {
  throw Refusal{field, (field.empty() ? std::string("job file") : field) + ": " + why};
}

// Fractions are tested first because is_number is true for them as well. The article follows the
// type name: "an object" and "an array", but "a string" and "a null".
std::string TypeName(const Json& value) {
  if (value.is_number_float()) return "a fraction";
  if (value.is_number()) return "a number";
  return std::string("a") + (value.is_object() || value.is_array() ? "n " : " ") +
         value.type_name();
}

// One JSON object of the file: every field it holds must be asked for, or it is unknown.
class Fields {
 public:
  // Keeps a reference to the JSON value, so the parsed document must outlive this object. Call
  // Done after the last read.
  Fields(const Json& value, std::string path) : value_(value), path_(std::move(path)) {
    if (!value.is_object()) Refuse(path_, "must be an object, not " + TypeName(value));
  }

  std::string PathOf(std::string_view key) const {
    // "options" and "voltage" give "options.voltage"; the top object has an empty path, so its
    // fields get no leading dot.
    return path_.empty() ? std::string(key) : path_ + "." + std::string(key);
  }
  const Json& Need(std::string_view key) {
    const Json* found = Maybe(key);
    if (found == nullptr) Refuse(PathOf(key), "missing");
    return *found;
  }
  // The way to read an optional field. A key that is present with the value null still counts as
  // found, so "password": null is refused for its type and not taken as absent.
  const Json* Maybe(std::string_view key) {
    const auto it = value_.find(key);
    if (it == value_.end()) return nullptr;
    seen_.insert(std::string(key));
    return &*it;
  }
  // Refuses any field not asked for.
  void Done() const {
    for (const auto& [key, item] : value_.items()) {
      if (seen_.count(key) == 0) Refuse(PathOf(key), "unknown field");
    }
  }

  std::string Text(std::string_view key, std::size_t maxSize, bool multiLine = false) {
    return TextOf(Need(key), PathOf(key), maxSize, multiLine);
  }
  bool Flag(std::string_view key) {
    const Json& value = Need(key);
    if (!value.is_boolean()) Refuse(PathOf(key), "must be true or false, not " + TypeName(value));
    return value.get<bool>();
  }
  long long Number(std::string_view key, long long low, long long high) {
    const Json& value = Need(key);
    // True for signed and unsigned integers but not for 3.0, which is refused as a fraction.
    if (!value.is_number_integer()) {
      Refuse(PathOf(key), "must be a whole number, not " + TypeName(value));
    }
    // Compared as unsigned first, because a value above the range of long long would turn negative
    // in the conversion below: 18446744073709551615 would be reported as -1. The cast of high
    // requires that it is not negative.
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() > static_cast<std::uint64_t>(high)) {
      Refuse(PathOf(key), std::to_string(value.get<std::uint64_t>()) + " is out of range " +
                              std::to_string(low) + ".." + std::to_string(high));
    }
    const long long number = value.get<long long>();
    if (number < low || number > high) {
      Refuse(PathOf(key), std::to_string(number) + " is out of range " + std::to_string(low) +
                              ".." + std::to_string(high));
    }
    return number;
  }
  std::vector<std::uint8_t> Bytes(std::string_view key, std::size_t maxSize) {
    const Json& value = Need(key);
    const std::string path = PathOf(key);
    if (!value.is_string()) Refuse(path, "must be base64 text, not " + TypeName(value));
    const auto& text = value.get_ref<const std::string&>();
    // Measured before decoding: a huge field is refused without being decoded.
    if (text.size() / 4 * 3 > maxSize + 2) {
      Refuse(path, "more than " + std::to_string(maxSize) + " bytes");
    }
    std::optional<std::vector<std::uint8_t>> bytes = Base64Decode(text);
    if (!bytes) Refuse(path, "is not valid base64");
    if (bytes->size() > maxSize) Refuse(path, "more than " + std::to_string(maxSize) + " bytes");
    return std::move(*bytes);
  }
  // Returns the position in choices, which becomes the form's index. The match is exact: "5" is
  // not accepted for "5.0". A choice longer than 16 bytes could not be matched, since the text is
  // cut off by that limit first.
  std::size_t Choice(std::string_view key, std::span<const std::string_view> choices) {
    const std::string text = Text(key, 16);
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (choices[i] == text) return i;
    }
    std::string list;
    for (std::string_view c : choices) list += (list.empty() ? "" : ", ") + std::string(c);
    Refuse(PathOf(key), "\"" + text + "\" is none of " + list);
  }

  // Static, and given the path directly, so that ReadAllows can check list items, which have no
  // key of their own.
  static std::string TextOf(const Json& value, const std::string& path, std::size_t maxSize,
                            bool multiLine) {
    if (!value.is_string()) Refuse(path, "must be text, not " + TypeName(value));
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() > maxSize) Refuse(path, "longer than " + std::to_string(maxSize) + " bytes");
    for (const char c : text) {
      // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
      // characters; the cast prevents that. A carriage return is refused even in multi-line text.
      const auto byte = static_cast<unsigned char>(c);
      const bool allowedControl = multiLine && (c == '\n' || c == '\t');
      if ((byte < 0x20 || byte == 0x7F) && !allowedControl) {
        Refuse(path, "holds a control character");
      }
    }
    return text;
  }

 private:
  const Json& value_;
  std::string path_;
  std::set<std::string, std::less<>> seen_;
};

// No option has a fallback: a missing one is refused, so a job does not silently take on the
// defaults of FormOptions.
FormOptions ReadOptions(Fields& o) {
  FormOptions form;
  form.EditDevAddr = o.Text("device_address", kNumberTextMaxSize);
  form.RadioGpVolt = static_cast<int>(o.Choice("voltage", kVoltages));
  form.RadioGroupSpd = static_cast<int>(o.Choice("i2c_clock", kClocks));
  // The window's spin-box ranges: the form cannot hold anything else.
  form.SpinEditVddTim = static_cast<int>(o.Number("power_on_ms", 10, 2000));
  form.SpinEditPwDnTim = static_cast<int>(o.Number("power_down_ms", 100, 2000));
  form.CheckBoxPow = o.Flag("power_off_after");
  form.ChkBoxIgChip = o.Flag("ignore_chip_match");
  form.ChkBoxNotBlkErr = o.Flag("not_blank_error");
  form.SpinEditIn = static_cast<int>(o.Number("chip_in_ms", 300, 1500));
  form.SpinEditOut = static_cast<int>(o.Number("take_off_ms", 300, 2000));
  form.CheckBoxAut = o.Flag("auto_detect");
  form.ChkBoxOscOut = o.Flag("clock_out");
  form.CheckBoxHVP = o.Flag("hvp");
  form.ChkBoxNumb = o.Flag("quantity_limit");
  form.SpinEditNumb = static_cast<int>(o.Number("quantity", 0, 1000000));
  o.Done();
  return form;
}

// The start, increment and address stay text, checked here for length and control characters but
// not for being numbers. The result goes into the form the job already holds.
void ReadSerialNumber(Fields& s, SerialNumberOptions& sn) {
  sn.CheckBoxSN = s.Flag("on");
  sn.SNEdit = s.Text("start", kNumberTextMaxSize);
  sn.GainEdit = s.Text("increment", kNumberTextMaxSize);
  sn.AddrEdit = s.Text("address", kNumberTextMaxSize);
  sn.ChkBoxStrSN = s.Flag("ascii");
  sn.ChkBoxSNDP = s.Flag("decimal");
  sn.SnSplit = s.Flag("split");
  s.Done();
}

JobAllows ReadAllows(const Json& value, const std::string& path) {
  if (!value.is_array()) Refuse(path, "must be a list, not " + TypeName(value));
  // Starts with nothing allowed, so an empty list is valid and permits none of the four actions.
  JobAllows allows{false, false, false, false};
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::string itemPath = path + "[" + std::to_string(i) + "]";
    const std::string name = Fields::TextOf(value[i], itemPath, 16, false);
    // Points at the switch for this name, or at nothing when the name is unknown. The same pointer
    // then shows whether the name has already appeared.
    bool* flag = name == "download"  ? &allows.download
                 : name == "program" ? &allows.program
                 : name == "read"    ? &allows.readChip
                 : name == "monitor" ? &allows.monitoring
                                     : nullptr;
    if (flag == nullptr) {
      Refuse(itemPath, "\"" + name + "\" is none of download, program, read, monitor");
    }
    if (*flag) Refuse(itemPath, "\"" + name + "\" is named twice");
    *flag = true;
  }
  return allows;
}

// Builds the whole job or throws. Format and version come first, so that a foreign or differently
// versioned file is refused for that reason and not for some field it lacks. The chip is read
// before the image because its limit is needed there.
JobFile ReadJob(const Json& root) {
  Fields top(root, "");
  const std::string format = top.Text("format", 32);
  if (format != kFormat) Refuse("format", "\"" + format + "\" is not a job file");
  const Json& version = top.Need("version");
  if (!version.is_number_integer() || version.get<long long>() != kJobFileVersion) {
    Refuse("version", (version.is_number_integer() ? std::to_string(version.get<long long>())
                                                   : TypeName(version)) +
                          " is an unknown version; this program reads version " +
                          std::to_string(kJobFileVersion));
  }
  JobFile job;
  job.name = top.Text("name", 200);
  job.description = top.Text("description", kJobTextMaxSize, true);
  job.createdBy = top.Text("created_by", 200);
  job.createdAt = top.Text("created_at", 64);
  job.chip = top.Text("chip", 32);
  // Zero doubles as the answer for an unknown chip, so no separate catalogue lookup is needed.
  const std::size_t limit = ChipImageLimit(job.chip);
  if (limit == 0) Refuse("chip", "\"" + job.chip + "\" is not in the chip catalogue");
  {
    Fields options(top.Need("options"), "options");
    job.form = ReadOptions(options);
  }
  {
    Fields sn(top.Need("serial_number"), "serial_number");
    ReadSerialNumber(sn, job.form.sn);
  }
  const Json& fixed = top.Need("fixed_data");
  if (!fixed.is_array()) Refuse("fixed_data", "must be a list, not " + TypeName(fixed));
  // The count is checked before the loop, so an oversized list is refused without reading its
  // items.
  if (fixed.size() > kJobFixedDataMaxItems) {
    Refuse("fixed_data", "more than " + std::to_string(kJobFixedDataMaxItems) + " items");
  }
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    // The index becomes part of the path, so an error in the third item names
    // "fixed_data[2].address".
    Fields item(fixed[i], "fixed_data[" + std::to_string(i) + "]");
    JobFixedData data;
    data.address = item.Text("address", kNumberTextMaxSize);
    data.data = item.Text("data", kJobTextMaxSize);
    item.Done();
    job.fixedData.push_back(std::move(data));
  }
  {
    Fields image(top.Need("image"), "image");
    job.imageName = image.Text("name", kFileNameMaxSize);
    // The buffer's size first (a huge field is refused undecoded), then the chip's own limit.
    job.image = image.Bytes("bytes", 0x100000);
    if (job.image.empty()) Refuse("image.bytes", "the image is empty");
    // The chip's limit is compared with the decoded bytes, not with the length of the base64 text.
    if (job.image.size() > limit) {
      Refuse("image.bytes", std::to_string(job.image.size()) + " bytes, larger than the chip " +
                                job.chip + " takes (" + std::to_string(limit) + " bytes)");
    }
    image.Done();
  }
  {
    Fields boot(top.Need("bootloader"), "bootloader");
    job.bootloaderName = boot.Text("name", kFileNameMaxSize);
    job.bootloader = boot.Bytes("bytes", 4096);
    // Every chip of the catalogue takes a bootloader: a job without one would depend on the
    // station's file after all.
    if (job.bootloader.empty()) Refuse("bootloader.bytes", "the bootloader is empty");
    boot.Done();
  }
  job.allows = ReadAllows(top.Need("allow"), "allow");
  job.locked = top.Flag("locked");
  // Optional in the file, but not for a locked job, which is checked once this block is done. A
  // job that is not locked may carry a password too.
  if (const Json* password = top.Maybe("password")) {
    Fields p(*password, "password");
    const std::string kdf = p.Text("kdf", 32);
    if (kdf != "pbkdf2-sha256") Refuse("password.kdf", "\"" + kdf + "\" is unknown");
    JobPassword hash;
    // The upper bound of 100000000 fits both this 32-bit field and the int that the key derivation
    // takes.
    hash.rounds =
        static_cast<std::uint32_t>(p.Number("rounds", kMinPasswordRounds, kMaxPasswordRounds));
    hash.salt = p.Bytes("salt", 64);
    // Bytes limits just the upper size, so the lower one is checked here. Salts of 16 to 64 bytes
    // are accepted; HashPassword makes 16.
    if (hash.salt.size() < 16) Refuse("password.salt", "shorter than 16 bytes");
    hash.hash = p.Bytes("hash", 64);
    if (hash.hash.size() != 32) Refuse("password.hash", "must be 32 bytes");
    p.Done();
    job.password = std::move(hash);
  }
  if (job.locked && !job.password) Refuse("password", "missing: a locked job needs a password");
  job.askId = top.Flag("ask_id");
  // Only the shape is checked here: the algorithm name and the two lengths. Whether the signature
  // matches the job is decided by CheckJobTrust.
  if (const Json* signature = top.Maybe("signature")) {
    Fields s(*signature, "signature");
    const std::string algorithm = s.Text("algorithm", 32);
    if (algorithm != "ed25519") Refuse("signature.algorithm", "\"" + algorithm + "\" is unknown");
    JobSignature sig;
    sig.publicKey = s.Bytes("public_key", 32);
    if (sig.publicKey.size() != 32) Refuse("signature.public_key", "must be 32 bytes");
    sig.value = s.Bytes("value", 64);
    if (sig.value.size() != 64) Refuse("signature.value", "must be 64 bytes");
    s.Done();
    job.signature = std::move(sig);
  }
  // Must come after both optional fields have been asked for, or a password or signature would be
  // refused as unknown.
  top.Done();
  return job;
}

// Writes one record as name=size:value and a newline, so a chip "ABC" gives "chip=3:ABC". The size
// keeps values apart: text that itself contains a newline or an equals sign cannot imitate another
// record and give two different jobs the same bytes.
void Put(std::string& out, std::string_view name, std::string_view value) {
  out += name;
  out += '=';
  out += std::to_string(value.size());
  out += ':';
  out += value;
  out += '\n';
}
// The bytes go in raw, not as base64, and the size counts them as they are.
void Put(std::string& out, std::string_view name, const std::vector<std::uint8_t>& bytes) {
  Put(out, name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
// Numbers are written as decimal text, so the result does not depend on integer width or byte
// order: 250 is stored as "3:250".
void PutNumber(std::string& out, std::string_view name, long long value) {
  Put(out, name, std::to_string(value));
}
void PutFlag(std::string& out, std::string_view name, bool value) {
  Put(out, name, value ? "1" : "0");
}

// The order is fixed here, so the order of the names in a file's list does not change the
// identity. Download and read together give "download,read"; nothing allowed gives an empty text.
std::string AllowsText(const JobAllows& allows) {
  std::string text;
  const auto add = [&text](bool on, std::string_view name) {
    if (on) text += (text.empty() ? "" : ",") + std::string(name);
  };
  add(allows.download, "download");
  add(allows.program, "program");
  add(allows.readChip, "read");
  add(allows.monitoring, "monitor");
  return text;
}

// An index outside the list gives "?" and no access past its end. Choice does not accept that text
// when a file is read.
std::string_view Pick(std::span<const std::string_view> choices, int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= choices.size()) return "?";
  return choices[static_cast<std::size_t>(index)];
}

}  // namespace

// Searches the series in table order and stops at the first exact, case-sensitive match. The
// result is in bytes.
std::size_t ChipImageLimit(std::string_view chip) {
  for (std::size_t series = 0; series < kSeriesTable.size(); ++series) {
    for (std::string_view name : SeriesChipNames(series)) {
      if (name != chip) continue;
      TChipParams params;
      ConfirmChip(params, series, chip);
      // Widened before multiplying, so the product is computed as std::size_t: 64 KB gives 65536.
      std::size_t limit = std::size_t{params.ChipSizeKB} * 1024;
      // For this series the application area can be smaller than the chip, and the smaller figure
      // wins. An AppSizeLimit of 0 sets no extra bound; without that test the limit would become 0
      // and the chip would look unknown.
      if (params.ChipSeries == kSeriesMT57 && params.AppSizeLimit != 0) {
        limit = std::min<std::size_t>(limit, params.AppSizeLimit);
      }
      return limit;
    }
  }
  return 0;
}

// Uses the standard alphabet with padding and no line breaks, the form that Base64Decode accepts.
// Empty input gives empty text.
std::string Base64Encode(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit digits from the top: 4D 61 6E gives
    // 19, 22, 5, 46, or "TWFu".
    const std::uint32_t v =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    text += kDigits[(v >> 18) & 63];
    text += kDigits[(v >> 12) & 63];
    text += kDigits[(v >> 6) & 63];
    text += kDigits[v & 63];
  }
  // One byte left over: its 8 bits fill one digit and part of a second, with zeros below. 4D gives
  // "TQ==".
  if (i + 1 == bytes.size()) {
    const std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    text += kDigits[(v >> 18) & 63];
    text += kDigits[(v >> 12) & 63];
    text += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes left over need three digits: 4D 61 gives "TWE=".
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    text += kDigits[(v >> 18) & 63];
    text += kDigits[(v >> 12) & 63];
    text += kDigits[(v >> 6) & 63];
    text += '=';
  }
  return text;
}

// Strict on purpose of a single spelling: line breaks, spaces, other alphabets and missing padding
// all give nullopt. Empty text is valid and gives an empty vector, so callers that need content
// have to check for it.
std::optional<std::vector<std::uint8_t>> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  const auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::vector<std::uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    // Padding is accepted in the final group alone, which rules out two encoded texts joined
    // together.
    const bool last = i + 4 == text.size();
    int pad = 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char c = text[i + k];
      if (c == '=') {
        // Padding only at the very end, at most two, never before a digit.
        if (!last || k < 2) return std::nullopt;
        // A padding character shifts in six zero bits, so the digits before it keep their places
        // in the 24-bit number.
        ++pad;
        v <<= 6;
        continue;
      }
      if (pad != 0) return std::nullopt;
      const int d = value(c);
      if (d < 0) return std::nullopt;
      v = (v << 6) | static_cast<std::uint32_t>(d);
    }
    // The casts keep the low 8 bits, so no masks are needed. "TQ==" makes v 0x4D0000 and yields
    // the single byte 4D; "TR==" makes it 0x4D1000, whose leftover bits get it refused below.
    bytes.push_back(static_cast<std::uint8_t>(v >> 16));
    if (pad < 2) bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    if (pad < 1) bytes.push_back(static_cast<std::uint8_t>(v));
    // Bits the padding drops must be zero, or two texts would give the same bytes.
    if ((pad == 1 && (v & 0xFF) != 0) || (pad == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
  }
  return bytes;
}

// Gives either a job or an error, with the error's field left empty when the trouble is not tied
// to one field.
JobFileRead ParseJobFile(std::string_view text) {
  JobFileRead read;
  if (text.size() > kJobFileMaxSize) {
    read.error = {"", "job file: larger than " + std::to_string(kJobFileMaxSize) + " bytes"};
    return read;
  }
  // The last argument turns off parse exceptions; bad JSON comes back as a discarded value
  // instead.
  const Json root = Json::parse(text.begin(), text.end(), nullptr, false);
  if (root.is_discarded()) {
    read.error = {"", "job file: not valid JSON (damaged or cut short)"};
    return read;
  }
  try {
    // Refusal does not derive from std::exception, so it needs its own handler. The second one
    // catches what the libraries throw.
    read.job = ReadJob(root);
  } catch (const Refusal& refusal) {
    read.error = {refusal.field, refusal.text};
  } catch (const std::exception& e) {
    read.error = {"", std::string("job file: ") + e.what()};
  }
  return read;
}

JobFileRead ReadJobFile(const std::filesystem::path& file) {
  JobFileRead read;
  std::error_code ec;
  // The size is asked for before reading, so an oversized file is turned away without being
  // loaded.
  const auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    read.error = {"", file.string() + ": " + files::SystemReason(ec.value())};
    return read;
  }
  if (size > kJobFileMaxSize) {
    read.error = {"", file.string() + ": larger than " + std::to_string(kJobFileMaxSize) +
                          " bytes, not a job file"};
    return read;
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Catches a file that could not be opened, which sets the fail state without reaching the end.
  if (!in && !in.eof()) {
    read.error = {"", file.string() + ": cannot be read"};
    return read;
  }
  read = ParseJobFile(text);
  // Puts the path in front of the message only; the error's field stays as the parser set it.
  if (!read.job) read.error.text = file.string() + ": " + read.error.text;
  return read;
}

// The ordered JSON type keeps fields in the order they are added here, which makes the file
// pleasant to read. The reader looks fields up by name and does not depend on it.
std::string JobFileText(const JobFile& job) {
  const FormOptions& f = job.form;
  OrderedJson root;
  root["format"] = kFormat;
  root["version"] = kJobFileVersion;
  root["name"] = job.name;
  root["description"] = job.description;
  root["created_by"] = job.createdBy;
  root["created_at"] = job.createdAt;
  root["chip"] = job.chip;
  root["options"] = OrderedJson{{"device_address", f.EditDevAddr},
                                {"voltage", Pick(kVoltages, f.RadioGpVolt)},
                                {"i2c_clock", Pick(kClocks, f.RadioGroupSpd)},
                                {"power_on_ms", f.SpinEditVddTim},
                                {"power_down_ms", f.SpinEditPwDnTim},
                                {"power_off_after", f.CheckBoxPow},
                                {"ignore_chip_match", f.ChkBoxIgChip},
                                {"not_blank_error", f.ChkBoxNotBlkErr},
                                {"chip_in_ms", f.SpinEditIn},
                                {"take_off_ms", f.SpinEditOut},
                                {"auto_detect", f.CheckBoxAut},
                                {"clock_out", f.ChkBoxOscOut},
                                {"hvp", f.CheckBoxHVP},
                                {"quantity_limit", f.ChkBoxNumb},
                                {"quantity", f.SpinEditNumb}};
  root["serial_number"] = OrderedJson{{"on", f.sn.CheckBoxSN},      {"start", f.sn.SNEdit},
                                      {"increment", f.sn.GainEdit}, {"address", f.sn.AddrEdit},
                                      {"ascii", f.sn.ChkBoxStrSN},  {"decimal", f.sn.ChkBoxSNDP},
                                      {"split", f.sn.SnSplit}};
  // Made an array explicitly, so that a job without fixed data writes an empty list; a plain value
  // would be written as null, which the reader refuses.
  OrderedJson fixed = OrderedJson::array();
  for (const JobFixedData& item : job.fixedData) {
    fixed.push_back(OrderedJson{{"address", item.address}, {"data", item.data}});
  }
  root["fixed_data"] = std::move(fixed);
  root["image"] = OrderedJson{{"name", job.imageName}, {"bytes", Base64Encode(job.image)}};
  root["bootloader"] =
      OrderedJson{{"name", job.bootloaderName}, {"bytes", Base64Encode(job.bootloader)}};
  OrderedJson allows = OrderedJson::array();
  // These names must match those in ReadAllows, or a written job could not be read back.
  if (job.allows.download) allows.push_back("download");
  if (job.allows.program) allows.push_back("program");
  if (job.allows.readChip) allows.push_back("read");
  if (job.allows.monitoring) allows.push_back("monitor");
  root["allow"] = std::move(allows);
  root["locked"] = job.locked;
  // Left out entirely when absent, as the reader expects: it takes a missing field as no password
  // but refuses null.
  if (job.password) {
    root["password"] = OrderedJson{{"kdf", "pbkdf2-sha256"},
                                   {"rounds", job.password->rounds},
                                   {"salt", Base64Encode(job.password->salt)},
                                   {"hash", Base64Encode(job.password->hash)}};
  }
  root["ask_id"] = job.askId;
  if (job.signature) {
    root["signature"] = OrderedJson{{"algorithm", "ed25519"},
                                    {"public_key", Base64Encode(job.signature->publicKey)},
                                    {"value", Base64Encode(job.signature->value)}};
  }
  // Text that is not UTF-8 throws here: a job file must be readable by anyone.
  return root.dump(2) + "\n";
}

bool WriteJobFile(const std::filesystem::path& file, const JobFile& job, std::string& error) {
  std::string text;
  // The text is built before the file is opened, so a job that cannot be encoded never touches the
  // target.
  try {
    text = JobFileText(job);
  } catch (const nlohmann::json::exception&) {
    error = file.string() + ": a text of the job is not UTF-8";
    return false;
  }
  files::SafeFile out;
  // Stops at the first step that fails, so Commit is reached only after the whole text was
  // written.
  if (!out.Open(file) || !out.Write(text) || !out.Commit()) {
    error = out.Error();
    return false;
  }
  return true;
}

// The names, their order and the number format are all part of the identity: changing one gives
// existing jobs a new identity and breaks their signatures. The signature itself is left out,
// because it is made over this identity.
std::string CanonicalJobBytes(const JobFile& job) {
  const FormOptions& f = job.form;
  std::string out;
  // The 2048 is only an estimate for the texts and names; longer content makes the string grow.
  out.reserve(job.image.size() + job.bootloader.size() + 2048);
  Put(out, "format", kFormat);
  PutNumber(out, "version", kJobFileVersion);
  Put(out, "name", job.name);
  Put(out, "description", job.description);
  Put(out, "created_by", job.createdBy);
  Put(out, "created_at", job.createdAt);
  Put(out, "chip", job.chip);
  Put(out, "options.device_address", f.EditDevAddr);
  // Hashes the text of the choice, as the file shows it, and not the form's index.
  Put(out, "options.voltage", Pick(kVoltages, f.RadioGpVolt));
  Put(out, "options.i2c_clock", Pick(kClocks, f.RadioGroupSpd));
  PutNumber(out, "options.power_on_ms", f.SpinEditVddTim);
  PutNumber(out, "options.power_down_ms", f.SpinEditPwDnTim);
  PutFlag(out, "options.power_off_after", f.CheckBoxPow);
  PutFlag(out, "options.ignore_chip_match", f.ChkBoxIgChip);
  PutFlag(out, "options.not_blank_error", f.ChkBoxNotBlkErr);
  PutNumber(out, "options.chip_in_ms", f.SpinEditIn);
  PutNumber(out, "options.take_off_ms", f.SpinEditOut);
  PutFlag(out, "options.auto_detect", f.CheckBoxAut);
  PutFlag(out, "options.clock_out", f.ChkBoxOscOut);
  PutFlag(out, "options.hvp", f.CheckBoxHVP);
  PutFlag(out, "options.quantity_limit", f.ChkBoxNumb);
  PutNumber(out, "options.quantity", f.SpinEditNumb);
  PutFlag(out, "serial_number.on", f.sn.CheckBoxSN);
  Put(out, "serial_number.start", f.sn.SNEdit);
  Put(out, "serial_number.increment", f.sn.GainEdit);
  Put(out, "serial_number.address", f.sn.AddrEdit);
  PutFlag(out, "serial_number.ascii", f.sn.ChkBoxStrSN);
  PutFlag(out, "serial_number.decimal", f.sn.ChkBoxSNDP);
  PutFlag(out, "serial_number.split", f.sn.SnSplit);
  // The count goes in ahead of the items, which fixes where the list ends.
  PutNumber(out, "fixed_data", static_cast<long long>(job.fixedData.size()));
  for (const JobFixedData& item : job.fixedData) {
    Put(out, "fixed_data.address", item.address);
    Put(out, "fixed_data.data", item.data);
  }
  Put(out, "image.name", job.imageName);
  Put(out, "image.bytes", job.image);
  Put(out, "bootloader.name", job.bootloaderName);
  Put(out, "bootloader.bytes", job.bootloader);
  Put(out, "allow", AllowsText(job.allows));
  PutFlag(out, "locked", job.locked);
  // Presence is recorded even when there is no password, so adding or removing one changes the
  // identity.
  PutFlag(out, "password", job.password.has_value());
  if (job.password) {
    Put(out, "password.kdf", "pbkdf2-sha256");
    PutNumber(out, "password.rounds", job.password->rounds);
    Put(out, "password.salt", job.password->salt);
    Put(out, "password.hash", job.password->hash);
  }
  PutFlag(out, "ask_id", job.askId);
  return out;
}

// Gives 64 lower-case hexadecimal digits. Nothing is cached: each call lays out and hashes the
// whole job again, image included.
std::string JobId(const JobFile& job) {
  return HexOf(Sha256(CanonicalJobBytes(job)));
}

// An identity shorter than 8 characters comes back whole. Different jobs can share these digits,
// so comparisons need the full identity.
std::string ShortJobId(std::string_view jobId) {
  return std::string(jobId.substr(0, 8));
}

}  // namespace velmir::gang
