/*
 * Stands in for the analyzer's device interface. Overrides fill any out-parameters from the public
 * fields and pass the call's name and arguments, as text, to Answer. Answer records "Name(a,b)"
 * and picks the status from a per-name queue, then a per-name fixed answer, then a default based
 * on the handle. Tests set the answer fields before the calls and read Calls or Count afterwards.
 * The call record and the queues share one mutex, so a worker thread can make calls while the test
 * reads.
 */
#pragma once
// A device interface that records every call with its arguments and answers what the test sets.

#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "model/base/DeviceApi.h"

class FakeDeviceApi : public DeviceApi {
 public:
  // Answers; a call not named in `status` answers qmNoError, or qmDeviceNotOpenErr on handle -1.
  std::map<std::string, qmStatus> status;
  // Only OpenDevice reads this; status and sequence have no effect on opening.
  qmStatus openStatus = qmNoError;
  // The handle OpenDevice gives back on success; a call later made with a negative handle defaults
  // to qmDeviceNotOpenErr.
  int openHandle = 0;
  int deviceType = qmDeviceQM40;
  int serial = 12345;
  float temperature = 30.5f;
  float usbVoltage = 5.0f;
  float usbCurrent = 0.4f;
  int traceLength = 1001;
  double binSize = 5989000.0;
  double traceStart = 11000000.0;
  // Trace lengths of later qmQueryTraceInfo calls, taken in turn before `traceLength` applies.
  std::vector<int> lengths;
  // Runs inside OpenDevice, before it answers.
  std::function<void()> onOpen;
  // Answers of later calls of one name, taken in turn before `status` applies.
  std::map<std::string, std::vector<qmStatus>> sequence;

  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Matches entries that start with the name followed by "(", so Count("Configure") matches none
  // of the ConfigureX calls.
  int Count(const std::string& name) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : calls_) n += c.rfind(name + "(", 0) == 0;
    return n;
  }

  // Unlike the other calls it bypasses Answer: onOpen runs before the call is recorded, status and
  // sequence are not consulted, and a failure writes -1 to the handle.
  qmStatus OpenDevice(int* device) override {
    if (onOpen) onOpen();
    Record("OpenDevice", {});
    if (openStatus != qmNoError) {
      *device = -1;
      return openStatus;
    }
    *device = openHandle;
    return qmNoError;
  }
  qmStatus CloseDevice(int device) override { return Answer("CloseDevice", device, {Str(device)}); }
  qmStatus GetDeviceType(int device, int* type) override {
    *type = deviceType;
    return Answer("GetDeviceType", device, {Str(device)});
  }
  qmStatus GetSerialNumber(int device, int* s) override {
    *s = serial;
    return Answer("GetSerialNumber", device, {Str(device)});
  }
  // Only t, v and a are filled, each only when non-null; d1 and d2 are not written and are
  // recorded only as "ptr" or "null".
  qmStatus QueryDiagnostics(int device, float* t, float* d1, float* d2, float* v, float* a) override {
    if (t) *t = temperature;
    if (v) *v = usbVoltage;
    if (a) *a = usbCurrent;
    return Answer("QueryDiagnostics", device, {Str(device), d1 ? "ptr" : "null", d2 ? "ptr" : "null"});
  }
  qmStatus Preset(int device) override { return Answer("Preset", device, {Str(device)}); }
  qmStatus SelfCal(int device) override { return Answer("SelfCal", device, {Str(device)}); }
  qmStatus Abort(int device) override { return Answer("Abort", device, {Str(device)}); }
  qmStatus ConfigureAcquisition(int device, int detector, int scale) override {
    return Answer("ConfigureAcquisition", device, {Str(device), Str(detector), Str(scale)});
  }
  qmStatus ConfigureCenterSpan(int device, double center, double span) override {
    return Answer("ConfigureCenterSpan", device, {Str(device), Str(center), Str(span)});
  }
  qmStatus ConfigureLevel(int device, double refLevel, double attenuation) override {
    return Answer("ConfigureLevel", device, {Str(device), Str(refLevel), Str(attenuation)});
  }
  qmStatus ConfigureGain(int device, int gain) override {
    return Answer("ConfigureGain", device, {Str(device), Str(gain)});
  }
  qmStatus ConfigureSweepCoupling(int device, double rbw, double vbw, double sweepTime, int rbwType,
                                  int rejection) override {
    return Answer("ConfigureSweepCoupling", device,
                  {Str(device), Str(rbw), Str(vbw), Str(sweepTime), Str(rbwType), Str(rejection)});
  }
  qmStatus ConfigureWindow(int device, int window) override {
    return Answer("ConfigureWindow", device, {Str(device), Str(window)});
  }
  qmStatus ConfigureProcUnits(int device, int units) override {
    return Answer("ConfigureProcUnits", device, {Str(device), Str(units)});
  }
  qmStatus ConfigureTrigger(int device, int type, int edge, double level, double timeout) override {
    return Answer("ConfigureTrigger", device, {Str(device), Str(type), Str(edge), Str(level), Str(timeout)});
  }
  qmStatus ConfigureTimeGate(int device, double delay, double length, double timeout) override {
    return Answer("ConfigureTimeGate", device, {Str(device), Str(delay), Str(length), Str(timeout)});
  }
  qmStatus ConfigureIO(int device, unsigned int port1, unsigned int port2) override {
    return Answer("ConfigureIO", device, {Str(device), Hex(port1), Hex(port2)});
  }
  qmStatus ConfigureDemod(int device, int modulation, double centerFreq, float ifBandwidth, float lowPassFreq,
                          float highPassFreq, float fmDeemphasis) override {
    return Answer("ConfigureDemod", device,
                  {Str(device), Str(modulation), Str(centerFreq), Str(ifBandwidth), Str(lowPassFreq),
                   Str(highPassFreq), Str(fmDeemphasis)});
  }
  qmStatus Initiate(int device, int mode, int flag) override {
    return Answer("Initiate", device, {Str(device), Str(mode), Str(flag)});
  }
  // Answer runs before the lock is taken because Record locks the same non-recursive mutex. On
  // failure no out-parameter is written. Each success takes one entry of lengths: lengths {10, 20}
  // gives 10, then 20, then traceLength.
  qmStatus QueryTraceInfo(int device, int* traceSize, double* bin, double* start) override {
    const qmStatus s = Answer("QueryTraceInfo", device, {Str(device)});
    if (s == qmNoError) {
      std::lock_guard lock(mutex_);
      *traceSize = traceLength;
      if (!lengths.empty()) {
        *traceSize = lengths.front();
        lengths.erase(lengths.begin());
      }
      *bin = binSize;
      *start = traceStart;
    }
    return s;
  }
  qmStatus FetchTrace(int device, int arraySize, double*, double*) override {
    return Answer("FetchTrace", device, {Str(device), Str(arraySize)});
  }
  qmStatus FetchAudio(int device, float*) override { return Answer("FetchAudio", device, {Str(device)}); }

  // The classic locale and 12 significant digits make the recorded text the same under any global
  // locale. For example, 100e6 gives "100000000", while 0.4f gives "0.40000000596" because a float
  // widens to double before printing.
  template <class T>
  static std::string Str(T value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(12);
    out << value;
    return out.str();
  }
  static std::string Hex(unsigned int value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
  }

 private:
  // The string is built before the lock is taken; arguments are joined by commas with no spaces,
  // e.g. "ConfigureGain(0,3)".
  void Record(const std::string& name, const std::vector<std::string>& args) {
    std::string call = name + "(";
    for (std::size_t i = 0; i < args.size(); ++i) call += (i ? "," : "") + args[i];
    std::lock_guard lock(mutex_);
    calls_.push_back(call + ")");
  }
  // A non-empty sequence queue for the name wins and loses its front entry; otherwise a status
  // entry applies; otherwise the default depends on the handle. For example, two queued Abort
  // answers serve the first two Abort calls, and the third gets status["Abort"], or qmNoError for
  // handle 0. The call is recorded even when its answer is an error.
  qmStatus Answer(const std::string& name, int device, const std::vector<std::string>& args) {
    Record(name, args);
    std::lock_guard lock(mutex_);
    auto seq = sequence.find(name);
    if (seq != sequence.end() && !seq->second.empty()) {
      const qmStatus s = seq->second.front();
      seq->second.erase(seq->second.begin());
      return s;
    }
    auto it = status.find(name);
    if (it != status.end()) return it->second;
    return device < 0 ? qmDeviceNotOpenErr : qmNoError;
  }

  // Guards calls_ and the lengths and sequence queues while calls take from them; status, onOpen
  // and the value fields are read without it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};
