/*
 * Builds the pane's lines, stamping all but the empty ones with the shell's time, and passes every
 * one through Append, which stores it and then notifies the shell.
 */
#include "gang/pane.h"

#include <utility>

namespace velmir::gang {

std::string InfoLineText(std::string_view dateTime, std::string_view text) {
  std::string line;
  line.reserve(3 + dateTime.size() + text.size());
  line.append("> ").append(dateTime).append(" ").append(text);
  return line;
}

std::string DeviceLineText(std::string_view dateTime, int device, std::string_view text) {
  std::string line;
  line.reserve(16 + dateTime.size() + text.size());
  line.append("> ").append(dateTime).append(" Device ").append(std::to_string(device));
  line.append(" : ").append(text);
  return line;
}

void Pane::AddInfoLine(std::string_view text) {
  Append(InfoLineText(shell_.DateTimeNow().Joined(), text));
}

void Pane::AddDeviceLine(int device, std::string_view text) {
  Append(DeviceLineText(shell_.DateTimeNow().Joined(), device, text));
}

void Pane::AddEmptyLine() {
  Append({});
}

void Pane::Clear() {
  lines_.clear();
  shell_.PaneCleared();
}

void Pane::Append(std::string line) {
  // The line is moved in first, so the shell is handed the stored string; a reference kept past a
  // later append could dangle when the vector reallocates.
  lines_.push_back(std::move(line));
  shell_.PaneLineAdded(lines_.back());
}

}  // namespace velmir::gang
