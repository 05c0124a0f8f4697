#include "model/document/DeviceSession.h"

#include <algorithm>

#include "model/settings/BandwidthTables.h"
#include "model/units/AmplitudeUnit.h"

namespace {

constexpr float kMinUsbVoltage = 4.4f;

// Port 2 listens for the trigger on the chosen edge.
unsigned int TriggerPort(int edge) {
  if (edge == qmRisingEdge) return qmPortTwoTrigInRising;
  if (edge == qmFallingEdge) return qmPortTwoTrigInFalling;
  return qmPortTwoOff;
}

}  // namespace

bool DeviceSession::Open() {
  if (isOpen) return true;
  int h = -1;
  const qmStatus status = api_.OpenDevice(&h);
  if (status != qmNoError) {
    lastStatus = status;
    handle = -1;
    return false;
  }
  handle = h;
  int type = kNoDeviceType;
  api_.GetDeviceType(h, &type);
  deviceType = type;
  isOpen = true;
  int serial = 0;
  api_.GetSerialNumber(h, &serial);
  serialNumber = serial;
  voltageOk = ReadDiagnostics(h, true) >= kMinUsbVoltage;
  lastStatus = 0;
  return true;
}

void DeviceSession::SelfCalibrate() {
  const int h = handle;
  api_.SelfCal(h);
  ReadDiagnostics(h, true);
  recalNeeded = false;
  lastStatus = 0;
}

void DeviceSession::QueryDiagnostics() {
  voltageOk = ReadDiagnostics(handle, false) >= kMinUsbVoltage;
}

float DeviceSession::ReadDiagnostics(int h, bool calibration) {
  float t = 0, v = 0, a = 0;
  api_.QueryDiagnostics(h, &t, nullptr, nullptr, &v, &a);
  if (calibration) calTemperature = t;
  temperature = t;
  usbVoltage = v;
  usbCurrent = a;
  return v;
}

void DeviceSession::Close() {
  if (isOpen) api_.CloseDevice(handle);
  handle = -1;
  isOpen = false;
  lastStatus = 0;
}

bool DeviceSession::Configure(const SweepValues& s, int mode, TraceGeometry& geometry) {
  const int h = handle;

  if (isOpen) {
    lastStatus = api_.Abort(h);
  } else {
    lastStatus = -1;
  }

  int initiateMode = 0;
  switch (mode) {
    case AnalysisMode::Swept:
      initiateMode = qmSweeping;
      break;
    case AnalysisMode::RealTime:
      initiateMode = qmRealTime;
      break;
    case AnalysisMode::ZeroSpan:
      initiateMode = qmZeroSpan;
      break;
    case AnalysisMode::TimeGate:
      initiateMode = qmTimeGate;
      break;
    default:
      // Idle or Playback: the acquisition is ending or plays a file; nothing is to be measured.
      lastStatus = qmInvalidModeErr;
      return false;
  }

  // From here on the first non-zero status, warnings included, ends the chain.
  auto step = [this](qmStatus status) {
    lastStatus = status;
    return status == qmNoError;
  };

  const int detector = s.VideoDisplayMode == qmAverage ? qmAverage : qmMinMax;
  const int scale = IsLogUnit(s.AmpUnits) ? qmLogScale : qmLinScale;
  if (!step(api_.ConfigureAcquisition(h, detector, scale))) return false;
  if (!step(api_.ConfigureCenterSpan(h, s.Center, s.Span))) return false;
  const double refDbm = ConvertAmplitudeOrKeep(s.AmpUnits, AmplitudeUnit::dBm, s.RefLevel);
  if (!step(api_.ConfigureLevel(h, refDbm, s.Attenuation))) return false;
  if (!step(api_.ConfigureGain(h, s.Gain))) return false;

  double sweepTime = 0;
  if (mode == AnalysisMode::Swept || mode == AnalysisMode::ZeroSpan) sweepTime = s.SweepTime / 1000.0;
  if (mode == AnalysisMode::RealTime) sweepTime = s.RTAccumTime / 1000.0;
  // The library knows native and non-native bandwidths only; an EMC row is a non-native RBW with
  // its own VBW.
  double rbw = s.RBW;
  double vbw = s.VBW;
  int rbwType = s.RBWType;
  if (rbwType == kEmcRbw) {
    const auto& row = EMCRBWTable[std::clamp(s.EMCIndex, 0, kLastEMCRow)];
    rbw = row.rbw;
    vbw = row.vbw;
    rbwType = qmNonNativeRbw;
  }
  const int rejection = s.SpurReject ? qmSpurReject : qmNoSpurReject;
  if (!step(api_.ConfigureSweepCoupling(h, rbw, vbw, sweepTime, rbwType, rejection))) return false;
  if (!step(api_.ConfigureWindow(h, s.WindowType))) return false;
  if (!step(api_.ConfigureProcUnits(h, s.VideoProcUnits))) return false;

  unsigned int port2 = qmPortTwoOff;
  if (mode == AnalysisMode::TimeGate) {
    port2 = TriggerPort(s.GateEdgeType);
    if (!step(api_.ConfigureTimeGate(h, s.GateDelay, s.GateLength, s.GateTimeout))) return false;
  } else if (mode == AnalysisMode::ZeroSpan) {
    if (s.TriggerType == qmExternalTrigger) port2 = TriggerPort(s.TriggerEdge);
    if (!step(api_.ConfigureTrigger(h, s.TriggerType, s.TriggerEdge, s.ZeroSpanTrigger,
                                    s.MaxTriggerSweepTime / 1000.0))) {
      return false;
    }
  }
  if (!step(api_.ConfigureIO(h, static_cast<unsigned int>(s.PortOneMask), port2))) return false;
  // A real-time interval under the QM90's 1 ms is run at 1 ms with a warning, as the QM40 runs it
  // without one: the measurement is running, and ending the chain here would throw away what the user
  // typed without a word.
  const qmStatus initiated = api_.Initiate(h, initiateMode, s.ZeroSpanDemod);
  if (!step(initiated == qmAdjustedParameterWarn ? qmNoError : initiated)) return false;

  TraceGeometry g;
  if (!step(api_.QueryTraceInfo(h, &g.length, &g.binSize, &g.start))) return false;
  geometry = g;
  lastStatus = 0;
  return true;
}

DeviceStatus ReadDeviceStatus(const DeviceSession& session) {
  DeviceStatus status;
  status.isOpen = session.isOpen;
  status.temperature = session.temperature;
  status.ifOverload = session.ifOverload;
  status.recalNeeded = session.recalNeeded;
  status.voltageOk = session.voltageOk;
  status.usbVoltage = session.usbVoltage;
  status.usbCurrent = session.usbCurrent;
  return status;
}
