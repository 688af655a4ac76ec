/*
 * Keeps one open flag that Open() and Close() switch and Write() checks; deliveries ignore it and
 * run the bound handler before they return.
 */
#include "tests/support/memory_port.h"

namespace velmir::test {

void MemoryPort::Open() {
  if (open_) throw link::CommsError(link::Error::kAlreadyOpened);
  if (!openThrows.empty()) throw link::CommsError(link::Error::kCannotOpen, openThrows);
  // Both throws come first, so openCount includes an Open() that left the port closed but not one
  // that threw.
  ++openCount;
  open_ = openable;
}

void MemoryPort::Close() {
  if (!open_) return;
  ++closeCount;
  open_ = false;
}

bool MemoryPort::Write(std::span<const std::uint8_t> bytes) {
  if (!open_ || bytes.empty() || bytes.size() > link::kMaxWrite) return false;
  writes.emplace_back(bytes.begin(), bytes.end());
  return true;
}

void MemoryPort::Deliver(std::span<const std::uint8_t> chunk) {
  if (OnReceiveData) OnReceiveData(chunk);
}

void MemoryPort::DeliverError(std::uint32_t mask) {
  if (OnReceiveError) OnReceiveError(mask);
}

void MemoryPort::DeliverHangup() {
  if (OnRequestHangup) OnRequestHangup();
}

}  // namespace velmir::test
