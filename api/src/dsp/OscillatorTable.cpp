#include "dsp/OscillatorTable.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace qm {

OscillatorTable::OscillatorTable(std::int64_t length, std::int64_t period)
    : length_(length), period_(period) {
  if (period < 1 || length < period) throw std::invalid_argument("OscillatorTable: bad length or period");
  cos_.Reset(static_cast<std::size_t>(length));
  sin_.Reset(static_cast<std::size_t>(length));
}

void OscillatorTable::Build(std::int64_t cycles) {
  if (built_ && cycles == cycles_) return;
  // The phase of sample i is taken from (i x cycles) mod P, exactly, in double precision: a phase
  // i x w accumulated in single precision drifts by up to 0.01 rad over a period of 80,000 samples,
  // which the frequency detector would read as tens of kilohertz of jitter, and the table would no
  // longer join up with itself at the period.
  const std::int64_t c = ((cycles % period_) + period_) % period_;
  const double step = 2.0 * std::numbers::pi / double(period_);
  for (std::int64_t i = 0; i < length_; ++i) {
    const double phase = double(((i % period_) * c) % period_) * step;
    cos_[static_cast<std::size_t>(i)] = static_cast<float>(std::cos(phase));
    sin_[static_cast<std::size_t>(i)] = static_cast<float>(std::sin(phase));
  }
  cycles_ = cycles;
  built_ = true;
}

}  // namespace qm
