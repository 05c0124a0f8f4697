/*
 * Validates a caller's time gate and stores all three values only after every check passes, so a
 * refused call leaves the previous gate in place.
 */
#include "settings/GateSettings.h"

#include <cmath>

namespace qm {

namespace {

constexpr double kMaxGateTimeout = 3.0;

}  // namespace

qmStatus GateSettings::Set(double newDelay, double newLength, double newTimeout) {
  // Written so that a non-number fails.
  const bool valid =
      newLength >= 0 && newTimeout >= newLength && newTimeout >= 0 && newTimeout <= kMaxGateTimeout;
  if (!valid || !std::isfinite(newDelay)) return qmInvalidParameterErr;
  delay = newDelay;
  length = newLength;
  timeout = newTimeout;
  return qmNoError;
}

}  // namespace qm
