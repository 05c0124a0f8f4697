#include "ui/widgets/CDKVTray.h"

CDKVTray::CDKVTray(int id, const QString& caption, bool flagged, QWidget* parent)
    : QGroupBox(caption, parent), flagged_(flagged) {
  setObjectName(QString::number(id));
  if (flagged) {
    QFont captionFont = font();
    captionFont.setBold(true);
    setFont(captionFont);
  }
  // The controls of a group are its siblings laid over it; the frame must not take their clicks.
  setAttribute(Qt::WA_TransparentForMouseEvents, true);
}
