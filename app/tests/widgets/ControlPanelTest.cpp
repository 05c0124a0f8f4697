// The control panel on a document that does not measure: its controls as the template lays them out,
// clicks reaching the commands, and a refresh that shows the document's state without raising Clicks.

#include <gtest/gtest.h>

#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <vector>

#include "FakeDeviceApi.h"
#include "FakeDocumentUi.h"
#include "UiTestSupport.h"
#include "model/document/CQM40AppDoc.h"
#include "ui/panel/CControl.h"
#include "ui/widgets/CDKVButton.h"
#include "ui/widgets/CDKVRadioButton.h"
#include "ui/widgets/CDKVTray.h"

namespace {

// A fake device and a fake UI stand behind the document. Its colour scheme file lives in the
// scratch home, so no user settings are read or written.
class ControlPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc =
        std::make_unique<CQM40AppDoc>(api, ui, ColorScheme((ScratchHome() + "/panel-cs.ini").toStdString()));
    // The device type is set before SetDefaults, so the defaults are applied with it already in
    // place.
    doc->settings->Edit([](SweepValues& v) { v.deviceType = qmDeviceQM40; });
    doc->settings->SetDefaults();
    panel = std::make_unique<CControl>(doc.get());
    panel->resize(487, 840);
    panel->show();
  }
  // The panel was given doc.get(), so it is destroyed first and never outlives the document.
  void TearDown() override {
    panel.reset();
    doc.reset();
  }
  // Selectors and trays are found by an objectName equal to their number; buttons go through the
  // panel's own Button lookup.
  CDKVRadioButton* Selector(int id) const { return panel->findChild<CDKVRadioButton*>(QString::number(id)); }
  CDKVTray* Tray(int id) const { return panel->findChild<CDKVTray*>(QString::number(id)); }
  void Click(int id) { QTest::mouseClick(panel->Button(id), Qt::LeftButton); }

  FakeDeviceApi api;
  FakeDocumentUi ui;
  std::unique_ptr<CQM40AppDoc> doc;
  std::unique_ptr<CControl> panel;
};

TEST_F(ControlPanelTest, TemplateControlsAndFirstState) {
  // Only direct children are counted here: the 45 buttons on the panel itself. Buttons inside
  // selectors or trays are not included.
  EXPECT_EQ(panel->findChildren<CDKVButton*>(QString(), Qt::FindDirectChildrenOnly).size(), 45);
  EXPECT_EQ(panel->findChildren<CDKVRadioButton*>().size(), 4);
  EXPECT_EQ(panel->findChildren<CDKVTray*>().size(), 10);
  EXPECT_EQ(Tray(1031)->Caption(), "Marker 1");
  EXPECT_EQ(Tray(1055)->Caption(), "Resolution Bandwidth");
  EXPECT_TRUE(Tray(1038)->Flagged());
  EXPECT_EQ(panel->Button(1042)->ButtonStyle(), CDKVButton::Preset);
  EXPECT_EQ(panel->Button(1029)->ButtonStyle(), CDKVButton::Left);
  EXPECT_EQ(panel->Button(1012)->text(), "Set Span");
  EXPECT_EQ(Selector(1028)->Item(3)->text(), "Max Only");
  EXPECT_EQ(Selector(1032)->Item(1)->text(), "Voltage");
  EXPECT_EQ(Selector(1035)->Selected(), 1);
  EXPECT_EQ(Selector(1036)->Selected(), 0);
  EXPECT_EQ(Selector(1028)->Selected(), doc->settings->VideoDisplayMode);
  EXPECT_EQ(Selector(1032)->Selected(), doc->settings->VideoProcUnits);
  EXPECT_TRUE(panel->Button(1015)->Lit());
  EXPECT_TRUE(panel->Button(1008)->Lit());
  EXPECT_TRUE(panel->Button(1048)->Lit());
  EXPECT_FALSE(panel->Button(1054)->Lit());  // non-native bandwidths
  EXPECT_FALSE(panel->Button(1033)->Lit());
  // If the panel does not fill its background, an invalid QColor is compared and the check fails.
  EXPECT_EQ(panel->autoFillBackground() ? panel->palette().color(QPalette::Window) : QColor(),
            QColor(198, 205, 198));
}

TEST_F(ControlPanelTest, ClicksReachTheCommandsAndLightTheirButtons) {
  Click(1029);  // marker 1 -> 6
  EXPECT_EQ(Tray(1031)->Caption(), "Marker 6");
  // The caption follows the active marker both ways.
  Click(1030);
  EXPECT_EQ(Tray(1031)->Caption(), "Marker 1");
  Click(1015);
  EXPECT_FALSE(panel->Button(1015)->Lit());
  Click(1033);
  EXPECT_TRUE(doc->traces->maxHold);
  EXPECT_TRUE(panel->Button(1033)->Lit());
  Click(1044);
  EXPECT_TRUE(doc->settings->SpurReject);
  EXPECT_TRUE(panel->Button(1044)->Lit());
  Click(1054);
  EXPECT_TRUE(panel->Button(1054)->Lit());
  // Choosing RBW by hand turns automatic RBW off.
  Click(1050);  // RBW by hand: automatic RBW goes off
  EXPECT_FALSE(panel->Button(1048)->Lit());
  Selector(1028)->Item(3)->click();
  EXPECT_EQ(doc->settings->VideoDisplayMode, 3);
  Selector(1035)->Item(0)->click();
  EXPECT_EQ(doc->countdown, 1);

  // Queues the answer for the value prompt that 1003 opens. The prompt's title is recorded in
  // asked.
  ui.values.Answer({1.5e9, 0});
  Click(1003);
  EXPECT_DOUBLE_EQ(doc->settings->Center, 1.5e9);
  ASSERT_EQ(ui.values.asked.size(), 1u);
  EXPECT_EQ(ui.values.asked[0].title, "Center Frequency");
}

TEST_F(ControlPanelTest, RefreshShowsTheDocumentWithoutRaisingClicks) {
  Click(1044);  // lit
  // The spies are on every button and selector at any depth, so that the check at the end covers
  // them all.
  std::vector<std::unique_ptr<QSignalSpy>> spies;
  for (CDKVButton* b : panel->findChildren<CDKVButton*>())
    spies.push_back(std::make_unique<QSignalSpy>(b, &CDKVButton::Click));
  for (CDKVRadioButton* s : panel->findChildren<CDKVRadioButton*>())
    spies.push_back(std::make_unique<QSignalSpy>(s, &CDKVRadioButton::Click));

  // What a preset or a loaded preset leaves behind.
  doc->settings->SetDefaults();
  doc->settings->Edit([](SweepValues& v) {
    v.VideoDisplayMode = 2;
    v.VideoProcUnits = 0;
    v.RBWType = qmNativeRbw;
  });
  // Each field set here has a control below that must now show it.
  doc->settings->autoVBW = false;
  doc->traces->minHold = true;
  doc->traces->showNormal = false;
  doc->sweepRepeat = SweepRepeat::Single;
  doc->markers.Edit([](auto& markers, int& active) {
    active = 3;
    markers[3].update = false;
  });
  panel->RefreshFromSettings();

  // The active marker index 3 is shown one-based.
  EXPECT_EQ(Tray(1031)->Caption(), "Marker 4");
  EXPECT_FALSE(panel->Button(1015)->Lit());
  EXPECT_TRUE(panel->Button(1046)->Lit());
  EXPECT_FALSE(panel->Button(1008)->Lit());
  EXPECT_FALSE(panel->Button(1049)->Lit());
  EXPECT_TRUE(panel->Button(1054)->Lit());
  EXPECT_FALSE(panel->Button(1044)->Lit());  // the preset cleared SpurReject
  EXPECT_EQ(Selector(1028)->Selected(), 2);
  EXPECT_EQ(Selector(1032)->Selected(), 0);
  // A single sweep shows as item 0 of this selector.
  EXPECT_EQ(Selector(1035)->Selected(), 0);
  // The refresh changed what is lit and selected without emitting a single Click.
  for (const auto& spy : spies) EXPECT_EQ(spy->count(), 0);
}

}  // namespace
