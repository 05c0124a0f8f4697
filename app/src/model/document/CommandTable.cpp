/*
 * Expands the same command list that defines the ids into one constant array of CommandInfo rows,
 * in list order, so the table needs no setup at run time and is scanned linearly.
 */
#include "model/document/CommandTable.h"

#include <algorithm>

namespace {

constexpr CommandInfo kCommands[] = {
#define QM_COMMAND(name, id, caption, keys, prompt, tip) {CommandId::name, caption, keys, prompt, tip},
#include "model/document/CommandList.inc"
#undef QM_COMMAND
};

}  // namespace

std::span<const CommandInfo> CommandTable() {
  return kCommands;
}

const CommandInfo* FindCommand(int id) {
  const auto* it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                [id](const CommandInfo& c) { return c.id == id; });
  return it == std::end(kCommands) ? nullptr : it;
}
