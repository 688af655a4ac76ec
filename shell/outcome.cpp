/*
 * Maps each kind of operation, and each way one can end, to a fixed word, returned as a string
 * literal that the caller must not free.
 */
#include "shell/outcome.h"

namespace velmir::shell {

const char* OperationName(Operation operation) {
  switch (operation) {
    case Operation::kSearch:
      return "search";
    case Operation::kDownload:
      return "download";
    case Operation::kProgram:
      return "program";
    case Operation::kReadChip:
      return "read";
    case Operation::kMonitoring:
      return "monitor";
    case Operation::kUpgrade:
      return "upgrade";
    case Operation::kVerify:
      return "verify";
  }
  // Only a value outside the enum gets here; with no default in the switch, a compiler can warn
  // when a new enumerator lacks its case.
  return "operation";
}

const char* OutcomeKindName(OutcomeKind kind) {
  switch (kind) {
    case OutcomeKind::kOk:
      return "ok";
    case OutcomeKind::kUnitStatus:
      return "unit status";
    case OutcomeKind::kTimedOut:
      return "timed out";
    case OutcomeKind::kWriteRefused:
      return "write refused";
    case OutcomeKind::kLost:
      return "lost";
    case OutcomeKind::kDecodeError:
      return "decode error";
  }
  return "unknown";
}

}  // namespace velmir::shell
