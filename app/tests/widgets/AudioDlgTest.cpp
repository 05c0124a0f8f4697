// The "Audio Player" dialog driven by objectName against a recording device whose fetches wait for
// the blocks the test hands out, and an output that keeps what it was given.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "AudioTestSupport.h"
#include "UiTestSupport.h"
#include "ui/dialogs/AudioDlg.h"

namespace {

QStringList Items(QComboBox& combo) {
  QStringList items;
  for (int i = 0; i < combo.count(); ++i) items << combo.itemText(i);
  return items;
}

class AudioDlgTest : public ::testing::Test {
 protected:
  void Open(double centre) {
    dialog = std::make_unique<AudioDlg>(device, 0, settings, centre, output);
    dialog->show();
    ASSERT_TRUE(device.WaitForFetches(1));
  }
  void OneBlock() {
    const int begun = device.FetchesBegun();
    device.Deliver(1);
    ASSERT_TRUE(device.WaitForFetches(begun + 1));
  }
  std::string LastDemod() {
    std::string last;
    for (const auto& c : device.Calls())
      if (c.rfind("ConfigureDemod", 0) == 0) last = c;
    return last;
  }

  AudioDevice device;
  CapturingAudioOutput output;
  AudioSettings settings;
  std::unique_ptr<AudioDlg> dialog;
};

TEST_F(AudioDlgTest, OpensWithTheDesignedControlsTextsAndALimitedMode) {
  settings.mode = 9;
  Open(100.5e6);
  EXPECT_EQ(dialog->windowTitle(), "Audio Player");
  EXPECT_EQ(settings.mode, qmDemodCW);
  EXPECT_EQ(Child<QComboBox>(*dialog, "1070").currentText(), "CW");
  EXPECT_EQ(Items(Child<QComboBox>(*dialog, "1070")), (QStringList{"AM", "FM", "USB", "LSB", "CW"}));
  EXPECT_EQ(Items(Child<QComboBox>(*dialog, "1071")), (QStringList{"60", "120", "160", "200"}));
  EXPECT_EQ(Items(Child<QComboBox>(*dialog, "1073")), (QStringList{"3", "8", "12"}));
  EXPECT_EQ(Items(Child<QComboBox>(*dialog, "1074")), (QStringList{"20", "100"}));
  EXPECT_EQ(Child<QLineEdit>(*dialog, "1069").text(), "100500.000000");
  EXPECT_EQ(Child<QComboBox>(*dialog, "1071").currentText(), "120.000000");
  EXPECT_EQ(Child<QComboBox>(*dialog, "1073").currentText(), "8.000000");
  EXPECT_EQ(Child<QComboBox>(*dialog, "1074").currentText(), "20.000000");
  EXPECT_EQ(Child<QLineEdit>(*dialog, "1075").text(), "75.00");
  for (const char* id : {"1", "2", "1065", "1066", "1067", "1068"}) Child<QPushButton>(*dialog, id);
  EXPECT_EQ(output.opens, 1);
  EXPECT_EQ(LastDemod(), "ConfigureDemod(0,4,100500000,120000,8000,20,75)");
  dialog->reject();
  EXPECT_EQ(output.closes, 1);
}

// Typed values wait for "Update"; a choice from a list applies the fields at once, as does a mode.
TEST_F(AudioDlgTest, ListChoicesReconfigureAtOnceAndTypedValuesOnUpdate) {
  Open(100e6);
  Child<QLineEdit>(*dialog, "1075").setText("50");
  OneBlock();
  EXPECT_EQ(device.Count("ConfigureDemod"), 1);

  auto& ifList = Child<QComboBox>(*dialog, "1071");
  ifList.setCurrentIndex(3);
  emit ifList.activated(3);
  OneBlock();
  EXPECT_EQ(LastDemod(), "ConfigureDemod(0,1,100000000,200000,8000,20,50)");
  EXPECT_DOUBLE_EQ(settings.ifBandwidth, 200000);
  EXPECT_DOUBLE_EQ(settings.deemphasis, 50);

  auto& mode = Child<QComboBox>(*dialog, "1070");
  mode.setCurrentIndex(2);
  emit mode.activated(2);
  OneBlock();
  EXPECT_EQ(LastDemod(), "ConfigureDemod(0,2,100000000,200000,8000,20,50)");
  EXPECT_EQ(settings.mode, qmDemodUSB);

  Child<QLineEdit>(*dialog, "1069").setText("120000");
  QTest::mouseClick(&Child<QPushButton>(*dialog, "1"), Qt::LeftButton);
  OneBlock();
  EXPECT_EQ(LastDemod(), "ConfigureDemod(0,2,120000000,200000,8000,20,50)");
  EXPECT_EQ(device.Count("Initiate"), 2);  // 20 MHz away: tuned anew
  EXPECT_TRUE(dialog->isVisible());
  dialog->reject();
}

// A click on "+ 1 kHz" moves the centre one step, and the field follows.
TEST_F(AudioDlgTest, TuningClickMovesTheCentreAndTheFieldFollows) {
  Open(100e6);
  QTest::mouseClick(&Child<QPushButton>(*dialog, "1066"), Qt::LeftButton);
  OneBlock();
  EXPECT_EQ(LastDemod(), "ConfigureDemod(0,1,100001000,120000,8000,20,75)");
  EXPECT_TRUE(QTest::qWaitFor([&] { return Child<QLineEdit>(*dialog, "1069").text() == "100001.000000"; }));
  dialog->reject();
}

// Cancel while the fetch waits for a block that never comes: the abort ends it and the dialog closes.
TEST_F(AudioDlgTest, CancelDuringAWaitingFetchClosesWithAnAbort) {
  Open(100e6);
  QTest::mouseClick(&Child<QPushButton>(*dialog, "2"), Qt::LeftButton);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_GE(device.Count("Abort"), 1);
  EXPECT_EQ(output.closes, 1);
  EXPECT_TRUE(output.Blocks().empty());
}

// No sound output: the program ends with the designed message.
TEST_F(AudioDlgTest, WithoutASoundOutputTheProgramEnds) {
  output.openResult = false;
  EXPECT_EXIT(
      {
        AudioDlg failing(device, 0, settings, 100e6, output);
        failing.show();
      },
      ::testing::ExitedWithCode(1), "Fatal Error: Error opening sound card");
  EXPECT_EQ(device.Count("FetchAudio"), 0);
}

}  // namespace
