/*
 * Checks the static command table and the menu layout against each other: ids are unique and
 * FindCommand returns the table's own entry for each one, the eight preset load and save commands
 * share captions but only the loads carry keys, the recording and playback buttons carry a prompt
 * and a tooltip, and every menu item has a well-formed path and, unless it is a separator, names a
 * captioned command placed once.
 */
#include <gtest/gtest.h>

#include <set>

#include "model/document/CommandTable.h"
#include "model/document/MenuLayout.h"

namespace {

TEST(CommandTable, EachIdOnceAndFoundByItsId) {
  std::set<int> ids;
  for (const CommandInfo& c : CommandTable()) {
    EXPECT_TRUE(ids.insert(c.id).second) << "id " << c.id << " twice";
    // Comparing addresses rather than contents requires FindCommand to point into the table
    // itself, not at a copy or at an equal entry.
    EXPECT_EQ(FindCommand(c.id), &c);
  }
  EXPECT_EQ(FindCommand(0), nullptr);
  EXPECT_EQ(FindCommand(12345), nullptr);
}

TEST(CommandTable, PresetLoadsAreCtrlDigitsAndSavesHaveNoKeys) {
  for (int i = 0; i < 8; ++i) {
    const std::string caption = "Preset " + std::to_string(i + 1);
    const CommandInfo* load = FindCommand(kPresetLoadCommands[i]);
    const CommandInfo* save = FindCommand(kPresetSaveCommands[i]);
    ASSERT_NE(load, nullptr);
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(load->caption, caption);
    // Index i maps to the digit i+1, so kPresetLoadCommands[0] must be bound to Ctrl+1 and
    // kPresetLoadCommands[7] to Ctrl+8.
    EXPECT_EQ(load->keys, "Ctrl+" + std::to_string(i + 1));
    EXPECT_EQ(save->caption, caption);
    EXPECT_TRUE(save->keys.empty());
  }
}

TEST(CommandTable, SessionButtonsCarryPromptAndTooltip) {
  const CommandInfo* record = FindCommand(CommandId::Record);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->prompt, "Begin recording a session up to 1GB of data");
  EXPECT_EQ(record->tip, "Record");
  for (int id : {CommandId::Record, CommandId::StopRecording, CommandId::PlaybackPlay,
                 CommandId::StopPlayback, CommandId::PlaybackPause, CommandId::PlaybackRewind,
                 CommandId::PlaybackPrev, CommandId::PlaybackNext, CommandId::PlaybackDelay}) {
    const CommandInfo* c = FindCommand(id);
    ASSERT_NE(c, nullptr) << id;
    EXPECT_FALSE(c->prompt.empty()) << id;
    EXPECT_FALSE(c->tip.empty()) << id;
  }
}

// An id the table does not know would be an entry without a caption, and an id placed twice one
// action shown in two places.
TEST(MenuLayout, PlacesKnownCommandsWithCaptionsEachOnce) {
  std::set<int> placed;
  for (const MenuItem& item : MenuLayout()) {
    SCOPED_TRACE(std::string(item.menu) + " " + std::to_string(item.id));
    ASSERT_FALSE(item.menu.empty());
    // A leading, trailing or doubled slash would give an empty level in the menu path.
    EXPECT_NE(item.menu.front(), '/');
    EXPECT_NE(item.menu.back(), '/');
    EXPECT_EQ(item.menu.find("//"), std::string_view::npos);
    // Separators carry no command, so they skip the lookup and may appear any number of times.
    if (item.id == kMenuSeparator) continue;
    const CommandInfo* command = FindCommand(item.id);
    ASSERT_NE(command, nullptr);
    EXPECT_FALSE(command->caption.empty());
    EXPECT_TRUE(placed.insert(item.id).second);
  }
}

}  // namespace
