#include "ui/app/QtDocumentUi.h"

#include <QFileDialog>
#include <QMetaObject>
#include <QStringList>
#include <QWidget>

#include "model/files/FileFilter.h"
#include "ui/audio/QtAudioOutput.h"
#include "ui/dialogs/AudioDlg.h"
#include "ui/dialogs/CChannelPowerDlg.h"
#include "ui/dialogs/CColorPalette.h"
#include "ui/dialogs/NativeRBWDlg.h"
#include "ui/dialogs/TimeGateDlg.h"
#include "ui/dialogs/TitleDlg.h"
#include "ui/dialogs/ValueDlg.h"
#include "ui/dialogs/WaitDlg.h"
#include "ui/dialogs/ZeroSpanDlg.h"
#include "ui/frame/CMainFrame.h"
#include "ui/panel/CControl.h"
#include "ui/view/QMView.h"

QtDocumentUi::QtDocumentUi() = default;

QtDocumentUi::~QtDocumentUi() {
  // A dialog without a parent was made before the frame was set and belongs to this object. One
  // parented to the frame is deleted by the frame, and QPointer turns null once it is gone.
  if (waitDlg_ && !waitDlg_->parent()) delete waitDlg_.data();
}

void QtDocumentUi::CreateWaitDialog() {
  // Made once; later calls keep the first dialog even if the frame has changed since.
  if (!waitDlg_) waitDlg_ = new WaitDlg(frame_);
}

WaitDialogControl& QtDocumentUi::WaitDialog() {
  if (waitDlg_) return *waitDlg_;
  return noWaitDialog_;
}

void QtDocumentUi::InvalidateView() {
  // Counted before the frame check, so the count includes requests that nothing could draw.
  ++framesAsked_;
  if (!frame_) return;
  QWidget* pane = frame_->View();
  if (!pane) return;
  // The view draws on its own thread; asking it for a frame is all a repaint needs.
  QMetaObject::invokeMethod(
      pane,
      [pane] {
        // Runs later, through the event loop of the pane's thread. The pane is looked up again
        // there and skipped if FromPane finds no view in it.
        if (QMView* view = QMView::FromPane(pane)) view->Invalidate();
      },
      Qt::QueuedConnection);
}

void QtDocumentUi::RefreshControlPanel() {
  if (!frame_) return;
  if (CControl* panel = CControl::FromPane(frame_->Panel())) panel->RefreshFromSettings();
}

void QtDocumentUi::ActivateView() {
  if (frame_) frame_->ActivateView();
}

std::optional<EnteredValue> QtDocumentUi::AskValue(const std::string& title, int kind, double initial) {
  ValueDlg dialog(QString::fromStdString(title), kind, initial, frame_);
  dialog.exec();
  // Returned whether or not the dialog was accepted; ValueDlg's Entered alone decides what a
  // cancel gives.
  return dialog.Entered();
}

namespace {

// "CSV Files (*.csv)|*.csv||" becomes "CSV Files (*.csv)": Qt takes the patterns from the parentheses
// at the end of each entry, so they are written there from the pattern part.
QString QtFilter(const std::string& filter) {
  QStringList entries;
  for (const FileFilterEntry& entry : ParseFileFilter(filter)) {
    QString description = QString::fromStdString(entry.description).trimmed();
    // A trailing "(...)" is dropped so the patterns are not written twice. For example, "All Files
    // (*.*)" with pattern "*.*" becomes "All Files" and then again "All Files (*.*)". A
    // description with no closing parenthesis is kept whole.
    if (description.endsWith(')')) {
      const qsizetype open = description.lastIndexOf('(');
      if (open >= 0) description = description.left(open).trimmed();
    }
    QStringList patterns;
    for (const std::string& pattern : entry.patterns) patterns << QString::fromStdString(pattern);
    entries << description + " (" + patterns.join(' ') + ")";
  }
  // Qt separates filters with two semicolons.
  return entries.join(";;");
}

}  // namespace

std::optional<std::string> QtDocumentUi::AskFile(const FileRequest& request) {
  QFileDialog dialog(frame_, request.save ? "Save As" : "Open", QString::fromStdString(request.folder),
                     QtFilter(request.filter));
  dialog.setAcceptMode(request.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  // Save accepts a name that does not exist yet; open accepts only an existing file.
  dialog.setFileMode(request.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  dialog.setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  // A cancel, or an accept with no file selected, gives nothing.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtDocumentUi::AskTitle() {
  TitleDlg dialog(frame_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Title();
}

// Unlike the other record asks, this one starts from no current record.
std::optional<ChannelWidthRecord> QtDocumentUi::AskChannelPower() {
  CChannelPowerDlg dialog(frame_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Record();
}

std::optional<BandwidthRecord> QtDocumentUi::AskBandwidth(const BandwidthRecord& current) {
  NativeRBWDlg dialog(current, frame_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Record();
}

std::optional<TimeGateRecord> QtDocumentUi::AskTimeGate(const TimeGateRecord& current) {
  TimeGateDlg dialog(current, frame_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Record();
}

std::optional<ZeroSpanRecord> QtDocumentUi::AskZeroSpan(const ZeroSpanRecord& current) {
  ZeroSpanDlg dialog(current, frame_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Record();
}

std::optional<ColorPaletteRecord> QtDocumentUi::AskColorPalette(const ColorPaletteRecord& current) {
  CColorPalette dialog(current, frame_);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Record();
}

void QtDocumentUi::RunAudioPlayer(DeviceApi& api, int handle, AudioSettings& audio, double centre) {
  // Declared before the dialog so that it outlives it: the dialog is destroyed first, then the
  // output's destructor closes it.
  QtAudioOutput output;
  AudioDlg dialog(api, handle, audio, centre, output, frame_);
  dialog.exec();
}
