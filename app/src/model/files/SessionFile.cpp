#include "model/files/SessionFile.h"

#include <fcntl.h>
#include <sys/stat.h>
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
SystemTime GetTime(const uint8_t*& p) {
  SystemTime t;
  for (uint16_t* field :
       {&t.year, &t.month, &t.dayOfWeek, &t.day, &t.hour, &t.minute, &t.second, &t.milliseconds}) {
    *field = GetU16(p);
  }
  return t;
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

constexpr uint16_t kFirstYear = 1601;
constexpr uint16_t kLastYear = 30827;

uint64_t RecordSizeOf(uint64_t n) {
  return kSessionRecordHeaderSize + 16 * n;
}

bool DateAt(const uint8_t* p) {
  return IsSessionDate(GetTime(p));
}

bool AllZero(const uint8_t* p, uint64_t size) {
  return std::all_of(p, p + size, [](uint8_t b) { return b == 0; });
}

bool ReadAt(std::FILE* file, uint64_t offset, uint8_t* data, size_t size) {
  return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(data, 1, size, file) == size;
}

// Reads what the check of the records against the header's count needs; the message when the file is
// refused, none when it plays.
const char* RecordsRefusal(std::FILE* file, const SessionHeader& h) {
  struct stat info {};
  if (::fstat(::fileno(file), &info) != 0 || static_cast<uint64_t>(info.st_size) < h.firstRecordOffset) {
    return kUnreadableText;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size) - h.firstRecordOffset;
  std::vector<uint8_t> head(SessionRecordsHeadSize(h.traceLength, size));
  if (!ReadAt(file, h.firstRecordOffset, head.data(), head.size())) return kUnreadableText;
  // Only a second stamp of zeros asks for the rest of the second record.
  if (SessionSecondStampIsZero(h.traceLength, size, head.data())) {
    head.resize(SessionRecordsHeadSize(h.traceLength, size, true));
    if (!ReadAt(file, h.firstRecordOffset, head.data(), head.size())) return kUnreadableText;
  }
  return SessionRecordsFitCount(h.traceLength, size, head.data()) ? nullptr : kNotPlaybackText;
}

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
  t = GetTime(in);
  sweepNumber = static_cast<int32_t>(GetU32(in));
  for (uint32_t i = 0; i < n; ++i) max[i] = GetF64(in);
  for (uint32_t i = 0; i < n; ++i) min[i] = GetF64(in);
}

bool SessionRecordIsSound(const uint8_t* in, uint32_t n) {
  if (!DateAt(in)) return false;
  in += kSessionRecordHeaderSize;
  for (uint64_t i = 0; i < 2 * static_cast<uint64_t>(n); ++i) {
    if (!std::isfinite(GetF64(in))) return false;
  }
  return true;
}

uint64_t SessionRecordsHeadSize(int32_t n, uint64_t size, bool secondStampZero) {
  const uint64_t record = RecordSizeOf(static_cast<uint64_t>(n));
  return std::min(size, secondStampZero ? 2 * record : record + 16);
}

bool SessionSecondStampIsZero(int32_t n, uint64_t size, const uint8_t* head) {
  const uint64_t record = RecordSizeOf(static_cast<uint64_t>(n));
  return record + 16 <= size && AllZero(head + record, 16);
}

bool SessionRecordsFitCount(int32_t n, uint64_t size, const uint8_t* head) {
  const uint64_t count = static_cast<uint64_t>(n);
  const uint64_t record = RecordSizeOf(count);
  if (size >= 16 && !DateAt(head)) return false;
  if (record + 16 <= size && !DateAt(head + record)) {
    // One sound record and zeros after it, as a power loss or a pulled stick leaves a recording of one
    // sweep: its last level is no zero and its second record is nothing but zeros.
    const uint64_t second = std::min(size, 2 * record) - record;
    if (!SessionSecondStampIsZero(n, size, head) || AllZero(head + record - 8, 8) ||
        !AllZero(head + record, second)) {
      return false;
    }
  }
  // Trace data never reads as a date (that takes a subnormal level followed by a tiny one), while a
  // count too large by a multiple of the true record finds true stamps at every record start it places:
  // the smaller true count gives itself away at its own second record.
  for (uint64_t m = 1; m < count && RecordSizeOf(m) + 16 <= size; ++m) {
    if (DateAt(head + RecordSizeOf(m))) return false;
  }
  // Less than one record that is exactly one whole record of a smaller count is that count's record.
  // (Several whole records of a smaller count with dates at their starts failed above; a tail past one
  // record but short of the next stamp is never whole records of any count.)
  if (size < record && size >= RecordSizeOf(1) && (size - kSessionRecordHeaderSize) % 16 == 0) return false;
  return true;
}

bool IsSessionDate(const SystemTime& t) {
  return t.year >= kFirstYear && t.year <= kLastYear && t.month >= 1 && t.month <= 12 && t.dayOfWeek <= 6 &&
         t.day >= 1 && t.day <= 31 && t.hour < 24 && t.minute < 60 && t.second <= 60 && t.milliseconds < 1000;
}

SystemTime SessionTimeOf(const tm& local, long milliseconds) {
  // A playback refuses a file whose stamps are no dates, so every field is held to the range a stamp
  // gives it: a leap second is written as the second before it, a clock set beyond the years a stamp
  // holds as the nearest one.
  auto held = [](long long v, int low, int high) {
    return static_cast<uint16_t>(std::clamp<long long>(v, low, high));
  };
  SystemTime t;
  t.year = held(local.tm_year + 1900LL, kFirstYear, kLastYear);
  t.month = held(local.tm_mon + 1LL, 1, 12);
  t.dayOfWeek = held(local.tm_wday, 0, 6);
  t.day = held(local.tm_mday, 1, 31);
  t.hour = held(local.tm_hour, 0, 23);
  t.minute = held(local.tm_min, 0, 59);
  t.second = held(local.tm_sec, 0, 59);
  t.milliseconds = held(milliseconds, 0, 999);
  return t;
}

SystemTime LocalSystemTime() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // A clock localtime cannot read (years beyond an int) leaves the fields zero: still a date once held.
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return SessionTimeOf(local, now.tv_nsec / 1000000);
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

// The open file and what only the thread working on it touches; closed (without a message) when it goes.
struct SessionFile::Stream {
  std::FILE* file = nullptr;
  std::string path;
  uint32_t traceLength = 0;
  double binSize = 0;
  double startOffset = 0;
  uint64_t firstRecordOffset = 0;
  bool headerPending = true;
  uint64_t recordSize = 0;    // 16N while recording, 20 + 16N while playing
  uint64_t bytesWritten = 0;  // trace data written (16N per record)
  uint64_t fileSize = 0;      // bytes of whole fields on disk while recording
  SystemTime lastTime;
  std::vector<uint8_t> buffer;  // one record

  ~Stream() {
    if (file) std::fclose(file);
  }
};

SessionFile::SessionFile(uint64_t sizeLimit, Writer writer)
    : sizeLimit_(sizeLimit),
      writer_(writer ? std::move(writer) : [](std::FILE* file, const uint8_t* data, size_t size) {
        return std::fwrite(data, 1, size, file) == size;
      }) {}

SessionFile::~SessionFile() = default;

void SessionFile::SetReader(Reader reader) {
  reader_ = std::move(reader);
}

void SessionFile::Show(const std::optional<Message>& message) {
  if (message) ShowWarning(message->text);
}

std::unique_ptr<SessionFile::Stream> SessionFile::EndLocked() {
  state_ = SessionState::Closed;
  title_.clear();
  header_ = SessionHeader();
  nextRecord_ = 0;
  lastRead_ = -1;
  ++generation_;
  return std::move(stream_);
}

bool SessionFile::WriteAll(Stream& stream, const uint8_t* data, size_t size) {
  if (!writer_(stream.file, data, size)) return false;
  stream.fileSize += size;
  return true;
}

std::unique_ptr<SessionFile::Stream> SessionFile::CreateRecording(const SweepValues& settings,
                                                                  const std::string& folder,
                                                                  const std::string& title) {
  auto stream = std::make_unique<Stream>();
  stream->lastTime = LocalSystemTime();
  // Never over an existing file: two recordings within one second get names of their own.
  int fd = -1;
  for (int clash = 1; clash <= kMaxNameClashes && fd < 0; ++clash) {
    stream->path = folder + "/" + SessionFileName(stream->lastTime, clash);
    fd = ::open(stream->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return nullptr;
  }
  if (fd < 0) return nullptr;
  stream->file = ::fdopen(fd, "wb");
  if (!stream->file) {
    ::close(fd);
    ::unlink(stream->path.c_str());
    return nullptr;
  }
  // Unbuffered: a record is one large write, and a write that succeeded is on the disk, so a failure
  // can cut the file back to exactly its last whole record.
  std::setvbuf(stream->file, nullptr, _IONBF, 0);
  const std::vector<uint8_t> header = EncodeSessionHeader(settings, title);
  if (!WriteAll(*stream, header.data(), header.size()) || std::fflush(stream->file) != 0) {
    std::fclose(stream->file);
    stream->file = nullptr;
    ::unlink(stream->path.c_str());
    return nullptr;
  }
  return stream;
}

bool SessionFile::OpenForRecording(const SweepValues& settings, const std::string& folder,
                                   const std::string& title) {
  {
    std::lock_guard lock(mutex_);
    if (state_ != SessionState::Closed || opening_) return false;
    opening_ = true;
  }
  std::unique_ptr<Stream> stream = CreateRecording(settings, folder, title);
  std::lock_guard lock(mutex_);
  opening_ = false;
  if (!stream) return false;
  EndLocked();
  title_ = title;
  path_ = stream->path;
  stream_ = std::move(stream);
  state_ = SessionState::Recording;
  return true;
}

std::optional<SessionFile::Message> SessionFile::CloseOnSizeLimit(Stream& stream) {
  const bool closed = !stream.file || std::fclose(stream.file) == 0;
  stream.file = nullptr;
  return Message{WithPath(closed ? kSizeLimitText : kWriteFailedText, stream.path)};
}

std::optional<SessionFile::Message> SessionFile::FailWrite(Stream& stream) {
  // What reached the disk ends on the last whole record (or the header), so the file still plays.
  if (stream.file) {
    std::fflush(stream.file);
    if (::ftruncate(::fileno(stream.file), static_cast<off_t>(stream.fileSize)) != 0) {
      // The cut record stays; playback stops before it.
    }
    std::fclose(stream.file);
  }
  stream.file = nullptr;
  return Message{WithPath(kWriteFailedText, stream.path)};
}

std::optional<SessionFile::Message> SessionFile::CloseWritten(Stream& stream) {
  const bool ok = std::fflush(stream.file) == 0;
  const bool closed = std::fclose(stream.file) == 0;
  stream.file = nullptr;
  // A failed flush or close lost data: that is not a saved session.
  return Message{WithPath(ok && closed ? kSavedText : kWriteFailedText, stream.path)};
}

std::optional<SessionFile::Message> SessionFile::WriteTo(Stream& stream, const Trace& trace) {
  if (stream.headerPending) {
    stream.headerPending = false;
    stream.recordSize = 16 * static_cast<uint64_t>(stream.traceLength);
    stream.buffer.resize(kSessionRecordHeaderSize + stream.recordSize);
    uint8_t geometry[kSessionGeometrySize];
    EncodeSessionGeometry(geometry, static_cast<int32_t>(stream.traceLength), stream.binSize,
                          stream.startOffset);
    if (!WriteAll(stream, geometry, sizeof geometry)) return FailWrite(stream);
  }
  if (stream.bytesWritten + stream.recordSize > sizeLimit_) return CloseOnSizeLimit(stream);
  stream.lastTime = LocalSystemTime();
  EncodeSessionRecord(stream.buffer.data(), stream.lastTime, trace.sweepNumber, trace.max.data(),
                      trace.min.data(), stream.traceLength, trace.Bins());
  // Only whole records count: one that fails is cut back off.
  if (!WriteAll(stream, stream.buffer.data(), stream.buffer.size())) return FailWrite(stream);
  stream.bytesWritten += stream.recordSize;
  return std::nullopt;
}

bool SessionFile::WriteRecord(const Trace& trace) {
  std::lock_guard writing(writeMutex_);
  std::unique_ptr<Stream> stream;
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (state_ != SessionState::Recording) return false;
    stream = std::move(stream_);
    generation = generation_;
    if (stream->headerPending) {
      stream->traceLength = std::min<uint32_t>(trace.Bins(), kSessionMaxTraceLength);
      stream->binSize = trace.binSize;
      stream->startOffset = trace.startOffset;
      header_.traceLength = static_cast<int32_t>(stream->traceLength);
      header_.binSize = trace.binSize;
      header_.startOffset = trace.startOffset;
      header_.hasGeometry = true;
    }
  }
  std::optional<Message> message = WriteTo(*stream, trace);
  const bool written = !message;
  bool stopped = false;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) {
      stopped = written;
    } else if (written) {
      stream_ = std::move(stream);
    } else {
      EndLocked();
    }
  }
  // "Stop Recording" came while the record was written and did not wait for it: the file is whole now,
  // and is closed here, with the message the stop would have shown.
  if (stopped) message = CloseWritten(*stream);
  Show(message);
  return written;
}

bool SessionFile::CloseRecording() {
  std::unique_ptr<Stream> stream;
  {
    std::lock_guard lock(mutex_);
    if (state_ != SessionState::Recording) return false;
    stream = EndLocked();
  }
  // Without the stream a record is being written: the writing thread closes the file once it is whole.
  if (stream) Show(CloseWritten(*stream));
  return true;
}

bool SessionFile::OpenForPlayback(const std::string& path, SweepSettings& settings) {
  {
    std::lock_guard lock(mutex_);
    // The stream of a running recording is never replaced.
    if (state_ != SessionState::Closed || opening_) return false;
    opening_ = true;
  }
  std::optional<Message> message;
  auto stream = std::make_unique<Stream>();
  SessionHeaderParse parse;
  stream->file = OpenUserFileForReading(path);
  if (!stream->file) {
    message = Message{kUnreadableText};
  } else {
    uint8_t head[kSessionHeaderSize];
    const size_t got = std::fread(head, 1, sizeof head, stream->file);
    parse = ParseSessionHeader(head, got);
    if (parse.status != SessionHeaderStatus::Ok) {
      message = Message{kNotPlaybackText};
    } else if (parse.header.hasGeometry) {
      if (const char* refusal = RecordsRefusal(stream->file, parse.header)) message = Message{refusal};
    }
  }
  const SessionHeader& h = parse.header;
  {
    std::lock_guard lock(mutex_);
    opening_ = false;
    if (!message) {
      stream->path = path;
      stream->traceLength = static_cast<uint32_t>(h.traceLength);
      stream->binSize = h.binSize;
      stream->startOffset = h.startOffset;
      stream->firstRecordOffset = h.firstRecordOffset;
      stream->recordSize = h.RecordSize();
      if (h.hasGeometry) stream->buffer.resize(stream->recordSize);
      EndLocked();
      stream_ = std::move(stream);
      header_ = h;
      title_ = h.title;
      path_ = path;
      state_ = SessionState::Playback;
    }
  }
  if (message) {
    Show(message);
    return false;
  }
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

SessionFile::RecordLoad SessionFile::LoadRecord(uint64_t generation, int64_t index, Trace* trace) {
  std::unique_ptr<Stream> stream;
  {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return RecordLoad::Ended;
    stream = std::move(stream_);
  }
  // Records are found by index, so a cut record never shifts the ones read after it.
  const uint64_t offset = stream->firstRecordOffset + static_cast<uint64_t>(index) * stream->recordSize;
  RecordLoad load = RecordLoad::Missing;
  if (::fseeko(stream->file, static_cast<off_t>(offset), SEEK_SET) == 0) {
    const size_t size = stream->buffer.size();
    const bool read = reader_ ? reader_(stream->file, stream->buffer.data(), size)
                              : std::fread(stream->buffer.data(), 1, size, stream->file) == size;
    if (!read) {
      std::clearerr(stream->file);
    } else {
      load = SessionRecordIsSound(stream->buffer.data(), stream->traceLength) ? RecordLoad::Whole
                                                                              : RecordLoad::Damaged;
    }
  }
  if (load == RecordLoad::Whole && trace) {
    const uint32_t n = stream->traceLength;
    if (trace->Capacity() < n) trace->Resize(n);
    trace->length = n;
    trace->binSize = stream->binSize;
    trace->startOffset = stream->startOffset;
    int32_t sweepNumber = 0;
    DecodeSessionRecord(stream->buffer.data(), n, trace->timestamp, sweepNumber, trace->max.data(),
                        trace->min.data());
    trace->sweepNumber = sweepNumber;
  }
  std::lock_guard lock(mutex_);
  // A playback ended meanwhile left its stream here; it closes when this returns.
  if (generation == generation_) stream_ = std::move(stream);
  return load;
}

bool SessionFile::ReadRecord(Trace& trace, const std::function<bool()>& keepGoing) {
  std::lock_guard reading(readMutex_);
  for (;;) {
    uint64_t generation = 0;
    int64_t index = 0;
    {
      std::lock_guard lock(mutex_);
      if (state_ != SessionState::Playback || !header_.hasGeometry) return false;
      generation = generation_;
      index = nextRecord_;
    }
    const RecordLoad load = LoadRecord(generation, index, &trace);
    // At the end (or a cut record) the position stays: the end is looked at again next time.
    if (load == RecordLoad::Missing || load == RecordLoad::Ended) return false;
    {
      std::lock_guard lock(mutex_);
      if (generation == generation_) {
        nextRecord_ = index + 1;
        if (load == RecordLoad::Whole) lastRead_ = index;
      }
    }
    if (load == RecordLoad::Whole) return true;
    if (keepGoing && !keepGoing()) return false;
  }
}

bool SessionFile::StepBack(const std::function<bool()>& keepGoing) {
  std::lock_guard reading(readMutex_);
  uint64_t generation = 0;
  int64_t index = 0;
  {
    std::lock_guard lock(mutex_);
    if (state_ != SessionState::Playback || !header_.hasGeometry) return false;
    generation = generation_;
    index = lastRead_ - 1;
  }
  for (; index >= 0; --index) {
    const RecordLoad load = LoadRecord(generation, index, nullptr);
    if (load == RecordLoad::Ended) return false;
    if (load == RecordLoad::Whole) {
      std::lock_guard lock(mutex_);
      if (generation != generation_) return false;
      nextRecord_ = index;
      return true;
    }
    if (keepGoing && !keepGoing()) return false;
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
  std::unique_ptr<Stream> stream;
  {
    std::lock_guard lock(mutex_);
    if (state_ != SessionState::Playback) return;
    // Without the stream a record is being read: the reading thread closes the file.
    stream = EndLocked();
  }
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
