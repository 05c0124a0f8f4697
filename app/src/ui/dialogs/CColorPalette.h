#pragma once
// "Custom Colors": the ten display colours, one colour button each; a button opens the colour chooser
// on its colour. The choices stay in the dialog until the caller takes them after OK.

#include <QDialog>
#include <array>

#include "model/view/ColorPalette.h"

class CDKVButton;

class CColorPalette : public QDialog {
  Q_OBJECT

 public:
  explicit CColorPalette(const ColorPaletteRecord& colors, QWidget* parent = nullptr);

  // The colours as the user left them, in entry order.
  const ColorPaletteRecord& Record() const { return record_; }

  // The chooser of entry `entry`, as its button's Click runs it.
  void ChooseColor(int entry);

 private:
  ColorPaletteRecord record_;
  std::array<CDKVButton*, kPaletteEntryCount> buttons_{};
};
