#include <QApplication>
#include <clocale>

#include "ui/app/CQM40AppApp.h"

int main(int argc, char** argv) {
  // The view's OpenGL context needs GLX on X11.
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) qputenv("QT_XCB_GL_INTEGRATION", "xcb_glx");
  QApplication application(argc, argv);
  // Files and read-outs always use a decimal point, whatever the user's locale.
  std::setlocale(LC_NUMERIC, "C");

  CQM40AppApp theApp;
  theApp.CloseOnTerminationSignals();
  if (!theApp.InitInstance(QApplication::arguments())) return 1;
  return QApplication::exec();
}
