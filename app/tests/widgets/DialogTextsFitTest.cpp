// Every dialog's texts shown whole at the dialogs' font: each label within its box (a wrapped one
// within its height), each button's caption on its face, and each list entry within its drop-down
// list and the list's edit part. And the captions of coloured buttons stay readable on their colour.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <functional>
#include <memory>

#include "AudioTestSupport.h"
#include "model/units/AmplitudeUnit.h"
#include "model/units/ValueEntry.h"
#include "ui/dialogs/AudioDlg.h"
#include "ui/dialogs/CAboutDlg.h"
#include "ui/dialogs/CChannelPowerDlg.h"
#include "ui/dialogs/CColorPalette.h"
#include "ui/dialogs/NativeRBWDlg.h"
#include "ui/dialogs/TimeGateDlg.h"
#include "ui/dialogs/TitleDlg.h"
#include "ui/dialogs/ValueDlg.h"
#include "ui/dialogs/WaitDlg.h"
#include "ui/dialogs/ZeroSpanDlg.h"
#include "ui/widgets/CDKVButton.h"

namespace {

// Finds every label, push button, CDKVButton and combo box among the dialog's children and checks
// each text against the width its font needs. Polishing applies the style and font first, and
// adjustSize, done only when the dialog has a layout, gives the widgets the sizes they would be
// shown at.
void ExpectTextsFit(QDialog& dialog) {
  dialog.ensurePolished();
  if (dialog.layout()) dialog.adjustSize();
  for (QLabel* label : dialog.findChildren<QLabel*>()) {
    // An empty label has nothing to cut off, so it is skipped.
    if (label->text().isEmpty()) continue;
    SCOPED_TRACE(label->text().toStdString());
    // A wrapping label fails only if the height it needs at its own width exceeds its height. A
    // one-line label compares its text's advance with its contents rectangle, which leaves out the
    // frame and margins.
    if (label->wordWrap()) {
      EXPECT_LE(label->heightForWidth(label->width()), label->height());
    } else {
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->contentsRect().width());
    }
  }
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    SCOPED_TRACE(button->text().toStdString());
    // The caption's advance plus 8 pixels must not exceed the button's width.
    EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width());
  }
  for (CDKVButton* button : dialog.findChildren<CDKVButton*>()) {
    SCOPED_TRACE(button->text().toStdString());
    // The face is the button less 2 pixels on the left, right and bottom and 7 at the top, so a
    // 192 x 49 button gives 188 x 40. The caption, centred and wrapped in it, must lie wholly
    // inside.
    const QRect face = button->rect().adjusted(2, 7, -2, -2);
    const QRect text =
        button->fontMetrics().boundingRect(face, Qt::AlignCenter | Qt::TextWordWrap, button->text());
    EXPECT_TRUE(face.contains(text));
  }
  for (QComboBox* combo : dialog.findChildren<QComboBox*>()) {
    SCOPED_TRACE(combo->objectName().toStdString());
    // The drop-down list opens at least as wide as the box.
    const int listWidth = std::max(combo->width(), combo->view()->minimumWidth());
    // sizeHintForColumn(0) is the width the view needs for its entries, so the widest entry
    // decides it.
    EXPECT_LE(combo->view()->sizeHintForColumn(0), listWidth);
    for (int i = 0; i < combo->count(); ++i) {
      SCOPED_TRACE(combo->itemText(i).toStdString());
      // Only an editable list has a line edit. There each entry must fit the edit's contents width
      // less 4 pixels. A list without one gets no per-entry check.
      if (QLineEdit* edit = combo->lineEdit()) {
        EXPECT_LE(edit->fontMetrics().horizontalAdvance(combo->itemText(i)),
                  edit->contentsRect().width() - 4);
      }
    }
  }
}

// Each case builds its dialog afresh through a factory, so no state carries from one case to the
// next.
TEST(DialogTextsFit, EveryDialogShowsItsTextsWhole) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<QDialog>()> make;
  };
  // These must outlive every case because the audio player's factory captures them by reference
  // and is called inside the loop.
  AudioDevice device;
  AudioSettings audio;
  CapturingAudioOutput output;
  const Case cases[] = {
      {"value, frequency",
       [] { return std::make_unique<ValueDlg>("Center Frequency", ValueKind::Frequency, 1e9); }},
      {"value, amplitude",
       [] { return std::make_unique<ValueDlg>("Reference Level", AmplitudeUnit::dBm, -20); }},
      {"channel power", [] { return std::make_unique<CChannelPowerDlg>(); }},
      {"bandwidth, native",
       [] {
         return std::make_unique<NativeRBWDlg>(BandwidthRecord{0, 0});
       }},
      {"bandwidth, non-native",
       [] {
         return std::make_unique<NativeRBWDlg>(BandwidthRecord{1, 0});
       }},
      {"bandwidth, EMC",
       [] {
         return std::make_unique<NativeRBWDlg>(BandwidthRecord{2, 0});
       }},
      {"time gate",
       [] {
         return std::make_unique<TimeGateDlg>(TimeGateRecord{1, 20, 0, 1});
       }},
      {"title", [] { return std::make_unique<TitleDlg>(); }},
      {"zero span, amplitude",
       [] {
         return std::make_unique<ZeroSpanDlg>(ZeroSpanRecord{2, 0, -50, 100, 1});
       }},
      {"zero span, frequency",
       [] {
         return std::make_unique<ZeroSpanDlg>(ZeroSpanRecord{2, 1, 1000, 100, 1});
       }},
      {"colour palette", [] { return std::make_unique<CColorPalette>(ColorPaletteRecord{}); }},
      {"wait",
       [] {
         auto wait = std::make_unique<WaitDlg>();
         // The wait dialog's lines are set only after construction, so the factory fills them
         // before the check.
         wait->SetLines("Please Wait", "About 3 Seconds Remaining");
         return wait;
       }},
      {"about", [] { return std::make_unique<CAboutDlg>(); }},
      {"audio player", [&] { return std::make_unique<AudioDlg>(device, 0, audio, 100e6, output); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto dialog = c.make();
    ExpectTextsFit(*dialog);
  }
}

// The luma (ITU-R BT.601) of a colour, 0 to 255.
double Luma(QRgb c) {
  // For example, pure white gives 255 and pure blue gives 0.114 × 255 = 29.07.
  return 0.299 * qRed(c) + 0.587 * qGreen(c) + 0.114 * qBlue(c);
}

// Draws one colour button per face colour. Some caption pixel must differ in luma from the face by
// at least 127, about half the range: on white (255) a pixel must reach 128 or darker, and on
// black (0) one must reach 127.
TEST(DialogTextsFit, ColourButtonCaptionsStandOutFromTheirColour) {
  const ColorRef faces[] = {
      MakeColorRef(0, 0, 255),     MakeColorRef(255, 0, 0),     MakeColorRef(38, 113, 223),
      MakeColorRef(255, 0, 255),   MakeColorRef(0, 128, 0),     MakeColorRef(34, 40, 42),
      MakeColorRef(0, 255, 0),     MakeColorRef(255, 255, 0),   MakeColorRef(0, 255, 255),
      MakeColorRef(255, 255, 255), MakeColorRef(128, 128, 128), MakeColorRef(0, 0, 0)};
  for (const ColorRef face : faces) {
    SCOPED_TRACE(face);
    CDKVButton button(1001, "Average Trace", CDKVButton::Colour);
    button.resize(192, 49);
    button.SetColor(face);
    const QImage picture = button.grab().toImage();
    const QRgb faceColor = qRgb(RedOf(face), GreenOf(face), BlueOf(face));
    // The ink is the colour of the caption that lies farthest from the face.
    double farthest = 0;
    // Only rows 12 to 44 and columns 4 to 187 of the 192 x 49 picture are read, 12 pixels in from
    // the top and 4 from the other edges.
    for (int y = 12; y < picture.height() - 4; ++y) {
      for (int x = 4; x < picture.width() - 4; ++x)
        farthest = std::max(farthest, std::abs(Luma(picture.pixel(x, y)) - Luma(faceColor)));
    }
    EXPECT_GE(farthest, 127);
  }
}

}  // namespace
