/*
 * Builds a dialog with one colour button per palette entry, placed from kButtonPositions and
 * coloured from the dialog's own record, which starts from the caller's colours. Each button runs
 * ChooseColor with its entry index. ChooseColor opens a colour chooser and, on OK, writes the new
 * colour into record_ and repaints that button. The caller sees none of this until it reads
 * Record().
 */
#include "ui/dialogs/CColorPalette.h"

#include <QColorDialog>
#include <QPushButton>

#include "ui/widgets/CDKVButton.h"
#include "ui/widgets/CDKVTray.h"
#include "ui/widgets/DialogLook.h"

namespace {

// Where each entry's button sits, in dialog units, in kPaletteEntries order.
constexpr std::array<QPoint, kPaletteEntryCount> kButtonPositions{{
    {17, 33},
    {145, 33},
    {145, 62},
    {17, 62},
    {17, 91},
    {17, 120},
    {145, 91},
    {145, 120},
    {17, 150},
    {145, 150},
}};

}  // namespace

CColorPalette::CColorPalette(const ColorPaletteRecord& colors, QWidget* parent)
    : QDialog(parent), record_(colors) {
  setObjectName("313");
  setWindowTitle("Custom Colors");
  setModal(true);
  setFixedSize(FromDialogUnits(0, 0, 291, 212).size());
  UsePanelBackground(this);

  auto* tray = new CDKVTray(1015, "Color Palette", false, this);
  tray->setGeometry(FromDialogUnits(7, 7, 277, 198));
  // e is the entry as an int for the lambda, and i is the same index as size_t for the arrays;
  // positions, colours and buttons all share it.
  for (int e = 0; e < kPaletteEntryCount; ++e) {
    const auto i = static_cast<std::size_t>(e);
    const PaletteEntry& entry = kPaletteEntries[i];
    auto* button = new CDKVButton(entry.buttonId, entry.caption, CDKVButton::Colour, this);
    button->setGeometry(FromDialogUnits(kButtonPositions[i].x(), kButtonPositions[i].y(), 128, 30));
    button->SetColor(record_.buttonColors[i]);
    connect(button, &CDKVButton::Click, this, [this, e] { ChooseColor(e); });
    buttons_[i] = button;
  }

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("1");
  ok->setGeometry(FromDialogUnits(169, 181, 50, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName("2");
  cancel->setGeometry(FromDialogUnits(222, 181, 50, 14));
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  FinishDialogLook(this);
}

void CColorPalette::ChooseColor(int entry) {
  // ChooseColor is public and takes any int, so an index outside the entries returns without
  // opening anything.
  if (entry < 0 || entry >= kPaletteEntryCount) return;
  const auto i = static_cast<std::size_t>(entry);
  const ColorRef current = record_.buttonColors[i];
  // Qt's own chooser rather than the desktop's, so that it looks the same everywhere and can be driven.
  QColorDialog chooser(QColor(RedOf(current), GreenOf(current), BlueOf(current)), this);
  chooser.setObjectName("ColorChooser");
  chooser.setOption(QColorDialog::DontUseNativeDialog);
  // Cancel answers no colour at all: the entry keeps its own.
  if (chooser.exec() != QDialog::Accepted) return;
  const QColor chosen = chooser.selectedColor();
  // An invalid colour is treated like Cancel, and the entry keeps its colour.
  if (!chosen.isValid()) return;
  record_.buttonColors[i] = MakeColorRef(chosen.red(), chosen.green(), chosen.blue());
  // The button is repainted from the stored value, so what the user sees matches Record().
  buttons_[i]->SetColor(record_.buttonColors[i]);
}
