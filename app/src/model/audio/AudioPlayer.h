#pragma once
// The audio player's pieces that need no thread and no widget: the 16-bit conversion of the audio
// blocks, the tuning buttons' repeat rule, the frequency window that decides when the device is tuned
// anew, and the texts of the dialog's fields.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/base/AudioSettings.h"

class DeviceApi;

inline constexpr int kAudioBlockSamples = 4096;  // one qmFetchAudio block, 128 ms at 32 kS/s
inline constexpr int kAudioSampleRate = 32000;
inline constexpr int kAudioBlockMs = kAudioBlockSamples * 1000 / kAudioSampleRate;
// How far the centre may move from the last initiate before the device is tuned anew.
inline constexpr double kDemodWindowHalfWidth = 8000000.0;

// The rows of the mode list; row i carries the modulation i (qmDemodAM ... qmDemodCW).
inline constexpr std::array<std::string_view, 5> kAudioModeNames = {"AM", "FM", "USB", "LSB", "CW"};
inline constexpr std::array<std::string_view, 4> kIfBandwidthChoices = {"60", "120", "160", "200"};  // kHz
inline constexpr std::array<std::string_view, 3> kLowPassChoices = {"3", "8", "12"};                 // kHz
inline constexpr std::array<std::string_view, 2> kHighPassChoices = {"20", "100"};                   // Hz

// A mode outside the list becomes its nearest row.
int ClampAudioMode(int mode);

// One audio sample (full scale 1.0) as a 16-bit PCM sample: × 10,000 truncated towards zero. Louder
// samples saturate rather than wrap into a click of the other sign; NaN is silence.
int16_t PcmFromSample(float sample);
void ConvertBlock(const float* block, int16_t* pcm, int count);

// One tuning button, polled once per audio block.
struct RepeatButton {
  double step = 0;  // Hz
  int heldCount = 0;

  // `down`: the button is held now; `presses`: the presses since the last poll (each press counts,
  // even one released before this poll). A press moves `target` by one step at once; a button held
  // since the last poll moves it by heldCount × step / 10 from its second held poll on. True when
  // `target` changed.
  bool Poll(bool down, int presses, double& target);
};

// The band around the centre of the last successful initiate.
struct DemodWindow {
  double low = 0;
  double high = 0;
  bool Contains(double centre) const { return !(centre < low || centre > high); }
};

// The dialog's values as the audio thread uses them.
struct AudioRequest {
  AudioSettings settings;
  double centre = 0;  // Hz
};

// Configures the demodulation and, when the centre left the window, initiates audio mode around it;
// the window follows only a successful initiate, so a refused centre is tried again next time.
// True when it initiated successfully.
bool ApplyDemod(DeviceApi& api, int device, const AudioRequest& request, DemodWindow& window);

// The texts of the dialog's fields, in the C locale whatever the user's locale.
struct AudioTexts {
  std::string centre;       // kHz, "%lf"
  std::string deemphasis;   // us, "%.2lf"
  std::string ifBandwidth;  // kHz, "%lf"
  std::string lowPass;      // kHz, "%lf"
  std::string highPass;     // Hz, "%lf"
};
AudioTexts FormatAudioTexts(const AudioRequest& request);
// The leading decimal number of a field's text (C locale; leading blanks skipped); 0 when none.
double ReadAudioNumber(std::string_view text);
// The request the texts describe; the mode stays that of `previous`.
AudioRequest ReadAudioTexts(const AudioTexts& texts, const AudioRequest& previous);
