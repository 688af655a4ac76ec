// What every request of an operation must carry, computed by the test from the files and the
// options it gave the program, with a chip table of its own; and the check of a decoded
// request stream against it, field by field. Nothing here reads the product's structures.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/wire_decoder.h"

namespace velmir::test::wire {

// One chip as the catalogue fixes it.
struct ChipRow {
  std::uint8_t series;  // ChipSeries: 0 (MT57xxx) or 8 (MT58xxx)
  std::uint8_t code;
  std::uint16_t memKb;
  std::uint16_t appSizeLimit;
  std::uint8_t deviceAddress;
  std::uint16_t w14;
  std::uint16_t w52;
  std::uint8_t b18;
  const char* bootFile;   // in the start folder
  bool reversed = false;  // the file holds the loader's bytes in reverse order (MT5715)
};

// The row of a listed MT57xxx name, or the MT58xxx row for any name in that series. An MT57xxx
// name the table does not list takes code 0, 8 KB, ParamW14 128 and the MT5715 loader, and
// keeps AppSizeLimit, DeviceAddress and ParamW52 of the chip chosen before (`before`; the
// chip dialog starts on MT5715xx).
std::optional<ChipRow> RowFor(bool mt58Series, const std::string& name,
                              const std::string& before = "MT5715xx");

// The main form's options as the operator sets them (the form's own defaults here).
struct FormChoice {
  int voltageIndex = 1;  // 3.3V, 5.0V, 1.8V
  int clockIndex = 2;    // 100, 200, 400, 600, 800 kHz, 1 MHz
  int powerOnMs = 100;
  int powerDownMs = 500;
  bool shutVdd = true;
  bool notBlankError = false;
  bool autoDetect = false;
  int chipInMs = 500;
  int takeOffMs = 500;
  bool clockOut = true;
  bool hvp = false;
  bool quantityOn = false;
  std::uint32_t quantity = 1000;
  std::optional<std::uint32_t> deviceAddress;  // typed; nullopt: the chip's
  bool snOn = false;
  std::uint32_t snStart = 0;
  std::uint32_t snIncrement = 1;
  std::uint32_t snAddress = 0xFFF0;
  bool snAscii = false;
  bool snDecimal = false;
  std::vector<std::pair<std::uint32_t, std::string>> fixedData;  // after the image load
};

struct Expected {
  std::string chipName;
  std::uint8_t attr[3];
  std::uint16_t memKb;   // application blocks: 0, 4, ... below it; the bootloader block at it
  std::uint16_t chipKb;  // what Read Chip reads
  Bytes app;             // the image as sent, memKb KB
  Bytes bootBlock;       // 4096 bytes
  std::map<std::string, std::uint32_t> settings;  // "Set.<name>" of every number field
};

// image: the file's bytes from address 0 (a plain binary); boot: the bootloader file.
Expected ExpectJob(const ChipRow& chip, const std::string& name, const Bytes& image,
                   const Bytes& boot, const FormChoice& form);

enum class Operation { kDownload, kProgram, kReadChip, kMonitoring };

struct Step {
  Operation operation;
  const Expected* job;
};

// Every request of one channel but its identify requests, for the operations in turn and
// nothing else: kinds in order, every header field, every settings field, the random bytes'
// range, both text fields whole, the check pairs, the blocks and the control packets.
// Failures name the request and the field.
void ExpectOperations(const std::vector<Request>& requests, const std::vector<Step>& steps);

// The firmware upgrade (six blocks, then the verify) or the verify alone, as the wizard sends
// them: the blocks carry, unscrambled, an image whose sum and CRC are the unit's pair.
void ExpectFirmware(const std::vector<Request>& requests, bool upgrade);

// The line as a unit must see it: every frame, identify requests included, followed by its
// five FF bytes; nothing but frames and trailers. Failures name the request.
void ExpectSoundLine(const std::vector<Request>& requests);

// A unit was identified (C0 A3 A5 35 C0 and its trailer) before it was sent anything else.
void ExpectIdentifiedFirst(const std::vector<Request>& requests);

// The two units of the end-to-end runs, as their captures in dir hold them: each identified
// first; unit 1 read a Download, a Program, monitoring and then a Read Chip of readJob;
// unit 2 the first three of these.
void ExpectTwoUnitRun(const std::filesystem::path& dir, const Expected& job,
                      const Expected& readJob);

// Requests that are not identify requests.
std::vector<Request> WithoutIdentify(const std::vector<Request>& requests);

}  // namespace velmir::test::wire
