// The first model's audio demodulation initiate: one streaming tuning around the demodulation
// centre, and the audio engine fed by it.

#include <exception>
#include <memory>

#include "corrections/Corrections40.h"
#include "device/Device40.h"
#include "engines/AudioDemodEngine.h"
#include "plan/SweepPlanner.h"
#include "settings/Settings.h"

namespace qm {

qmStatus Device40::InitiateAudioDemod() {
  if (!corrections || !settings) return qmDeviceNotOpenErr;
  // The centre reaches the tuning-word arithmetic unchecked otherwise (a NaN or a huge value has
  // no tuning word): one the analyzer cannot tune to is refused, with nothing sent.
  const double centre = Demod().centerFreq;
  if (!(centre >= 0.0 && centre <= Settings40::kMaxFrequency)) return qmInvalidParameterErr;
  PlanTarget target = Target();
  const AudioPlanResult planned = PlanAudioDemod40(target, centre);
  if (planned.status != qmNoError) return planned.status;

  // The engine is built before the stream starts, so its first pairs are not lost; one that cannot
  // be built leaves the device idle with nothing sent. It works in true frequencies: the device is
  // tuned to the adjusted realised frequency, and streams around it times the reference factor.
  std::shared_ptr<AudioDemodEngine> engine;
  try {
    engine = std::make_shared<AudioDemodEngine>(Demod(), planned.realisedFrequency * referenceFactor);
  } catch (const std::exception&) {
    // Memory or a thread that cannot be had.
    return qmAllocationLimitErr;
  }
  engine->SetStallLimit(stallLimit);

  corrections->SetOperatingPoint(double(temperature.load()), *settings, plan);
  const qmStatus tuned = TuneSingle(planned.tunedFrequency);
  if (tuned != qmNoError) {
    engine->Release();
    return tuned;
  }
  mode.store(qmAudioDemod);
  BuildCorrectionTable(qmAudioDemod);
  AttachEngine(std::move(engine));
  const qmStatus posted = PostCommand();
  if (posted != qmNoError) {
    // Nothing streams: the device goes back to idle rather than waiting on audio that cannot come.
    mode.store(qmIdle);
    ReleaseEngines();
    steps.clear();
  }
  return posted;
}

}  // namespace qm
