// The value entry and the settings dialogs, opened through the document's asks and driven by
// objectName as the user drives them.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "UiTestSupport.h"
#include "model/settings/SweepSettings.h"
#include "model/units/AmplitudeUnit.h"
#include "ui/app/QtDocumentUi.h"
#include "ui/dialogs/CChannelPowerDlg.h"
#include "ui/dialogs/NativeRBWDlg.h"
#include "ui/dialogs/TimeGateDlg.h"
#include "ui/dialogs/TitleDlg.h"
#include "ui/dialogs/ValueDlg.h"
#include "ui/dialogs/ZeroSpanDlg.h"
#include "ui/widgets/CDKVTray.h"
#include "ui/widgets/DialogLook.h"

namespace {

// Selecting all first makes the first key click overwrite the field's old text instead of
// appending to it.
void Type(QWidget& dialog, const char* id, const QString& text) {
  auto& field = Child<QLineEdit>(dialog, id);
  field.selectAll();
  QTest::keyClicks(&field, text);
}

// Picks an entry of a list as the user does, with the arrow keys.
void Pick(QWidget& dialog, const char* id, int index) {
  // Each arrow key moves the current index by one, as a user's key press does, until the index is
  // reached.
  auto& list = Child<QComboBox>(dialog, id);
  while (list.currentIndex() < index) QTest::keyClick(&list, Qt::Key_Down);
  while (list.currentIndex() > index) QTest::keyClick(&list, Qt::Key_Up);
}

// Text typed into a list's edit part.
void TypeIntoList(QWidget& dialog, const char* id, const QString& text) {
  // The list must be editable, since lineEdit() is used without a check. Selecting all makes the
  // typed text replace the old text.
  auto& list = Child<QComboBox>(dialog, id);
  list.lineEdit()->selectAll();
  QTest::keyClicks(list.lineEdit(), text);
}

// Every box of a test goes to a log instead of the screen.
class LoggedBoxes {
 public:
  // Points QM_MESSAGE_LOG at a file in a fresh temporary folder for the object's lifetime. The
  // tests read that file to see which boxes were raised, one line each and in order. The
  // destructor unsets the variable, and the folder goes with dir_.
  LoggedBoxes() {
    EXPECT_TRUE(dir_.isValid());
    qputenv("QM_MESSAGE_LOG", Path().toUtf8());
  }
  ~LoggedBoxes() { qunsetenv("QM_MESSAGE_LOG"); }
  QString Path() const { return dir_.filePath("boxes.log"); }
  QString Text() const {
    QFile file(Path());
    // With no log file, no box was written, and Text answers an empty string.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
  }

 private:
  QTemporaryDir dir_;
};

// WhenShown's callback drives the modal dialog while AskValue waits, so everything read from the
// dialog is copied into locals first. The dialog opens at 2.4e9, shown as "2.4" in GHz. The keypad
// enters 1.7, row 2 (MHz) is picked, and Return confirms, so the result is 1.7 × 1e6 = 1.7e6.
TEST(ValueDlg, KeypadEntryAndEnterMeanOk) {
  QtDocumentUi ui;
  QString shownText, shownUnit, caption, windowTitle;
  QColor background;
  QString focusAfterKeys;  // a name: the dialog and its widgets are gone once the ask returns
  WhenShown<ValueDlg>([&](ValueDlg& dialog) {
    windowTitle = dialog.windowTitle();
    caption = Child<CDKVTray>(dialog, "1015").Caption();
    shownText = Child<QLineEdit>(dialog, "1009").text();
    shownUnit = Child<QComboBox>(dialog, "1008").currentText();
    background = dialog.grab().toImage().pixelColor(2, 2);
    // The keypad buttons are clicked by objectName, and after them the entry field must read 1.7.
    for (const char* key : {"1001", "1012", "1005", "1014", "1014", "1012", "1007"}) Click(dialog, key);
    EXPECT_EQ(Child<QLineEdit>(dialog, "1009").text(), "1.7");
    Pick(dialog, "1008", 2);  // MHz
    QWidget& focus = FocusOf(dialog);
    focusAfterKeys = focus.objectName();
    // Return goes to whichever widget holds focus after the keys. The test expects that to be the
    // entry field, so Enter confirms from the field itself.
    QTest::keyClick(&focus, Qt::Key_Return);
  });
  const auto entered = ui.AskValue("Center Frequency", ValueKind::Frequency, 2.4e9);
  EXPECT_EQ(windowTitle, "Enter Value");
  EXPECT_EQ(caption, "Center Frequency");
  EXPECT_EQ(shownText, "2.4");
  EXPECT_EQ(shownUnit, "GHz");
  EXPECT_EQ(background, PanelBackground());
  EXPECT_EQ(focusAfterKeys, "1009");
  ASSERT_TRUE(entered.has_value());
  EXPECT_DOUBLE_EQ(entered->result, 1.7e6);
  EXPECT_EQ(entered->unit, 0);
}

// The dialog opens at 2.5 mV. The first keypad key shortens the shown text to 2.50000 instead of
// clearing it, and the next key appends to that, giving 2.500002.
TEST(ValueDlg, BackspaceFirstShortensAndTypedTextIsReplacedByTheFirstKey) {
  ValueDlg dialog("Reference Level", AmplitudeUnit::mV, 2.5);
  dialog.show();
  auto& edit = Child<QLineEdit>(dialog, "1009");
  EXPECT_EQ(Child<QComboBox>(dialog, "1008").currentText(), "mV");
  Click(dialog, "1014");
  EXPECT_EQ(edit.text(), "2.50000");
  Click(dialog, "1002");
  EXPECT_EQ(edit.text(), "2.500002");

  // A Plain value has no units, so its list is empty. Text typed with the keyboard does not
  // survive the keypad: after two key clicks the field reads -3, and accept returns -3.
  ValueDlg typed("Atten 10dB Steps, -1 for Auto", ValueKind::Plain, -1);
  typed.show();
  EXPECT_EQ(Child<QComboBox>(typed, "1008").count(), 0);
  Type(typed, "1009", "12");
  Click(typed, "1016");
  Click(typed, "1003");
  EXPECT_EQ(Child<QLineEdit>(typed, "1009").text(), "-3");
  typed.accept();
  EXPECT_EQ(typed.Entered()->result, -3);
}

// In each case the field gets 5 and the list's edit part gets typed text. Even a unit's own name
// counts as typed, not picked. OK or Enter then logs one refusal box and closes the dialog.
// AskValue answers nothing, while Result and Unit still hold the initial value and kind.
TEST(ValueDlg, UnitTypedIntoTheListIsRefusedAndKeepsTheInitialValue) {
  LoggedBoxes boxes;
  QtDocumentUi ui;
  struct Case {
    int kind;
    double initial;
    const char* typed;  // a unit's very name is typed text all the same, not a choice from the list
    bool enter;         // confirmed with Enter in the list instead of a click on OK
  };
  const Case cases[] = {
      {ValueKind::Frequency, 1e6, "Volts", false}, {AmplitudeUnit::dBm, -20, "Volts", false},
      {ValueKind::Frequency, 1e6, "MHz", false},   {ValueKind::Frequency, 1e6, "GHz", true},
      {AmplitudeUnit::dBm, -20, "dBm", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SCOPED_TRACE(c.enter);
    bool stillOpenAfterBox = false;
    double result = 0;
    int unit = -1;
    WhenShown<ValueDlg>([&](ValueDlg& dialog) {
      Type(dialog, "1009", "5");
      TypeIntoList(dialog, "1008", c.typed);
      if (c.enter) {
        // Enter pressed in the list's own line edit must refuse the same way a click on OK does.
        QTest::keyClick(Child<QComboBox>(dialog, "1008").lineEdit(), Qt::Key_Return);
      } else {
        Click(dialog, "1");
      }
      // These are read inside the callback, after the box, because the dialog is gone once the ask
      // returns.
      stillOpenAfterBox = dialog.isVisible();
      result = dialog.Result();
      unit = dialog.Unit();
    });
    EXPECT_FALSE(ui.AskValue("Reference Level", c.kind, c.initial).has_value()) << c.kind;
    EXPECT_FALSE(stillOpenAfterBox);
    EXPECT_EQ(result, c.initial);
    EXPECT_EQ(unit, c.kind);
  }
  // The log holds one refusal line per case, so the expected text is that line repeated
  // std::size(cases) times.
  QString expected;
  for (size_t i = 0; i < std::size(cases); ++i)
    expected += "QM40: Innapropriate Unit Selection, Value Didn't Change\n";
  EXPECT_EQ(boxes.Text(), expected);
}

// "1e999" is out of a double's range, so the entry is not finite and OK gives nothing. In the
// second ask a keypad key is pressed before Cancel, and the ask still answers nothing.
TEST(ValueDlg, NonFiniteEntryAndCancelChangeNothing) {
  QtDocumentUi ui;
  WhenShown<ValueDlg>([](ValueDlg& dialog) {
    Type(dialog, "1009", "1e999");
    Click(dialog, "1");
  });
  EXPECT_FALSE(ui.AskValue("Step Frequency", ValueKind::Frequency, 1e7).has_value());
  WhenShown<ValueDlg>([](ValueDlg& dialog) {
    Click(dialog, "1001");
    Click(dialog, "2");
  });
  EXPECT_FALSE(ui.AskValue("Span Frequency", ValueKind::Frequency, 1e7).has_value());
}

// Each refused OK logs one box and leaves the dialog open with its fields, so later Type calls
// edit the same dialog. The refusals are a gate length of 3500 (above 3000), a delay of -2500
// (below -2000) and the non-number "inf". The values that follow are in range and are accepted.
TEST(SettingsDialogs, TimeGateRefusesOutOfRangeAndKeepsTheDialogOpen) {
  LoggedBoxes boxes;
  QtDocumentUi ui;
  std::vector<bool> openAfterRefusal;
  QString title;
  WhenShown<TimeGateDlg>([&](TimeGateDlg& dialog) {
    title = dialog.windowTitle();
    EXPECT_EQ(Child<QLineEdit>(dialog, "1009").text(), "1");
    EXPECT_EQ(Child<QComboBox>(dialog, "1008").currentText(), "Falling Edge");
    Type(dialog, "1009", "3500");
    Click(dialog, "1");
    openAfterRefusal.push_back(dialog.isVisible());
    Type(dialog, "1009", "2");
    Type(dialog, "1011", "-2500");
    Click(dialog, "1");
    openAfterRefusal.push_back(dialog.isVisible());
    // After the delay is refused, focus goes to the delay field, the one that failed.
    EXPECT_EQ(&FocusOf(dialog), &Child<QLineEdit>(dialog, "1011"));
    Type(dialog, "1010", "inf");
    Click(dialog, "1");
    openAfterRefusal.push_back(dialog.isVisible());
    Type(dialog, "1010", "30");
    Type(dialog, "1011", "-2000");
    // Typing "Both" after picking row 0 overrides the pick. The edge comes back as 1, the value
    // shown as Falling Edge when the dialog opened.
    Pick(dialog, "1008", 0);
    TypeIntoList(dialog, "1008", "Both");
    Click(dialog, "1");
  });
  const auto gate = ui.AskTimeGate({1, 20, 0.001, 1});
  EXPECT_EQ(title, "Time-Gate Analysis");
  EXPECT_EQ(openAfterRefusal, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(boxes.Text(),
            "QM40: Please enter a number between 0 and 3000.\n"
            "QM40: Please enter a number between -2000 and 2000.\n"
            "QM40: Please enter a number.\n");
  ASSERT_TRUE(gate.has_value());
  EXPECT_EQ(gate->gateLength, 2);
  EXPECT_EQ(gate->captureLength, 30);
  EXPECT_EQ(gate->gateDelay, -2000);
  EXPECT_EQ(gate->edge, 1);  // typed text counts as falling
}

// The unit label 1054 follows the list 1010: it shows Hz at opening, dBm for row 0 and Hz again
// for row 1. The maximum trigger time must lie from 1 to 256, so 0.5 and 300 are refused and 256
// is accepted.
TEST(SettingsDialogs, ZeroSpanRangesUnitsAndListsWithoutSelection) {
  LoggedBoxes boxes;
  QtDocumentUi ui;
  QStringList units;
  std::vector<bool> openAfterRefusal;
  WhenShown<ZeroSpanDlg>([&](ZeroSpanDlg& dialog) {
    auto& unit = Child<QLabel>(dialog, "1054");
    units << unit.text();
    Pick(dialog, "1010", 0);
    units << unit.text();
    Pick(dialog, "1010", 1);
    units << unit.text();
    for (const char* time : {"0.5", "300"}) {
      Type(dialog, "1009", time);
      Click(dialog, "1");
      openAfterRefusal.push_back(dialog.isVisible());
    }
    Type(dialog, "1009", "256");
    Type(dialog, "1012", "-2500.5");
    // Text typed into the trigger list is not a pick, so the trigger type comes back as the
    // opening 2.
    TypeIntoList(dialog, "1008", "Line");
    Pick(dialog, "1011", 1);
    Click(dialog, "1");
  });
  const auto zeroSpan = ui.AskZeroSpan({2, 1, 1000, 128, 0});
  EXPECT_EQ(units, (QStringList{"Hz", "dBm", "Hz"}));
  EXPECT_EQ(openAfterRefusal, (std::vector<bool>{true, true}));
  EXPECT_EQ(boxes.Text(),
            "QM40: Please enter a number between 1 and 256.\n"
            "QM40: Please enter a number between 1 and 256.\n");
  ASSERT_TRUE(zeroSpan.has_value());
  EXPECT_EQ(zeroSpan->triggerType, 2);  // typed text keeps the opening trigger
  EXPECT_EQ(zeroSpan->yAxis, 1);
  EXPECT_EQ(zeroSpan->triggerHeight, -2500.5);
  EXPECT_EQ(zeroSpan->maxTriggerTime, 256);
  EXPECT_EQ(zeroSpan->edge, 1);
}

// Choosing a type refills the row list: native has 26 rows, EMC 3 and non-native 13. The selected
// row is not the one last picked. After row 10 is picked in the native list, choosing non-native
// shows row 2, as native did after EMC.
TEST(SettingsDialogs, BandwidthListsFollowTheTypeFromTheOpeningRow) {
  QtDocumentUi ui;
  std::vector<int> counts, rows;
  WhenShown<NativeRBWDlg>([&](NativeRBWDlg& dialog) {
    auto& list = Child<QComboBox>(dialog, "1057");
    const auto note = [&] {
      counts.push_back(list.count());
      rows.push_back(list.currentIndex());
    };
    note();
    Pick(dialog, "1056", 2);  // EMC
    note();
    Pick(dialog, "1056", 0);
    note();
    Pick(dialog, "1057", 10);
    Pick(dialog, "1056", 1);  // non-native: the opening row again, not row 10
    note();
    Click(dialog, "1");
  });
  const auto chosen = ui.AskBandwidth({qmNativeRbw, 30});
  EXPECT_EQ(counts, (std::vector<int>{26, 3, 26, 13}));
  EXPECT_EQ(rows, (std::vector<int>{25, 2, 2, 2}));
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->type, qmNonNativeRbw);
  EXPECT_EQ(chosen->row, 2);

  // A type without a table leaves both lists without a selection: OK then answers as Cancel.
  WhenShown<NativeRBWDlg>([](NativeRBWDlg& dialog) {
    // Type 5 has no table, so the row list stays empty and OK answers as Cancel.
    EXPECT_EQ(Child<QComboBox>(dialog, "1057").count(), 0);
    Click(dialog, "1");
  });
  EXPECT_FALSE(ui.AskBandwidth({5, 3}).has_value());
}

// The first ask is confirmed at once and gives width and spacing of 0. In the second ask, button
// 1001 opens an entry dialog that takes 25 in kHz, giving 25000. Button 1002 opens another entry
// dialog, which is cancelled, so spacing stays 0.
TEST(SettingsDialogs, ChannelPowerStartsAtZeroAndAsksEachValue) {
  QtDocumentUi ui;
  WhenShown<CChannelPowerDlg>([](CChannelPowerDlg& dialog) { Click(dialog, "1"); });
  const auto zero = ui.AskChannelPower();
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->width, 0);
  EXPECT_EQ(zero->spacing, 0);

  QString widthCaption;
  QColor background;
  WhenShown<CChannelPowerDlg>([&](CChannelPowerDlg& dialog) {
    background = dialog.grab().toImage().pixelColor(2, 2);
    // This handler is registered before the click that opens the entry dialog, because that modal
    // dialog runs inside the click.
    WhenShown<ValueDlg>([&](ValueDlg& entry) {
      widthCaption = Child<CDKVTray>(entry, "1015").Caption();
      Type(entry, "1009", "25");
      Pick(entry, "1008", 1);  // kHz
      Click(entry, "1");
    });
    Click(dialog, "1001");
    WhenShown<ValueDlg>([](ValueDlg& entry) { Click(entry, "2"); });
    Click(dialog, "1002");
    Click(dialog, "1");
  });
  const auto chosen = ui.AskChannelPower();
  EXPECT_EQ(widthCaption, "Width(Hz)");
  EXPECT_EQ(background, PanelBackground());
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->width, 25000);
  EXPECT_EQ(chosen->spacing, 0);
}

// Cancel on each settings dialog, even after an edit, makes its ask answer nothing.
TEST(SettingsDialogs, CancelGivesNothingBack) {
  QtDocumentUi ui;
  WhenShown<TimeGateDlg>([](TimeGateDlg& dialog) {
    Type(dialog, "1009", "5");
    Click(dialog, "2");
  });
  EXPECT_FALSE(ui.AskTimeGate({1, 20, 0, 0}).has_value());
  WhenShown<ZeroSpanDlg>([](ZeroSpanDlg& dialog) {
    Pick(dialog, "1008", 0);
    Click(dialog, "2");
  });
  EXPECT_FALSE(ui.AskZeroSpan({1, 0, -30, 128, 0}).has_value());
  WhenShown<NativeRBWDlg>([](NativeRBWDlg& dialog) { Click(dialog, "2"); });
  EXPECT_FALSE(ui.AskBandwidth({0, 3}).has_value());
  WhenShown<CChannelPowerDlg>([](CChannelPowerDlg& dialog) { Click(dialog, "2"); });
  EXPECT_FALSE(ui.AskChannelPower().has_value());
  WhenShown<TitleDlg>([](TitleDlg& dialog) { Click(dialog, "2"); });
  EXPECT_FALSE(ui.AskTitle().has_value());
}

// The title field opens with the prompt "Enter Title" selected. The first typed key replaces it,
// and Return from the focused field makes AskTitle answer the typed text.
TEST(SettingsDialogs, TitleReplacesItsSelectedPrompt) {
  QtDocumentUi ui;
  QString first;
  WhenShown<TitleDlg>([&](TitleDlg& dialog) {
    first = Child<QLineEdit>(dialog, "1009").text();
    QWidget& focus = FocusOf(dialog);
    QTest::keyClicks(&focus, "Bench 7");
    QTest::keyClick(&focus, Qt::Key_Return);
  });
  EXPECT_EQ(ui.AskTitle(), "Bench 7");
  EXPECT_EQ(first, "Enter Title");
}

}  // namespace
