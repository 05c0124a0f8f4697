#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// True when an X server is there (xvfb-run); the program tests need one.
bool HaveDisplay();
// The scratch home of this test run (settings, folders, logs).
const QString& ScratchHome();

// A widget (or action) a test looked for and did not find. Thrown rather than dereferenced: in a test body
// Google Test reports it as a failure, inside a dialog driven by WhenShown the dialog closes and the test
// fails with it, so a missing control names itself instead of taking the whole test program down.
struct MissingChild : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The child of `parent` of type W named `id` (its objectName).
template <class W = QWidget>
W& Child(const QObject& parent, const QString& id) {
  if (auto* child = parent.findChild<W*>(id)) return *child;
  throw MissingChild("no control " + id.toStdString() + " in " + parent.objectName().toStdString() + " (" +
                     parent.metaObject()->className() + ")");
}

// A left click on the child of `parent` named `id`, as the user clicks it.
void Click(const QObject& parent, const QString& id);

// The widget that has the keyboard focus of `window`, once the window is the active one and has given it
// to one of its widgets: a window shown a moment ago is not yet active (a loaded X server, or the
// platform's queue of window events not yet read) and has then no focus widget.
QWidget& FocusOf(QWidget& window);

// How long a test waits for a dialog it expects to open.
constexpr int kDialogWaitMs = 60000;

// Runs `drive` on the modal dialog of type D once it is open and shown. A widget `drive` does not find
// fails the test and rejects the dialog, so the call that opened it returns; a dialog that never opens
// fails the test after kDialogWaitMs instead of being taken for a later test's.
template <class D>
void WhenShown(std::function<void(D&)> drive) {
  auto poll = std::make_shared<std::function<void(int)>>();
  // The poll holds itself only weakly: the timer that is pending keeps it, and the last one frees it.
  *poll = [drive, self = std::weak_ptr(poll)](int waitedMs) {
    auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
    if (dialog && dialog->isVisible()) {
      try {
        drive(*dialog);
      } catch (const MissingChild& missing) {
        ADD_FAILURE() << missing.what();
        dialog->reject();
      }
      return;
    }
    if (waitedMs >= kDialogWaitMs) {
      ADD_FAILURE() << "no " << D::staticMetaObject.className() << " opened";
      return;
    }
    constexpr int kPollMs = 10;
    QTimer::singleShot(kPollMs, [poll = self.lock(), waitedMs] { (*poll)(waitedMs + kPollMs); });
  };
  QTimer::singleShot(0, [poll] { (*poll)(0); });
}
