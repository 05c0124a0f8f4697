#pragma once
// The panel's group box: a frame with a caption that the host may change.

#include <QGroupBox>

class CDKVTray : public QGroupBox {
  Q_OBJECT

 public:
  // `id` becomes the objectName. `flagged` marks the groups whose caption stands out.
  CDKVTray(int id, const QString& caption, bool flagged = false, QWidget* parent = nullptr);

  void SetCaption(const QString& caption) { setTitle(caption); }
  QString Caption() const { return title(); }
  bool Flagged() const { return flagged_; }

 private:
  bool flagged_;
};
