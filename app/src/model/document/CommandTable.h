#pragma once
// What each command shows: its menu caption, its keys, and the status-bar prompt and tooltip of its
// string. Plain text, so that the document's update handlers and the tests read it without Qt.

#include <span>
#include <string_view>

#include "model/document/CommandIds.h"

struct CommandInfo {
  int id = 0;
  std::string_view caption;  // the menu text, '&' before the access key; empty: none given
  std::string_view keys;     // portable key sequences, several separated by "; " ("Ctrl+Z; Alt+Backspace")
  std::string_view prompt;   // the status-bar prompt
  std::string_view tip;      // the tooltip
};

// Every command of CommandIds.h, each once.
std::span<const CommandInfo> CommandTable();
// The entry of `id`, or nullptr for an id the program does not know.
const CommandInfo* FindCommand(int id);
