// The Qt side of the document's asks, driven through the modal dialogs they open.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTemporaryDir>

#include "UiTestSupport.h"
#include "ui/app/QtDocumentUi.h"
#include "ui/dialogs/TitleDlg.h"
#include "ui/dialogs/ValueDlg.h"

namespace {

// AskFile's filter uses "|" separators ending in "||". The dialog shows only the name part, "CSV
// Files (*.csv)", opens in the given folder and keeps the overwrite confirmation on.
TEST(QtDocumentUi, SaveFileTakesTheFilterFolderAndDefaultExtension) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QtDocumentUi ui;
  QStringList shownFilters;
  QString shownFolder;
  bool overwriteAsked = true;
  WhenShown<QFileDialog>([&](QFileDialog& dialog) {
    shownFilters = dialog.nameFilters();
    shownFolder = dialog.directory().absolutePath();
    overwriteAsked = !dialog.testOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile("trace");
    static_cast<QDialog&>(dialog).accept();  // QFileDialog's own accept is protected
  });
  const auto path = ui.AskFile({true, "CSV Files (*.csv)|*.csv||", "csv", folder.path().toStdString()});
  ASSERT_TRUE(path.has_value());
  // The selected name "trace" had no extension, so "csv", the default passed to AskFile, is
  // appended.
  EXPECT_EQ(QString::fromStdString(*path), QDir(folder.path()).filePath("trace.csv"));
  EXPECT_EQ(shownFilters, QStringList{"CSV Files (*.csv)"});
  EXPECT_EQ(shownFolder, QDir(folder.path()).absolutePath());
  EXPECT_TRUE(overwriteAsked);
}

// Rejecting the file, title or value dialog makes its ask answer an empty optional.
TEST(QtDocumentUi, CancelledAsksAnswerNothing) {
  QtDocumentUi ui;
  WhenShown<QFileDialog>([](QFileDialog& dialog) { dialog.reject(); });
  EXPECT_FALSE(ui.AskFile({false, "QM40 Playback Files (*.q4p)|*.q4p||", "q4p", ""}).has_value());
  WhenShown<TitleDlg>([](TitleDlg& dialog) { dialog.reject(); });
  EXPECT_FALSE(ui.AskTitle().has_value());
  WhenShown<ValueDlg>([](ValueDlg& dialog) { dialog.reject(); });
  EXPECT_FALSE(ui.AskValue("Offset (dB)", ValueKind::Plain, 0).has_value());
}

}  // namespace
