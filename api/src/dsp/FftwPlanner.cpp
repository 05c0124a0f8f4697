#include "dsp/FftwPlanner.h"

#include <fftw3.h>

namespace qm {

std::unique_lock<std::mutex> FftwPlanner::Lock() {
  static std::mutex mutex;
  std::unique_lock<std::mutex> lock(mutex);
  static const bool setUp = [] {
    // Plans use FFTW_ESTIMATE, so no wisdom is loaded and planning never times a transform; the
    // limit only guards against a future change of flags stalling an engine's start.
    fftw_set_timelimit(1.0);
    fftwf_set_timelimit(1.0);
    return true;
  }();
  (void)setUp;
  return lock;
}

}  // namespace qm
