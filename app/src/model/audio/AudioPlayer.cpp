/*
 * Converts demodulated float blocks to 16-bit PCM and advances a tuning target from button presses
 * and holds. It configures the device's demodulation, but re-initiates only when the centre leaves
 * the last window. It also turns the dialog's fields to text and back. The texts keep the centre,
 * IF bandwidth and low-pass in kHz and the high-pass in Hz, so formatting divides those three by
 * 1000 and reading multiplies them back.
 */
#include "model/audio/AudioPlayer.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "model/base/DeviceApi.h"
#include "model/units/NumberFormat.h"

int ClampAudioMode(int mode) {
  if (mode < qmDemodAM) return qmDemodAM;
  if (mode > qmDemodCW) return qmDemodCW;
  return mode;
}

int16_t PcmFromSample(float sample) {
  // The sample is truncated before the range checks: 0.5 gives 5000, while 4.0 gives 40000 and
  // saturates at 32767.
  const double scaled = std::trunc(static_cast<double>(sample) * 10000.0);
  if (std::isnan(scaled)) return 0;
  if (scaled >= std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  if (scaled <= std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  return static_cast<int16_t>(scaled);
}

void ConvertBlock(const float* block, int16_t* pcm, int count) {
  for (int i = 0; i < count; ++i) pcm[i] = PcmFromSample(block[i]);
}

bool RepeatButton::Poll(bool down, int presses, double& target) {
  if (presses > 0) {
    heldCount = 0;
    target += presses * step;
    return true;
  }
  if (!down) {
    heldCount = 0;
    return false;
  }
  ++heldCount;
  if (heldCount < 2) return false;
  // Holding speeds the tuning up. With a step of 1000, the second held poll adds 200 and the third
  // adds 300.
  target += heldCount * step / 10;
  return true;
}

bool ApplyDemod(DeviceApi& api, int device, const AudioRequest& request, DemodWindow& window) {
  const AudioSettings& s = request.settings;
  api.ConfigureDemod(device, s.mode, request.centre, static_cast<float>(s.ifBandwidth),
                     static_cast<float>(s.lowPass), static_cast<float>(s.highPass),
                     static_cast<float>(s.deemphasis));
  // The demodulation is configured on every call; only the initiate is skipped while the centre
  // stays inside the window.
  if (window.Contains(request.centre)) return false;
  if (api.Initiate(device, qmAudioDemod, 0) != qmNoError) return false;
  window.low = request.centre - kDemodWindowHalfWidth;
  window.high = request.centre + kDemodWindowHalfWidth;
  return true;
}

AudioTexts FormatAudioTexts(const AudioRequest& request) {
  const AudioSettings& s = request.settings;
  return {FormatFixed(6, request.centre / 1000), FormatFixed(2, s.deemphasis),
          FormatFixed(6, s.ifBandwidth / 1000), FormatFixed(6, s.lowPass / 1000), FormatFixed(6, s.highPass)};
}

double ReadAudioNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                             text[i] == '\f' || text[i] == '\v'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // from_chars takes neither a sign before a minus nor a leading '+'.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) return 0;
  double value = 0;
  const auto result = std::from_chars(text.data() + i, text.data() + text.size(), value);
  if (result.ec == std::errc::invalid_argument) return 0;
  // Out of range: from_chars leaves the value alone; the C library answers ±HUGE_VAL or 0.
  if (result.ec == std::errc::result_out_of_range) return 0;
  // The sign is applied after parsing, so "-1.5e3" reads as -1500.
  return negative ? -value : value;
}

AudioRequest ReadAudioTexts(const AudioTexts& texts, const AudioRequest& previous) {
  AudioRequest r = previous;
  r.settings.ifBandwidth = ReadAudioNumber(texts.ifBandwidth) * 1000;
  r.settings.lowPass = ReadAudioNumber(texts.lowPass) * 1000;
  // The high-pass text is already in hertz, so unlike the other frequencies it is not scaled.
  r.settings.highPass = ReadAudioNumber(texts.highPass);
  r.centre = ReadAudioNumber(texts.centre) * 1000;
  r.settings.deemphasis = ReadAudioNumber(texts.deemphasis);
  return r;
}
