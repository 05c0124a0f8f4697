/*
 * A non-modal wait box. Its two text lines, its visibility and its progress bar change only
 * through queued calls to the Apply slots, so callers need not be on the dialog's thread.
 * StartProgress runs a worker thread that posts the bar's range and then one position per step.
 * progressMutex_ guards that thread, so a new run or the destructor first joins the old one. OK
 * and Cancel only hide the box.
 */
#include "ui/dialogs/WaitDlg.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <chrono>

#include "ui/widgets/DialogLook.h"

namespace {

// This second line is shown under every text passed to SetText.
constexpr const char* kEstimate = "Estimated 3 Seconds";

}  // namespace

WaitDlg::WaitDlg(QWidget* parent) : QDialog(parent) {
  setObjectName("330");
  setWindowTitle("Please Wait");
  setModal(false);
  setFixedSize(FromDialogUnits(0, 0, 199, 72).size());

  firstLine_ = new QLabel("Please Wait", this);
  firstLine_->setObjectName("1061");
  firstLine_->setGeometry(FromDialogUnits(7, 9, 185, 10));
  secondLine_ = new QLabel("About 3 Seconds Remaining", this);
  secondLine_->setObjectName("1062");
  secondLine_->setGeometry(FromDialogUnits(7, 17, 185, 10));

  bar_ = new QProgressBar(this);
  bar_->setObjectName("1063");
  bar_->setGeometry(FromDialogUnits(7, 31, 185, 15));
  bar_->setTextVisible(false);
  bar_->setRange(0, 1);  // Qt animates an empty range as "busy"; the box shows a still, empty bar
  bar_->setValue(0);
  bar_->setStyleSheet(
      "QProgressBar { border: 1px solid grey; background: white; }"
      "QProgressBar::chunk { background-color: rgb(255, 93, 0); }");

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setGeometry(FromDialogUnits(89, 51, 50, 14));
  connect(ok, &QPushButton::clicked, this, &QDialog::hide);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setGeometry(FromDialogUnits(142, 51, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::hide);

  // Placeholders that every use replaces.
  firstLine_->setText(" ");
  secondLine_->setText(" ");
  FinishDialogLook(this);
}

WaitDlg::~WaitDlg() {
  // The destructor waits for a running progress thread to finish its steps.
  FinishProgress();
}

void WaitDlg::FinishProgress() {
  std::lock_guard lock(progressMutex_);
  if (progressThread_.joinable()) progressThread_.join();
}

void WaitDlg::SetText(const std::string& text) {
  SetLines(text, kEstimate);
}

void WaitDlg::SetLines(const std::string& first, const std::string& second) {
  // The strings are converted here and carried by value in the queued call, so the caller's
  // strings need not outlive it.
  QMetaObject::invokeMethod(this, "ApplyLines", Qt::QueuedConnection,
                            Q_ARG(QString, QString::fromStdString(first)),
                            Q_ARG(QString, QString::fromStdString(second)));
}

void WaitDlg::ShowDialog() {
  QMetaObject::invokeMethod(this, "ApplyVisible", Qt::QueuedConnection, Q_ARG(bool, true));
}

void WaitDlg::HideDialog() {
  QMetaObject::invokeMethod(this, "ApplyVisible", Qt::QueuedConnection, Q_ARG(bool, false));
}

void WaitDlg::StartProgress(int milliseconds) {
  std::lock_guard lock(progressMutex_);
  durationMs_ = milliseconds;
  // The previous run posts only, so this wait is bounded by its own steps.
  if (progressThread_.joinable()) progressThread_.join();
  // There is one step per 100 ms of the given time, so 3000 ms gives 30 steps. A negative time
  // gives a negative count: the loop skips it, and the range is posted as 0, which ApplyRange
  // turns into 1.
  const int steps = milliseconds / 100;
  // stepsTaken_ is reset while the lock is held, before the new thread starts counting.
  stepsTaken_ = 0;
  progressThread_ = std::thread([this, steps] {
    QMetaObject::invokeMethod(this, "ApplyRange", Qt::QueuedConnection, Q_ARG(int, steps < 0 ? 0 : steps));
    for (int i = 0; i < steps; ++i) {
      QMetaObject::invokeMethod(this, "ApplyPosition", Qt::QueuedConnection, Q_ARG(int, i));
      stepsTaken_.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
}

void WaitDlg::ApplyLines(const QString& first, const QString& second) {
  firstLine_->setText(first);
  secondLine_->setText(second);
}

void WaitDlg::ApplyRange(int maximum) {
  // A maximum of 0 becomes 1, so the bar stays still and empty rather than showing Qt's busy
  // animation.
  bar_->setRange(0, maximum > 0 ? maximum : 1);
  bar_->setValue(0);
}

void WaitDlg::ApplyPosition(int position) {
  bar_->setValue(position);
}

void WaitDlg::ApplyVisible(bool visible) {
  if (visible) {
    CentreOnScreen();
    show();
    raise();
  } else {
    hide();
  }
}

void WaitDlg::CentreOnScreen() {
  // Placed by hand: there may be no window manager to centre it.
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // Moves the top-left corner so that the box's centre meets the centre of the available area,
  // which leaves out areas such as task bars.
  move(area.center() - QPoint(width() / 2, height() / 2));
}
