#pragma once
// What the document's acquisition thread does with the "Please Wait" box. Every operation returns
// without waiting for the GUI thread (the GUI thread may itself be waiting for the acquisition thread
// to end); only StartProgress may wait, for the previous progress run, at most its own length.

#include <string>

class WaitDialogControl {
 public:
  virtual ~WaitDialogControl() = default;
  // First line `text`, second line "Estimated 3 Seconds".
  virtual void SetText(const std::string& text) = 0;
  virtual void SetLines(const std::string& first, const std::string& second) = 0;
  virtual void StartProgress(int milliseconds) = 0;
  virtual void ShowDialog() = 0;
  virtual void HideDialog() = 0;
};
