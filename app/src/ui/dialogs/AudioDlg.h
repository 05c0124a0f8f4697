#pragma once
// "Audio Player": demodulates around a centre frequency and plays the audio on the sound output while
// it is open. Its thread (AudioPlayerLoop) touches no widget: the dialog hands it its values on
// "Update" and on a list choice, forwards the tuning buttons' presses, and shows the centre the
// buttons moved when the thread reports it.

#include <QDialog>
#include <array>
#include <memory>

#include "model/audio/AudioPlayer.h"
#include "model/audio/AudioPlayerLoop.h"

class AudioOutput;
class DeviceApi;
class QComboBox;
class QLineEdit;
class QPushButton;

class AudioDlg : public QDialog {
  Q_OBJECT

 public:
  // `settings` is the document's, changed in place; `output` must outlive the dialog.
  AudioDlg(DeviceApi& api, int device, AudioSettings& settings, double centre, AudioOutput& output,
           QWidget* parent = nullptr);
  ~AudioDlg() override;

  // "Update" and Enter: the fields are applied; the dialog stays open.
  void accept() override;
  // "Cancel", Esc and the close box: the audio ends, then the dialog.
  void reject() override;

  // The running thread's counters (tests and reports).
  const AudioPlayerLoop& Loop() const { return *loop_; }
  const AudioOutput& Output() const { return output_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void OnInitDialog();
  void OnSelchangeMode(int index);
  void ShowValues();
  void ReadValues();
  void Submit();
  void EndAudio();

  DeviceApi& api_;
  const int device_;
  AudioSettings& settings_;
  double centre_;
  AudioOutput& output_;
  std::unique_ptr<AudioPlayerLoop> loop_;
  bool started_ = false;

  QLineEdit* frequency_;
  QComboBox* mode_;
  QComboBox* ifBandwidth_;
  QComboBox* lowPass_;
  QComboBox* highPass_;
  QLineEdit* deemphasis_;
};
