#pragma once
// Every command id of the program, named once in CommandList.inc. The menu layout, the session
// toolbar and each owner's table of handlers name their commands by these ids, and the command table
// (CommandTable.h) gives each its caption, keys and prompt.

struct CommandId {
  enum : int {
#define QM_COMMAND(name, id, caption, keys, prompt, tip) name = id,
#include "model/document/CommandList.inc"
#undef QM_COMMAND
  };
};

// Load preset 1 to 8 (Ctrl+1 to Ctrl+8), and save into them.
inline constexpr int kPresetLoadCommands[8] = {
    CommandId::PresetLoad1, CommandId::PresetLoad2, CommandId::PresetLoad3, CommandId::PresetLoad4,
    CommandId::PresetLoad5, CommandId::PresetLoad6, CommandId::PresetLoad7, CommandId::PresetLoad8};
inline constexpr int kPresetSaveCommands[8] = {
    CommandId::PresetSave1, CommandId::PresetSave2, CommandId::PresetSave3, CommandId::PresetSave4,
    CommandId::PresetSave5, CommandId::PresetSave6, CommandId::PresetSave7, CommandId::PresetSave8};
