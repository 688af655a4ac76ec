// How an operation on one unit ended, as data. The cores publish one Outcome per ended
// operation (Shell::OperationEnded); what the operator is shown of it (the red gauge, the
// box, the pane line) is derived from it in one place per program, and velmir-cli counts
// outcomes to decide its exit status.
#pragma once

#include <cstdint>

namespace velmir::shell {

// What was being done on the unit.
enum class Operation : std::uint8_t {
  kSearch,      // the identify exchange of a device search
  kDownload,    // the job sent to the unit for off-line production
  kProgram,     // PC-driven programming of one chip
  kReadChip,    // the chip read back into the image buffer
  kMonitoring,  // off-line production watched from here
  kUpgrade,     // the wizard's firmware transfer
  kVerify,      // the wizard's firmware check
};

enum class OutcomeKind : std::uint8_t {
  kOk,
  kUnitStatus,    // the unit answered with a failure status (code)
  kTimedOut,      // no reply within the operation's time
  kWriteRefused,  // the port refused a request: the unit will never answer it
  kLost,          // the unit's port went away
  kDecodeError,   // a reply that does not decode (code: the decoder's result)
};

struct Outcome {
  int channel = 1;  // 1..8; the wizard's one port is 1
  Operation operation = Operation::kSearch;
  OutcomeKind kind = OutcomeKind::kOk;
  std::uint8_t code = 0;  // the status or decode result; 0 for the other kinds

  bool Succeeded() const { return kind == OutcomeKind::kOk; }
  bool operator==(const Outcome&) const = default;
};

// "download", "program", "read", "monitor", "search", "upgrade", "verify": the words the
// command line uses for the operation.
const char* OperationName(Operation operation);
// "ok", "unit status", "timed out", "write refused", "lost", "decode error".
const char* OutcomeKindName(OutcomeKind kind);

}  // namespace velmir::shell
