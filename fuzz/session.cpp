// Session recordings (".q4p"): the header parses the same from the file's first bytes as from the
// whole file; a file opens exactly when its header parses and its records fit the header's count (the
// check reading no more than the bytes it names), and a count above one that fits a file holding two
// of its stamps, the second a date, is refused; a playback of any file reads exactly its whole records that
// are sound (a date for a stamp, only finite amplitudes), stepping back and rewinding within them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "FuzzFile.h"
#include "model/base/UserMessage.h"
#include "model/files/SessionFile.h"

namespace {

class NoMessages : public MessagePresenter {
 public:
  void Show(MessageKind, const std::string&) override {}
  [[noreturn]] void Fatal(const std::string&) override { std::abort(); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static NoMessages quiet;
  SetMessagePresenter(&quiet);
  const SessionHeaderParse whole = ParseSessionHeader(data, size);
  const SessionHeaderParse head = ParseSessionHeader(data, std::min(size, kSessionHeaderSize));
  if (whole.status != head.status) std::abort();
  const SessionHeader& h = whole.header;
  if (whole.status == SessionHeaderStatus::Ok) {
    if (h.firstRecordOffset > size || h.firstRecordOffset != head.header.firstRecordOffset) std::abort();
    if (h.hasGeometry && (h.traceLength < 1 || h.traceLength > kSessionMaxTraceLength)) std::abort();
  }

  bool fits = true;
  if (whole.status == SessionHeaderStatus::Ok && h.hasGeometry) {
    const uint8_t* records = data + h.firstRecordOffset;
    const uint64_t recordBytes = size - h.firstRecordOffset;
    // Copies of exactly the bytes the check is given, so that a read past them is caught.
    auto fitsCount = [&](int32_t n) {
      const bool zeros = SessionSecondStampIsZero(n, recordBytes, records);
      const std::vector<uint8_t> head(records, records + SessionRecordsHeadSize(n, recordBytes, zeros));
      return SessionRecordsFitCount(n, recordBytes, head.data());
    };
    fits = fitsCount(h.traceLength);
    // A true count finds its own second stamp inside any larger count's record (a second record of
    // zeros has none to find).
    if (fits && h.RecordSize() + 16 <= recordBytes && h.traceLength < kSessionMaxTraceLength &&
        !SessionSecondStampIsZero(h.traceLength, recordBytes, records)) {
      const int32_t larger = h.traceLength + 1 + static_cast<int32_t>(data[size - 1]);
      if (fitsCount(std::min(larger, kSessionMaxTraceLength))) std::abort();
    }
  }

  const std::string path = FuzzFile("session.q4p", data, size);
  SessionFile file;
  SweepSettings settings;
  const bool opened = file.OpenForPlayback(path, settings);
  if (opened != (whole.status == SessionHeaderStatus::Ok && fits)) std::abort();
  if (opened) {
    const uint64_t stored = h.hasGeometry ? (size - h.firstRecordOffset) / h.RecordSize() : 0;
    uint64_t records = 0;
    for (uint64_t k = 0; k < stored; ++k) {
      const uint8_t* record = data + h.firstRecordOffset + k * h.RecordSize();
      if (SessionRecordIsSound(record, static_cast<uint32_t>(h.traceLength))) ++records;
    }
    Trace trace;
    uint64_t read = 0;
    while (file.ReadRecord(trace)) {
      if (++read > records || trace.length != static_cast<uint32_t>(h.traceLength)) std::abort();
      if (!IsSessionDate(trace.timestamp)) std::abort();
      for (uint32_t i = 0; i < trace.length; ++i) {
        if (!std::isfinite(trace.max[i]) || !std::isfinite(trace.min[i])) std::abort();
      }
    }
    if (read != records) std::abort();
    if (file.StepBack() != (records >= 2)) std::abort();
    if (records >= 2 && !file.ReadRecord(trace)) std::abort();
    file.Rewind();
    if (file.ReadRecord(trace) != (records >= 1)) std::abort();
    file.ClosePlayback();
  }
  std::remove(path.c_str());
  SetMessagePresenter(nullptr);
  return 0;
}
