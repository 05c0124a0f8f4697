#pragma once
// Shows the core's message boxes with Qt: on the GUI thread only, posted (never waited for) from
// every other thread. With QM_MESSAGE_LOG=path each box appends "caption: text" to that file and
// closes itself at once, so tests can read what the user would have been told.

#include <QObject>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <string>

#include "model/base/UserMessage.h"

class QtMessagePresenter : public QObject, public MessagePresenter {
  Q_OBJECT

 public:
  explicit QtMessagePresenter(QObject* parent = nullptr);
  ~QtMessagePresenter() override;

  void Show(MessageKind kind, const std::string& text) override;
  [[noreturn]] void Fatal(const std::string& text) override;

  // Installs this presenter for the whole core (message boxes and FatalError).
  void Install();

 private:
  Q_INVOKABLE void ShowNow(int kind, const QString& text);
  Q_INVOKABLE void FatalNow(const QString& text);
  bool OnGuiThread() const;
  void AppendToLog(MessageKind kind, const QString& text);

  QString logPath_;
  std::mutex logMutex_;
  std::mutex fatalMutex_;
  std::condition_variable fatalTaken_;
  bool fatalShowing_ = false;
};
