/*
 * Validates all four trigger arguments before writing any field, so a rejected call leaves the
 * previous trigger as it was.
 */
#include "settings/TriggerSettings.h"

#include <cmath>

namespace qm {

namespace {

constexpr double kMinTriggerTimeout = 0.001;
constexpr double kMaxTriggerTimeout = 0.256;

}  // namespace

qmStatus TriggerSettings::Set(int newType, int newEdge, double newLevel, double newTimeout) {
  if (newType < qmNoTrigger || newType > qmExternalTrigger) return qmInvalidParameterErr;
  if (newEdge != qmRisingEdge && newEdge != qmFallingEdge) return qmInvalidParameterErr;
  if (!std::isfinite(newLevel) || std::isnan(newTimeout)) return qmInvalidParameterErr;
  type = newType;
  edge = newEdge;
  level = newLevel;
  // Infinite timeouts pass the NaN check and clamp to a bound: +inf gives 0.256 s, and 0 or -inf
  // gives 0.001 s.
  timeout = std::fmin(std::fmax(newTimeout, kMinTriggerTimeout), kMaxTriggerTimeout);
  return qmNoError;
}

}  // namespace qm
