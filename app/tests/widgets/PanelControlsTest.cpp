// The panel's own controls, driven as the user drives them and read back from their picture.

#include <gtest/gtest.h>

#include <QImage>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include "ui/widgets/CDKVButton.h"
#include "ui/widgets/CDKVRadioButton.h"
#include "ui/widgets/CDKVTray.h"

namespace {

QColor PixelOf(QWidget& widget, QPoint point) {
  return widget.grab().toImage().pixelColor(point);
}

QColor LampOf(CDKVButton& button) {
  return PixelOf(button, button.LampRect().center());
}

struct Host {
  QWidget window;
  Host() {
    window.setGeometry(100, 100, 400, 300);
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
  }
};

TEST(CDKVButton, ClickComesFromTheUserOnlyAndNeverLightsTheButton) {
  Host host;
  auto* button = new CDKVButton(1033, "Max Hold", CDKVButton::Plain, &host.window);
  button->setGeometry(10, 10, 105, 32);
  button->show();
  QSignalSpy clicks(button, &CDKVButton::Click);
  EXPECT_EQ(host.window.findChild<CDKVButton*>("1033"), button);

  button->SetLit(1);
  button->SetColor(MakeColorRef(10, 20, 30));
  button->SetUp();
  EXPECT_EQ(clicks.count(), 0);

  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_TRUE(button->Lit());  // the host decides the lit state, the click does not
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks.count(), 2);
  EXPECT_TRUE(button->Lit());
}

TEST(CDKVButton, PictureShowsLampAndColour) {
  Host host;
  auto* shows = new CDKVButton(1008, "Normal", CDKVButton::Plain, &host.window);
  auto* plain = new CDKVButton(1003, "Center", CDKVButton::Plain, &host.window);
  auto* up = new CDKVButton(1001, " ", CDKVButton::Up, &host.window);
  shows->setGeometry(10, 10, 105, 32);
  plain->setGeometry(10, 50, 82, 32);
  up->setGeometry(10, 90, 45, 32);

  // A button that never shows a setting has no lamp; after set-up the lamp shows unlit and lit.
  EXPECT_EQ(LampOf(*plain), CDKVButton::PlainFace());
  shows->SetUp();
  EXPECT_EQ(LampOf(*shows), CDKVButton::UnlitColor());
  shows->SetLit(1);
  EXPECT_EQ(LampOf(*shows), CDKVButton::LitColor());
  shows->SetLit(0);
  EXPECT_EQ(LampOf(*shows), CDKVButton::UnlitColor());
  // Lit without set-up (the spur-reject button) still shows lit.
  plain->SetLit(1);
  EXPECT_EQ(LampOf(*plain), CDKVButton::LitColor());

  EXPECT_EQ(PixelOf(*shows, shows->FacePoint()), CDKVButton::PlainFace());
  shows->SetColor(MakeColorRef(200, 40, 90));
  EXPECT_EQ(PixelOf(*shows, shows->FacePoint()), QColor(200, 40, 90));
  EXPECT_EQ(LampOf(*shows), CDKVButton::UnlitColor());

  // The step button draws its arrow in the middle of its face.
  const QImage arrow = up->grab().toImage();
  EXPECT_EQ(arrow.pixelColor(up->FacePoint()), CDKVButton::PlainFace());
  EXPECT_EQ(arrow.pixelColor(up->width() / 2, up->height() / 2 + 4), QColor(Qt::black));
}

TEST(CDKVRadioButton, UserPicksClickAndCodeSelectsSilently) {
  Host host;
  auto* selector = new CDKVRadioButton(1028, &host.window);
  selector->setGeometry(10, 10, 105, 130);
  selector->SetItems({"Min and Max", "Average", "Min Only", "Max Only"});
  selector->show();
  QSignalSpy clicks(selector, &CDKVRadioButton::Click);

  ASSERT_EQ(selector->Count(), 4);
  auto* average = host.window.findChild<QRadioButton*>("1028.1");
  ASSERT_NE(average, nullptr);
  EXPECT_EQ(average->text(), "Average");
  EXPECT_EQ(selector->Selected(), -1);

  selector->Select(3);
  EXPECT_EQ(selector->Selected(), 3);
  EXPECT_EQ(clicks.count(), 0);

  int selectedAtClick = -2;
  QObject::connect(selector, &CDKVRadioButton::Click, [&] { selectedAtClick = selector->Selected(); });
  QTest::mouseClick(average, Qt::LeftButton, {}, QPoint(8, average->height() / 2));
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_EQ(selectedAtClick, 1);
  // Picking the selected item again still tells the host.
  QTest::mouseClick(average, Qt::LeftButton, {}, QPoint(8, average->height() / 2));
  EXPECT_EQ(clicks.count(), 2);
  EXPECT_EQ(selector->Selected(), 1);

  selector->Select(7);  // a stored index without an item
  EXPECT_EQ(selector->Selected(), -1);
  EXPECT_EQ(clicks.count(), 2);

  // Two items in a wide selector stand side by side.
  auto* repeat = new CDKVRadioButton(1035, &host.window);
  repeat->setGeometry(10, 150, 210, 32);
  repeat->SetItems({"Single", "Continuous"});
  EXPECT_LT(repeat->Item(0)->geometry().right(), repeat->Item(1)->geometry().left());
  EXPECT_EQ(repeat->Item(0)->y(), repeat->Item(1)->y());
}

TEST(CDKVTray, CaptionFollowsTheHost) {
  CDKVTray tray(1031, "Marker");
  EXPECT_EQ(tray.objectName(), "1031");
  tray.SetCaption("Marker 6");
  EXPECT_EQ(tray.Caption(), "Marker 6");
}

}  // namespace
