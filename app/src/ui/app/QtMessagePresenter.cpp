#include "ui/app/QtMessagePresenter.h"

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

QMessageBox::Icon IconOf(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return QMessageBox::Warning;
    case MessageKind::Message:
      return QMessageBox::Information;
    case MessageKind::Fatal:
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
  SetMessagePresenter(nullptr);
}

void QtMessagePresenter::Install() {
  SetMessagePresenter(this);
}

bool QtMessagePresenter::OnGuiThread() const {
  return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

void QtMessagePresenter::AppendToLog(MessageKind kind, const QString& text) {
  std::lock_guard lock(logMutex_);
  QFile file(logPath_);
  if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    file.write(QString("%1: %2\n").arg(MessageCaption(kind), text).toUtf8());
  }
}

void QtMessagePresenter::Show(MessageKind kind, const std::string& text) {
  const auto qtext = QString::fromStdString(text);
  if (OnGuiThread()) {
    ShowNow(static_cast<int>(kind), qtext);
  } else {
    QMetaObject::invokeMethod(this, "ShowNow", Qt::QueuedConnection, Q_ARG(int, static_cast<int>(kind)),
                              Q_ARG(QString, qtext));
  }
}

void QtMessagePresenter::ShowNow(int kind, const QString& text) {
  const auto boxKind = static_cast<MessageKind>(kind);
  if (!logPath_.isEmpty()) {
    AppendToLog(boxKind, text);
    return;
  }
  // No owner window, on top of everything, like the boxes the user knows from the instrument.
  QMessageBox box(IconOf(boxKind), MessageCaption(boxKind), text, QMessageBox::Ok);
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
  ShowNow(static_cast<int>(MessageKind::Fatal), text);
  std::_Exit(1);
}
