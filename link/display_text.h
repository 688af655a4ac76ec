// Texts from outside (device and port names, USB identities, paths) made safe to show in a
// pane, a terminal or a log: nothing in them may move a cursor, change colours or hide as an
// invisible character.
#pragma once

#include <string>
#include <string_view>

namespace velmir::link {

// text with every byte that is not printable ASCII or part of a well-formed, printable UTF-8
// character (control characters, C1 controls, escapes, stray bytes) written as \xNN, and
// backslashes doubled.
std::string EscapeForDisplay(std::string_view text);
// True when text needs no escaping.
bool IsDisplaySafe(std::string_view text);

}  // namespace velmir::link
