#pragma once
// For the persistence and spectrogram tests: a working folder for the program with or without the
// shaders and with colour maps of the test's choosing (the program opens them relative to its working
// folder), and the picture read back as an image.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UiTestSupport.h"
#include "ViewBitmap.h"
#include "ViewPicture.h"
#include "model/files/BmpWriter.h"
#include "model/files/ColorScheme.h"
#include "ui/view/QMView.h"

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A 4 x 256 colour map whose texture row `level` (0 lowest .. 255 highest) has the colour rowColor(level)
// in every pixel, written in the program's colour-map layout.
inline bool WriteColorMap(const QString& path, const std::function<Rgb(int)>& rowColor) {
  std::vector<uint8_t> bytes = EncodeBmpHeader(4, 256);
  for (int stored = 0; stored < 256; ++stored) {
    const Rgb c = rowColor(255 - stored);  // the first stored row is the highest level
    for (int x = 0; x < 4; ++x)
      bytes.insert(bytes.end(),
                   {static_cast<uint8_t>(c.r), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.b)});
  }
  QFile file(path);
  return file.open(QIODevice::WriteOnly) &&
         file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
             static_cast<qint64>(bytes.size());
}

// The folder of the built program, where the shipped shaders and colour maps lie.
inline QString ProgramFolder() {
  return QFileInfo(QStringLiteral(QM40_EXECUTABLE)).absolutePath();
}

// A fresh working folder in the scratch home, made current until the object goes; with the shipped
// shaders in glsl/ when `shaders` is set, and no colour maps unless the test writes them.
class WorkingFolder {
 public:
  WorkingFolder(const QString& name, bool shaders) : previous_(QDir::currentPath()) {
    path_ = ScratchHome() + "/work-" + name;
    QDir(path_).removeRecursively();
    QDir().mkpath(path_);
    if (shaders) {
      QDir().mkpath(path_ + "/glsl");
      for (const char* file : {"persistVS.txt", "persistFS.txt"}) {
        ok_ = ok_ && QFile::copy(ProgramFolder() + "/glsl/" + file, path_ + "/glsl/" + file);
      }
    }
    ok_ = ok_ && QDir::setCurrent(path_);
  }
  ~WorkingFolder() { QDir::setCurrent(previous_); }
  bool ok() const { return ok_; }
  QString File(const char* name) const { return path_ + "/" + name; }

 private:
  QString previous_;
  QString path_;
  bool ok_ = true;
};

inline Rgb PixelAt(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return {qRed(p), qGreen(p), qBlue(p)};
}

inline bool Near(Rgb a, Rgb b, int tolerance) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
         std::abs(a.b - b.b) <= tolerance;
}

inline Rgb FromColorRef(ColorRef c) {
  return {RedOf(c), GreenOf(c), BlueOf(c)};
}

// Until the view has settled at its size (see WaitForSettledView), then `n` more sweeps have reached the
// history ring and the render thread has taken every one of them, so that each is a line or a trace of
// persistence in any frame begun afterwards (see FreshPicture). A sweep appended before the first frame
// knows no graph width yet, and the test would know no layout.
inline bool WaitForDrawnSweeps(QMView& view, int n, int timeoutMs) {
  if (!WaitForSettledView(view, timeoutMs)) return false;
  const long target = view.historyAppended.load() + n;
  return QTest::qWaitFor([&] { return view.historyDrained.load() >= target; }, timeoutMs);
}
