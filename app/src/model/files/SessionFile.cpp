#include "model/files/SessionFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include "model/base/UserMessage.h"
#include "model/files/UserFile.h"
#include "model/units/AmplitudeUnit.h"

namespace {

constexpr const char* kSizeLimitText = "File size limit reached,\nSession saved at\n %s\n";
constexpr const char* kSavedText = "Session Saved at\n %s\n";
constexpr const char* kWriteFailedText = "Error writing session file,\nRecording stopped at\n %s\n";
constexpr const char* kUnreadableText = "Issues opening file for playback";
constexpr const char* kNotPlaybackText = "The file chosen is not a QM40 playback file";
constexpr int kMaxNameClashes = 1000;

std::string WithPath(const char* format, const std::string& path) {
  const int n = std::snprintf(nullptr, 0, format, path.c_str());
  std::string text(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(text.data(), text.size() + 1, format, path.c_str());
  return text;
}

void PutU16(uint8_t*& p, uint16_t v) {
  *p++ = static_cast<uint8_t>(v);
  *p++ = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t*& p, uint32_t v) {
  for (int i = 0; i < 4; ++i) *p++ = static_cast<uint8_t>(v >> (8 * i));
}
void PutF64(uint8_t*& p, double v) {
  const uint64_t bits = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) *p++ = static_cast<uint8_t>(bits >> (8 * i));
}
uint16_t GetU16(const uint8_t*& p) {
  const uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
  p += 2;
  return v;
}
uint32_t GetU32(const uint8_t*& p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  p += 4;
  return v;
}
double GetF64(const uint8_t*& p) {
  uint64_t bits = 0;
  for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
  p += 8;
  return std::bit_cast<double>(bits);
}

// False for a NaN as for any value outside [low, high].
bool Within(double v, double low, double high) {
  return v >= low && v <= high;
}

// Reads fields in order from a buffer, failing once one is cut.
class FieldReader {
 public:
  FieldReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
  bool Has(size_t n) const { return static_cast<size_t>(end_ - p_) >= n; }
  size_t Left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t* Take(size_t n) {
    const uint8_t* at = p_;
    p_ += n;
    return at;
  }
  bool F64(double& v) {
    if (!Has(8)) return false;
    v = GetF64(p_);
    return true;
  }
  bool I32(int32_t& v) {
    if (!Has(4)) return false;
    v = static_cast<int32_t>(GetU32(p_));
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
};

}  // namespace

SessionHeaderParse ParseSessionHeader(const uint8_t* data, size_t size) {
  SessionHeaderParse result;
  SessionHeader& h = result.header;
  FieldReader in(data, size);
  if (!in.Has(4)) {
    result.status = SessionHeaderStatus::NotSession;
    return result;
  }
  const uint8_t* magic = in.Take(4);
  if (GetU32(magic) != kSessionMagic) {
    result.status = SessionHeaderStatus::NotSession;
    return result;
  }
  result.status = SessionHeaderStatus::Malformed;
  if (!in.F64(h.version) || !std::isfinite(h.version)) return result;
  if (!in.Has(kSessionTitleSize)) return result;
  const char* title = reinterpret_cast<const char*>(in.Take(kSessionTitleSize));
  h.title.assign(title, strnlen(title, kSessionTitleSize));

  h.hasSettings = h.version >= 1.0;
  if (h.hasSettings) {
    if (!in.F64(h.Start) || !in.F64(h.Stop) || !in.F64(h.Span) || !in.F64(h.Center) || !in.F64(h.RefLevel) ||
        !in.F64(h.dBPerDiv) || !in.I32(h.AmpUnits)) {
      return result;
    }
    for (double f : {h.Start, h.Stop, h.Span, h.Center}) {
      if (!Within(f, 0, kSessionMaxFrequency)) return result;
    }
    if (!Within(h.RefLevel, -kSessionMaxRefLevel, kSessionMaxRefLevel)) return result;
    if (!(h.dBPerDiv > 0 && h.dBPerDiv <= kSessionMaxDbPerDiv)) return result;
    if (!IsAmplitudeUnit(h.AmpUnits)) return result;
  }

  h.firstRecordOffset = size - in.Left();
  if (in.Left() == 0) {
    // Closed before its first trace: nothing to play, but a session all the same.
    result.status = SessionHeaderStatus::Ok;
    return result;
  }
  if (!in.I32(h.traceLength) || !in.F64(h.binSize) || !in.F64(h.startOffset)) return result;
  if (h.traceLength < 1 || h.traceLength > kSessionMaxTraceLength) return result;
  if (!Within(h.binSize, kSessionMinBinSize, kSessionMaxFrequency)) return result;
  if (!Within(h.startOffset, -kSessionMaxFrequency, kSessionMaxFrequency)) return result;
  h.hasGeometry = true;
  h.firstRecordOffset = size - in.Left();
  result.status = SessionHeaderStatus::Ok;
  return result;
}

std::vector<uint8_t> EncodeSessionHeader(const SweepValues& s, const std::string& title) {
  std::vector<uint8_t> out(4 + 8 + kSessionTitleSize + kSessionSettingsSize, 0);
  uint8_t* p = out.data();
  PutU32(p, kSessionMagic);
  PutF64(p, kSessionVersion);
  std::memcpy(p, title.data(), std::min(title.size(), kSessionTitleSize));
  p += kSessionTitleSize;
  for (double v : {s.Start, s.Stop, s.Span, s.Center, s.RefLevel, s.dBPerDiv}) PutF64(p, v);
  PutU32(p, static_cast<uint32_t>(s.AmpUnits));
  return out;
}

void EncodeSessionGeometry(uint8_t* out, int32_t traceLength, double binSize, double startOffset) {
  PutU32(out, static_cast<uint32_t>(traceLength));
  PutF64(out, binSize);
  PutF64(out, startOffset);
}

void EncodeSessionRecord(uint8_t* out, const SystemTime& t, int32_t sweepNumber, const double* max,
                         const double* min, uint32_t n, uint32_t available) {
  for (uint16_t v : {t.year, t.month, t.dayOfWeek, t.day, t.hour, t.minute, t.second, t.milliseconds}) {
    PutU16(out, v);
  }
  PutU32(out, static_cast<uint32_t>(sweepNumber));
  const uint32_t have = std::min(n, available);
  for (uint32_t i = 0; i < have; ++i) PutF64(out, max[i]);
  for (uint32_t i = have; i < n; ++i) PutF64(out, 0.0);
  for (uint32_t i = 0; i < have; ++i) PutF64(out, min[i]);
  for (uint32_t i = have; i < n; ++i) PutF64(out, 0.0);
}

void DecodeSessionRecord(const uint8_t* in, uint32_t n, SystemTime& t, int32_t& sweepNumber, double* max,
                         double* min) {
  for (uint16_t* field :
       {&t.year, &t.month, &t.dayOfWeek, &t.day, &t.hour, &t.minute, &t.second, &t.milliseconds}) {
    *field = GetU16(in);
  }
  sweepNumber = static_cast<int32_t>(GetU32(in));
  for (uint32_t i = 0; i < n; ++i) max[i] = GetF64(in);
  for (uint32_t i = 0; i < n; ++i) min[i] = GetF64(in);
}

bool SessionRecordIsFinite(const uint8_t* in, uint32_t n) {
  in += kSessionRecordHeaderSize;
  for (uint64_t i = 0; i < 2 * static_cast<uint64_t>(n); ++i) {
    if (!std::isfinite(GetF64(in))) return false;
  }
  return true;
}

SystemTime LocalSystemTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  SystemTime t;
  t.year = static_cast<uint16_t>(local.tm_year + 1900);
  t.month = static_cast<uint16_t>(local.tm_mon + 1);
  t.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
  t.day = static_cast<uint16_t>(local.tm_mday);
  t.hour = static_cast<uint16_t>(local.tm_hour);
  t.minute = static_cast<uint16_t>(local.tm_min);
  t.second = static_cast<uint16_t>(local.tm_sec);
  t.milliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return t;
}

std::string SessionFileName(const SystemTime& t, int clash) {
  char name[96];
  if (clash > 1) {
    std::snprintf(name, sizeof name, "%.4d-%.2d-%.2d %.2dh%.2dm%.2ds (%d).q4p", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, clash);
  } else {
    std::snprintf(name, sizeof name, "%.4d-%.2d-%.2d %.2dh%.2dm%.2ds.q4p", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
  }
  return name;
}

SessionFile::~SessionFile() {
  std::lock_guard lock(mutex_);
  CloseStreamLocked();
}

void SessionFile::Show(const std::optional<Message>& message) {
  if (message) ShowWarning(message->text);
}

void SessionFile::CloseStreamLocked() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
  state_ = SessionState::Closed;
}

void SessionFile::ResetLocked() {
  title_.clear();
  header_ = SessionHeader();
  headerPending_ = true;
  bytesWritten_ = 0;
  fileSize_ = 0;
  recordSize_ = 0;
  nextRecord_ = 0;
  lastRead_ = -1;
}

bool SessionFile::WriteAllLocked(const uint8_t* data, size_t size) {
  if (std::fwrite(data, 1, size, file_) != size) return false;
  fileSize_ += size;
  return true;
}

bool SessionFile::OpenForRecording(const SweepValues& settings, const std::string& folder,
                                   const std::string& title) {
  std::lock_guard lock(mutex_);
  if (state_ != SessionState::Closed) return false;
  const SystemTime now = LocalSystemTime();
  // Never over an existing file: two recordings within one second get names of their own.
  std::string path;
  int fd = -1;
  for (int clash = 1; clash <= kMaxNameClashes && fd < 0; ++clash) {
    path = folder + "/" + SessionFileName(now, clash);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  std::FILE* file = ::fdopen(fd, "wb");
  if (!file) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  // Unbuffered: a record is one large write, and a write that succeeded is on the disk, so a failure
  // can cut the file back to exactly its last whole record.
  std::setvbuf(file, nullptr, _IONBF, 0);
  ResetLocked();
  file_ = file;
  const std::vector<uint8_t> header = EncodeSessionHeader(settings, title);
  if (!WriteAllLocked(header.data(), header.size()) || std::fflush(file_) != 0) {
    std::fclose(file_);
    file_ = nullptr;
    ::unlink(path.c_str());
    ResetLocked();
    return false;
  }
  title_ = title;
  path_ = path;
  lastTime_ = now;
  state_ = SessionState::Recording;
  return true;
}

std::optional<SessionFile::Message> SessionFile::CloseOnSizeLimitLocked() {
  const bool closed = !file_ || std::fclose(file_) == 0;
  file_ = nullptr;
  state_ = SessionState::Closed;
  ResetLocked();
  return Message{WithPath(closed ? kSizeLimitText : kWriteFailedText, path_)};
}

std::optional<SessionFile::Message> SessionFile::FailWriteLocked() {
  // What reached the disk ends on the last whole record (or the header), so the file still plays.
  if (file_) {
    std::fflush(file_);
    if (::ftruncate(::fileno(file_), static_cast<off_t>(fileSize_)) != 0) {
      // The cut record stays; playback stops before it.
    }
    std::fclose(file_);
  }
  file_ = nullptr;
  state_ = SessionState::Closed;
  ResetLocked();
  return Message{WithPath(kWriteFailedText, path_)};
}

bool SessionFile::WriteRecord(const Trace& trace) {
  std::optional<Message> message;
  bool written = false;
  {
    std::lock_guard lock(mutex_);
    if (state_ != SessionState::Recording) return false;
    if (headerPending_) {
      const uint32_t n = std::min<uint32_t>(trace.Bins(), kSessionMaxTraceLength);
      header_.traceLength = static_cast<int32_t>(n);
      header_.binSize = trace.binSize;
      header_.startOffset = trace.startOffset;
      header_.hasGeometry = true;
      recordSize_ = 16 * static_cast<uint64_t>(n);
      buffer_.resize(kSessionRecordHeaderSize + recordSize_);
      uint8_t geometry[kSessionGeometrySize];
      EncodeSessionGeometry(geometry, header_.traceLength, header_.binSize, header_.startOffset);
      headerPending_ = false;
      if (!WriteAllLocked(geometry, sizeof geometry)) message = FailWriteLocked();
    }
    if (!message) {
      if (bytesWritten_ + recordSize_ > sizeLimit_) {
        message = CloseOnSizeLimitLocked();
      } else {
        const uint32_t n = static_cast<uint32_t>(header_.traceLength);
        lastTime_ = LocalSystemTime();
        EncodeSessionRecord(buffer_.data(), lastTime_, trace.sweepNumber, trace.max.data(), trace.min.data(),
                            n, trace.Bins());
        if (WriteAllLocked(buffer_.data(), buffer_.size())) {
          bytesWritten_ += recordSize_;
          written = true;
        } else {
          // Only whole records count: the one that failed is cut back off.
          message = FailWriteLocked();
        }
      }
    }
  }
  Show(message);
  return written;
}

bool SessionFile::CloseRecording() {
  std::optional<Message> message;
  {
    std::lock_guard lock(mutex_);
    if (state_ != SessionState::Recording) return false;
    const bool ok = std::fflush(file_) == 0;
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    state_ = SessionState::Closed;
    // A failed flush or close lost data: that is not a saved session.
    message = Message{WithPath(ok && closed ? kSavedText : kWriteFailedText, path_)};
    ResetLocked();
  }
  Show(message);
  return true;
}

bool SessionFile::OpenForPlayback(const std::string& path, SweepSettings& settings) {
  std::optional<Message> message;
  {
    std::lock_guard lock(mutex_);
    // The stream of a running recording is never replaced.
    if (state_ != SessionState::Closed) return false;
    std::FILE* file = OpenUserFileForReading(path);
    if (!file) {
      message = Message{kUnreadableText};
    } else {
      uint8_t head[kSessionHeaderSize];
      const size_t got = std::fread(head, 1, sizeof head, file);
      const SessionHeaderParse parse = ParseSessionHeader(head, got);
      if (parse.status != SessionHeaderStatus::Ok) {
        std::fclose(file);
        message = Message{kNotPlaybackText};
      } else {
        ResetLocked();
        file_ = file;
        header_ = parse.header;
        title_ = header_.title;
        path_ = path;
        recordSize_ = header_.RecordSize();
        if (header_.hasGeometry) buffer_.resize(recordSize_);
        state_ = SessionState::Playback;
      }
    }
  }
  if (message) {
    Show(message);
    return false;
  }
  const SessionHeader h = Header();
  if (h.hasSettings) {
    settings.Edit([&](SweepValues& v) {
      v.Start = h.Start;
      v.Stop = h.Stop;
      v.Span = h.Span;
      v.Center = h.Center;
      v.RefLevel = h.RefLevel;
      v.dBPerDiv = h.dBPerDiv;
      v.AmpUnits = h.AmpUnits;
    });
  }
  return true;
}

SessionFile::RecordLoad SessionFile::LoadRecordLocked(int64_t index) {
  // Records are found by index, so a cut record never shifts the ones read after it.
  const uint64_t offset = header_.firstRecordOffset + static_cast<uint64_t>(index) * recordSize_;
  if (::fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0) return RecordLoad::Missing;
  if (std::fread(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size()) {
    std::clearerr(file_);
    return RecordLoad::Missing;
  }
  return SessionRecordIsFinite(buffer_.data(), static_cast<uint32_t>(header_.traceLength))
             ? RecordLoad::Whole
             : RecordLoad::Damaged;
}

bool SessionFile::ReadRecord(Trace& trace, const std::function<bool()>& keepGoing) {
  // The lock is let go after each damaged record, so that a file of many never holds up those who
  // only ask for the state, nor a stop.
  for (;;) {
    std::lock_guard lock(mutex_);
    if (state_ != SessionState::Playback || !header_.hasGeometry) return false;
    const int64_t index = nextRecord_;
    const RecordLoad load = LoadRecordLocked(index);
    // At the end (or a cut record) the position stays: the end is looked at again next time.
    if (load == RecordLoad::Missing) return false;
    if (load == RecordLoad::Damaged) {
      nextRecord_ = index + 1;
      if (keepGoing && !keepGoing()) return false;
      continue;
    }
    const uint32_t n = static_cast<uint32_t>(header_.traceLength);
    if (trace.Capacity() < n) trace.Resize(n);
    trace.length = n;
    trace.binSize = header_.binSize;
    trace.startOffset = header_.startOffset;
    int32_t sweepNumber = 0;
    DecodeSessionRecord(buffer_.data(), n, trace.timestamp, sweepNumber, trace.max.data(), trace.min.data());
    trace.sweepNumber = sweepNumber;
    lastRead_ = index;
    nextRecord_ = index + 1;
    return true;
  }
}

bool SessionFile::StepBack(const std::function<bool()>& keepGoing) {
  std::unique_lock lock(mutex_);
  if (state_ != SessionState::Playback || !header_.hasGeometry) return false;
  for (int64_t index = lastRead_ - 1; index >= 0; --index) {
    if (LoadRecordLocked(index) == RecordLoad::Whole) {
      nextRecord_ = index;
      return true;
    }
    lock.unlock();
    if (keepGoing && !keepGoing()) return false;
    lock.lock();
    if (state_ != SessionState::Playback) return false;
  }
  return false;
}

bool SessionFile::Rewind() {
  std::lock_guard lock(mutex_);
  if (state_ != SessionState::Playback) return false;
  nextRecord_ = 0;
  lastRead_ = -1;
  return true;
}

void SessionFile::ClosePlayback() {
  std::lock_guard lock(mutex_);
  if (state_ != SessionState::Playback) return;
  CloseStreamLocked();
  ResetLocked();
}

int SessionFile::State() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string SessionFile::Title() const {
  std::lock_guard lock(mutex_);
  return title_;
}

std::string SessionFile::Path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

SessionHeader SessionFile::Header() const {
  std::lock_guard lock(mutex_);
  return header_;
}
