#include "QtMessagePresenter.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

QMessageBox::Icon IconOf(qm::MessageBoxKind kind) {
  switch (kind) {
    case qm::MessageBoxKind::Warning:
      return QMessageBox::Warning;
    case qm::MessageBoxKind::Message:
      return QMessageBox::Information;
    case qm::MessageBoxKind::Fatal:
      return QMessageBox::Critical;
  }
  return QMessageBox::Warning;
}

// How long a worker thread's fatal box may take to reach the GUI thread; a GUI thread that does not
// take it in this time is itself stuck (for instance waiting for that worker), and the process ends
// without the box.
constexpr auto kFatalHandOver = std::chrono::seconds(5);

}  // namespace

QtMessagePresenter::QtMessagePresenter(QObject* parent) : QObject(parent) {
  logPath_ = qEnvironmentVariable("QM_MESSAGE_LOG");
}

QtMessagePresenter::~QtMessagePresenter() {
  qm::SetMessagePresenter(nullptr);
  qm::SetSettingsNotifier(nullptr);
}

void QtMessagePresenter::Install() {
  qm::SetMessagePresenter(this);
}

bool QtMessagePresenter::OnGuiThread() const {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void QtMessagePresenter::AppendToLog(qm::MessageBoxKind kind, const QString& text) {
  std::lock_guard lock(logMutex_);
  QFile file(logPath_);
  if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    file.write(QString("%1: %2\n").arg(qm::MessageCaption(kind), text).toUtf8());
  }
}

void QtMessagePresenter::Show(qm::MessageBoxKind kind, const std::string& text) {
  const auto qtext = QString::fromStdString(text);
  if (OnGuiThread()) {
    ShowNow(static_cast<int>(kind), qtext);
  } else {
    QMetaObject::invokeMethod(this, "ShowNow", Qt::QueuedConnection, Q_ARG(int, static_cast<int>(kind)),
                              Q_ARG(QString, qtext));
  }
}

void QtMessagePresenter::Notify(const qm::SettingsMessage& message) {
  Show(message.kind == qm::MessageKind::Warning ? qm::MessageBoxKind::Warning : qm::MessageBoxKind::Message,
       message.text);
}

void QtMessagePresenter::ShowNow(int kind, const QString& text) {
  const auto boxKind = static_cast<qm::MessageBoxKind>(kind);
  if (!logPath_.isEmpty()) {
    AppendToLog(boxKind, text);
    return;
  }
  // No owner window, on top of everything, like the boxes the user knows from the instrument.
  QMessageBox box(IconOf(boxKind), qm::MessageCaption(boxKind), text, QMessageBox::Ok);
  box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  box.exec();
}

void QtMessagePresenter::Fatal(const std::string& text) {
  const auto qtext = QString::fromStdString(text);
  if (OnGuiThread()) FatalNow(qtext);

  std::fprintf(stderr, "Fatal Error: %s\n", text.c_str());
  std::fflush(stderr);
  QMetaObject::invokeMethod(this, "FatalNow", Qt::QueuedConnection, Q_ARG(QString, qtext));
  std::unique_lock lock(fatalMutex_);
  if (fatalTaken_.wait_for(lock, kFatalHandOver, [this] { return fatalShowing_; })) {
    // The GUI thread shows the box and ends the process when it is closed; this thread stops here.
    fatalTaken_.wait(lock, [] { return false; });
  }
  std::_Exit(1);
}

void QtMessagePresenter::FatalNow(const QString& text) {
  {
    std::lock_guard lock(fatalMutex_);
    fatalShowing_ = true;
  }
  fatalTaken_.notify_all();
  ShowNow(static_cast<int>(qm::MessageBoxKind::Fatal), text);
  std::_Exit(1);
}
