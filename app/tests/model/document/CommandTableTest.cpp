#include <gtest/gtest.h>

#include <set>

#include "model/document/CommandTable.h"

namespace {

TEST(CommandTable, EachIdOnceAndFoundByItsId) {
  std::set<int> ids;
  for (const CommandInfo& c : CommandTable()) {
    EXPECT_TRUE(ids.insert(c.id).second) << "id " << c.id << " twice";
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

}  // namespace
