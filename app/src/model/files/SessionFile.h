#pragma once
// Session recordings (".q4p"): consecutive traces of one trace geometry, recorded in Swept or RealTime
// and played back without a device. Little-endian, field by field:
//   0 uint32 magic 161803398 | 4 float64 version | 12 char[100] title, NUL padded (100 characters: no NUL)
//   112 settings block (version >= 1.0 only): float64 Start, Stop, Span, Center, RefLevel, dBPerDiv;
//       int32 AmpUnits
//   164 int32 N | 168 float64 bin size | 176 float64 start offset   (written with the first record)
//   184 records until the end of the file: 16-byte time stamp, int32 sweep number, N max, N min doubles
// Files older than version 1.0 have no settings block: N follows the title at offset 112.
//
// The encoders and ParseSessionHeader/DecodeSessionRecord are pure functions over byte buffers;
// SessionFile does the file I/O around them.

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/base/SystemTime.h"
#include "model/settings/SweepSettings.h"
#include "model/traces/Trace.h"

inline constexpr uint32_t kSessionMagic = 161803398;
inline constexpr double kSessionVersion = 1.0;
inline constexpr size_t kSessionTitleSize = 100;
inline constexpr size_t kSessionSettingsSize = 52;
inline constexpr size_t kSessionGeometrySize = 20;
inline constexpr size_t kSessionRecordHeaderSize = 20;
// Header of a version 1.0 file up to its first record.
inline constexpr size_t kSessionHeaderSize =
    4 + 8 + kSessionTitleSize + kSessionSettingsSize + kSessionGeometrySize;
// The largest trace the program holds; a file claiming more is refused.
inline constexpr int32_t kSessionMaxTraceLength = 1228800;
// Bounds of the header's values, far beyond anything a recording holds (no model tunes above
// 12.4 GHz; reference levels stay within some hundred dB of 0 dBm, also in mV with a large offset; a
// bin is never below 20 Hz spread over the largest trace), yet small enough that every label drawn from
// them stays short.
inline constexpr double kSessionMaxFrequency = 100e9;
inline constexpr double kSessionMaxRefLevel = 1e9;
inline constexpr double kSessionMaxDbPerDiv = 1000;
inline constexpr double kSessionMinBinSize = 1e-6;
// Trace data (16 bytes a point, record headers not counted) that one recording may hold.
inline constexpr uint64_t kSessionSizeLimit = 1000000000;

struct SessionState {
  enum : int { Closed = 0, Playback = 1, Recording = 2 };
};

// What a session's header holds.
struct SessionHeader {
  double version = kSessionVersion;
  std::string title;
  bool hasSettings = false;
  double Start = 0, Stop = 0, Span = 0, Center = 0, RefLevel = 0, dBPerDiv = 0;
  int32_t AmpUnits = 0;
  // Absent in a file closed before its first record: such a session holds no records.
  bool hasGeometry = false;
  int32_t traceLength = 0;
  double binSize = 0;
  double startOffset = 0;
  size_t firstRecordOffset = 0;  // header bytes, geometry included when present
  uint64_t RecordSize() const { return kSessionRecordHeaderSize + 16 * static_cast<uint64_t>(traceLength); }
};

enum class SessionHeaderStatus {
  Ok,
  NotSession,  // the magic is missing or wrong
  Malformed,   // a field is cut or holds a value no recording has
};

struct SessionHeaderParse {
  SessionHeaderStatus status = SessionHeaderStatus::Malformed;
  SessionHeader header;
};

// Parses the header from the file's first `size` bytes: the whole file, or at least kSessionHeaderSize
// bytes of it (a shorter buffer is taken to be the whole file). A file that ends right where the
// geometry would begin is a recording closed before its first trace: valid, without records. Refused:
// a cut field, a non-finite version, an amplitude unit outside 4..12, N outside 1..1,228,800, and
// settings or geometry that no recording holds: frequencies, span and bin size outside 0..100 GHz
// (the start offset within 100 GHz either way), a reference level beyond 1e9 either way, dB/div not
// in (0, 1000], a bin size below 1e-6 Hz.
SessionHeaderParse ParseSessionHeader(const uint8_t* data, size_t size);

// The 164 header bytes written when a recording opens (version 1.0): magic, version, title, settings.
std::vector<uint8_t> EncodeSessionHeader(const SweepValues& settings, const std::string& title);
// The 20 geometry bytes written with the first record.
void EncodeSessionGeometry(uint8_t* out, int32_t traceLength, double binSize, double startOffset);
// One record of n points: 20 + 16n bytes at `out`; points beyond `available` (a trace shorter than the
// recording's geometry) are written as 0.
void EncodeSessionRecord(uint8_t* out, const SystemTime& time, int32_t sweepNumber, const double* max,
                         const double* min, uint32_t n, uint32_t available);
// Decodes one record of n points from 20 + 16n bytes.
void DecodeSessionRecord(const uint8_t* in, uint32_t n, SystemTime& time, int32_t& sweepNumber, double* max,
                         double* min);

// Whether a record (20 + 16n bytes) can be played: its stamp is a date and none of its n max or n min
// amplitudes is NaN or infinite (the library floors every level it measures). Any other record is
// damaged; so is one a power loss, a full disk or a pulled stick left as zeros (the file's size grown,
// its data never written).
bool SessionRecordIsSound(const uint8_t* in, uint32_t n);

// Whether the bytes after the header can be records of the header's n points (n >= 1). `size` is the
// number of those bytes and `head` their first SessionRecordsHeadSize(n, size, zeros) bytes, `zeros`
// being SessionSecondStampIsZero of the first SessionRecordsHeadSize(n, size) of them. The first and the
// second record start the count places must hold dates (a cut record's included), and no smaller count
// may put a date where its second record would start: together they pin the count on a file whose first
// two records are sound. A second stamp of zeros fits when the file reads as one sound record followed
// by zeros: the first record ends in a level (a count too large would end it in the zeros) and the second
// is zeros as far as the file goes (a count too small would put that inside the first record's levels).
// A tail too short to hold a second stamp is refused when it is exactly one whole record of a smaller
// count. No bytes are records too. Records after the second are not looked at: a damaged one (a tail of
// zeros) is passed over as it is played.
bool SessionRecordsFitCount(int32_t n, uint64_t size, const uint8_t* head);
// How many of the record bytes SessionRecordsFitCount looks at, from the first: up to the end of the
// second record's stamp, or, when that stamp holds zeros (`secondStampZero`), up to the end of the
// second record.
uint64_t SessionRecordsHeadSize(int32_t n, uint64_t size, bool secondStampZero = false);
// Whether the second record's stamp lies within `size` bytes and holds zeros; `head` holds the first
// SessionRecordsHeadSize(n, size) record bytes.
bool SessionSecondStampIsZero(int32_t n, uint64_t size, const uint8_t* head);

// A time stamp that holds a date: year 1601..30827, month 1..12, day of week 0..6, day 1..31, hour and
// minute within the day, second 0..60 (a recording made by an older build may carry a leap second),
// milliseconds below 1000.
bool IsSessionDate(const SystemTime& t);
// The stamp of a local time (`local` as localtime_r gives it): always a date.
SystemTime SessionTimeOf(const tm& local, long milliseconds);
// The local time now, as a recording stamps it.
SystemTime LocalSystemTime();
// "2012-05-07 14h03m09s.q4p"; `clash` > 1 names the next free file, "2012-05-07 14h03m09s (2).q4p".
std::string SessionFileName(const SystemTime& time, int clash = 1);

// The document's recorder and player. One thread works on a recording's file (the acquisition thread
// writes it) and one on a playback's (the playback loop reads it); the GUI thread opens, stops and asks.
// The lock only hands the stream and the state over: a read or write is done outside it, so a slow disk
// (a USB stick, a network folder) never holds up State, Title, Path or Header, nor a stop. Message boxes
// are shown after the lock is released.
class SessionFile {
 public:
  // Writes all `size` bytes to the stream; false when it could not. A test puts a slow disk here.
  using Writer = std::function<bool(std::FILE* file, const uint8_t* data, size_t size)>;

  // Reads all `size` bytes of one record from the stream (positioned at it); false when it could not.
  // A test watches a playback's reads here.
  using Reader = std::function<bool(std::FILE* file, uint8_t* data, size_t size)>;

  explicit SessionFile(uint64_t sizeLimit = kSessionSizeLimit, Writer writer = {});
  // Closes an open file without a message.
  ~SessionFile();
  SessionFile(const SessionFile&) = delete;
  SessionFile& operator=(const SessionFile&) = delete;

  // Creates a new recording in `folder` named from the local time (never over an existing file) and
  // writes its header. False, nothing changed, when a file is open or the file cannot be created.
  bool OpenForRecording(const SweepValues& settings, const std::string& folder, const std::string& title);
  // Appends the trace as a record (the first one also writes the geometry). False when not recording,
  // at the size limit (the file is closed with its message) or when a write fails (the file is cut back
  // to its last whole record and closed with a message).
  bool WriteRecord(const Trace& trace);
  // Ends the recording with "Session Saved at"; false when not recording. Called while a record is
  // being written, it returns at once: the record is finished and the file closed (with the message)
  // by the writing thread.
  bool CloseRecording();

  // Opens a recording for playback and reads its header; the settings block goes into `settings`
  // (only on success). The refusals show their message; a file that is open already (a recording
  // runs) is refused without one. Nothing changes on a refusal.
  bool OpenForPlayback(const std::string& path, SweepSettings& settings);
  // Reads the next record into the trace (geometry from the file); false at the end of the file or on a
  // cut record, which leaves the trace as it was. A damaged record (SessionRecordIsSound) is passed
  // over: the read goes on with the next one while `keepGoing` (when given) says so.
  bool ReadRecord(Trace& trace, const std::function<bool()>& keepGoing = {});
  // Moves back so that the next read gives the whole record before the last one read, passing over
  // damaged ones while `keepGoing` (when given) says so; false (nothing moved) when there is none.
  bool StepBack(const std::function<bool()>& keepGoing = {});
  // The next read gives the first record.
  bool Rewind();
  // Ends a playback.
  void ClosePlayback();
  // Replaces how records are read; only while no playback is open.
  void SetReader(Reader reader);

  int State() const;
  std::string Title() const;
  std::string Path() const;
  SessionHeader Header() const;

 private:
  struct Message {
    std::string text;
  };
  struct Stream;
  enum class RecordLoad { Whole, Damaged, Missing, Ended };
  std::unique_ptr<Stream> CreateRecording(const SweepValues& settings, const std::string& folder,
                                          const std::string& title);
  // Writes the trace as a record; the message when the recording ended on it (the stream is closed).
  std::optional<Message> WriteTo(Stream& stream, const Trace& trace);
  bool WriteAll(Stream& stream, const uint8_t* data, size_t size);
  static std::optional<Message> CloseOnSizeLimit(Stream& stream);
  static std::optional<Message> FailWrite(Stream& stream);
  static std::optional<Message> CloseWritten(Stream& stream);
  // Reads record `index` of the playback `generation` (decoded into `trace` when whole and given);
  // Missing beyond the end of the file or when the record is cut, Ended when that playback has ended.
  RecordLoad LoadRecord(uint64_t generation, int64_t index, Trace* trace);
  // Takes a session that ended out of the shared state; its stream, when not lent out, goes to the caller.
  std::unique_ptr<Stream> EndLocked();
  static void Show(const std::optional<Message>& message);

  const uint64_t sizeLimit_;
  const Writer writer_;
  Reader reader_;
  // Held by the thread that writes a recording or reads a playback, for the whole operation: never by
  // the getters, an open or a close.
  std::mutex writeMutex_;
  std::mutex readMutex_;
  mutable std::mutex mutex_;
  // The open file; empty while the state is Closed, or while its thread reads or writes it outside the lock.
  std::unique_ptr<Stream> stream_;
  // Changes with every open and every end of a session: a stream handed back under another generation
  // belongs to a session that ended meanwhile, and the thread holding it closes it.
  uint64_t generation_ = 0;
  bool opening_ = false;  // an open creates or reads its file outside the lock
  int state_ = SessionState::Closed;
  std::string title_;
  std::string path_;
  SessionHeader header_;
  int64_t nextRecord_ = 0;  // record index the next read takes (playback)
  int64_t lastRead_ = -1;   // record index the last read gave, -1 before the first
};
