/*
 * Reads every command's key text the way Qt reads portable shortcuts. It checks that each key
 * parses to one known key and is claimed by only one command, then spot-checks the alternate
 * editing and pane keys.
 */
#include <gtest/gtest.h>

#include <QKeySequence>
#include <QMap>
#include <QString>

#include "model/document/CommandTable.h"

namespace {

// A key Qt cannot read would never fire, and a key given to two commands fires neither of them.
TEST(CommandKeys, EveryKeyReadsAndBelongsToOneCommand) {
  QMap<QKeySequence, int> owner;
  for (const CommandInfo& c : CommandTable()) {
    if (c.keys.empty()) continue;
    // The table's keys are a sized string with no terminator, so the length is passed explicitly.
    const QString text = QString::fromUtf8(c.keys.data(), static_cast<qsizetype>(c.keys.size()));
    // One text may hold several shortcuts separated by "; ". An empty list means none of the text
    // could be read.
    const QList<QKeySequence> keys = QKeySequence::listFromString(text, QKeySequence::PortableText);
    ASSERT_FALSE(keys.isEmpty()) << c.id;
    for (const QKeySequence& key : keys) {
      SCOPED_TRACE(text.toStdString());
      // Only single-chord shortcuts are allowed, so key[0] is the whole key.
      ASSERT_EQ(key.count(), 1);
      EXPECT_NE(key[0].key(), Qt::Key_unknown);
      EXPECT_FALSE(owner.contains(key)) << c.id << " and " << owner.value(key);
      // The map remembers the first command that claimed each key, so the check above can name
      // both owners of a clash.
      owner.insert(key, c.id);
    }
  }
  EXPECT_EQ(owner.value(QKeySequence(Qt::SHIFT | Qt::Key_Delete)), CommandId::EditCut);
  EXPECT_EQ(owner.value(QKeySequence(Qt::CTRL | Qt::Key_Insert)), CommandId::EditCopy);
  EXPECT_EQ(owner.value(QKeySequence(Qt::SHIFT | Qt::Key_Insert)), CommandId::EditPaste);
  EXPECT_EQ(owner.value(QKeySequence(Qt::ALT | Qt::Key_Backspace)), CommandId::EditUndo);
  EXPECT_EQ(owner.value(QKeySequence(Qt::SHIFT | Qt::Key_F6)), CommandId::PrevPane);
}

}  // namespace
