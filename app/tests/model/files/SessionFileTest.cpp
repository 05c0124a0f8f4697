// Session recordings: the bytes a recording leaves (read back here at their offsets), playback through
// the document's loop, the playback commands, hostile files, and the recorder's failure paths.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "DocumentTestSupport.h"
#include "SessionTestSupport.h"
#include "ShellTestFiles.h"
#include "SweepingDevice.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/DocumentHandlers.h"
#include "model/document/PanelHandlers.h"
#include "model/files/SessionFile.h"
#include "model/files/UserFolders.h"
#include "model/view/MarkerDrawing.h"
#include "model/view/SettingsOverlay.h"
#include "model/view/ViewLayout.h"

namespace {

using namespace sessiontest;

class SessionTest : public ScratchUserFolders {
 protected:
  void SetUp() override {
    ScratchUserFolders::SetUp();
    SetMessagePresenter(&messages);
    recordings = GetDocumentsFolder();
  }
  void TearDown() override {
    doc.reset();
    SetMessagePresenter(nullptr);
    ScratchUserFolders::TearDown();
  }
  void MakeDocument() {
    doc = std::make_unique<CQM40AppDoc>(device, ui, ColorScheme(PathOf("cs.ini")));
    doc->SetView(&view);
    view.SetGraphWidth(800);
  }
  std::vector<std::string> Recordings() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(recordings)) files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
  }
  // The marker read-outs one frame of the view would draw now.
  std::vector<std::string> MarkerReadouts() {
    const int mode = doc->analysisMode.load();
    TraceCopies copies;
    const FrameSweep frame = TakeFrameSweep(*doc->traces, copies, TraceSlot::kAll);
    MarkerInputs in;
    in.markers = &frame.markers;
    in.measured = frame.measured;
    in.settings = frame.display.settings;
    in.analysisMode = mode;
    in.layout = UpdateLayout(1000, 700, SpectrogramMode::Off, false);
    MarkerDrawing drawing;
    BuildMarkerDrawing(in, drawing);
    std::vector<std::string> texts;
    for (const OverlayLabel& label : drawing.readouts) texts.push_back(label.text);
    return texts;
  }
  uint32_t DisplayLength() {
    return doc->traces->Read([&](const TraceSet&) { return doc->traces->display->length; });
  }
  bool HasMessage(const std::string& text) const {
    for (const auto& m : messages.Texts()) {
      if (m == text) return true;
    }
    return false;
  }

  SweepingDevice device;
  CountingUi ui;
  MessageLog messages;
  ViewState view;
  std::unique_ptr<CQM40AppDoc> doc;
  std::string recordings;
};

TEST_F(SessionTest, RecordingReadsBackAtTheDesignedOffsetsAndPlaysBackBitForBit) {
  device.traceLength = 257;
  device.binSize = 1e5;
  device.traceStart = 100e6 + 5e3;
  device.toneBin = 100;
  MakeDocument();
  view.SetTitle("Bench A");
  RecordingRenderer renderer(view, *doc->traces);
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 2; }));
  ASSERT_TRUE(doc->StartRecording());
  EXPECT_FALSE(doc->StartRecording());  // one recording at a time
  const int from = device.fetches;
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= from + 6; }));
  ASSERT_TRUE(doc->StopRecording());
  doc->StopAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return view.FrameDrawn(); }));
  const auto files = Recordings();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(HasMessage("Warning: Session Saved at\n " + files[0] + "\n"));
  const std::string name = std::filesystem::path(files[0]).filename().string();
  EXPECT_EQ(name.size(), std::string("2012-05-07 14h03m09s.q4p").size()) << name;

  const std::string bytes = ReadFile(files[0]);
  const SweepValues settings = doc->settings->Snapshot();
  ASSERT_GE(bytes.size(), 184u);
  EXPECT_EQ(ReadU32(bytes, 0), 161803398u);
  EXPECT_EQ(ReadF64(bytes, 4), 1.0);
  EXPECT_EQ(bytes.substr(12, 100), std::string("Bench A") + std::string(93, '\0'));
  EXPECT_EQ(ReadF64(bytes, 112), settings.Start);
  EXPECT_EQ(ReadF64(bytes, 120), settings.Stop);
  EXPECT_EQ(ReadF64(bytes, 128), settings.Span);
  EXPECT_EQ(ReadF64(bytes, 136), settings.Center);
  EXPECT_EQ(ReadF64(bytes, 144), settings.RefLevel);
  EXPECT_EQ(ReadF64(bytes, 152), settings.dBPerDiv);
  EXPECT_EQ(ReadU32(bytes, 160), static_cast<uint32_t>(settings.AmpUnits));
  const uint32_t n = ReadU32(bytes, 164);
  ASSERT_EQ(n, 257u);
  EXPECT_EQ(ReadF64(bytes, 168), 1e5);
  EXPECT_EQ(ReadF64(bytes, 176), 100e6 + 5e3 - settings.Start);
  const size_t recordSize = 20 + 16 * n;
  ASSERT_EQ((bytes.size() - 184) % recordSize, 0u) << bytes.size();
  const size_t records = (bytes.size() - 184) / recordSize;
  ASSERT_GE(records, 3u);
  for (size_t k = 0; k < records; ++k) {
    const size_t at = 184 + k * recordSize;
    EXPECT_GE(ReadU32(bytes, at) & 0xFFFF, 2024u);  // the year of the time stamp
    if (k) {
      EXPECT_EQ(ReadU32(bytes, at + 16), ReadU32(bytes, at + 16 - recordSize) + 1);
    }
    EXPECT_EQ(ReadF64(bytes, at + 20), -90);            // max[0]
    EXPECT_EQ(ReadF64(bytes, at + 20 + 8 * 100), -30);  // max[100], the tone
    EXPECT_EQ(ReadF64(bytes, at + 20 + 8 * n), -95);    // min[0]
  }

  // Playback through the document, from the sweeping mode: every record reaches the display, bit for
  // bit, with the title.
  messages.Clear();
  renderer.Clear();
  doc->analysisMode = AnalysisMode::Swept;  // as it was before the test stopped the loop
  doc->playbackDelay = 0;
  ui.files.Answer(files[0]);
  ASSERT_TRUE(doc->StartPlayback());
  EXPECT_EQ(ui.files.asked.back().filter, "QM40 Playback Files (*.q4p)|*.q4p||");
  EXPECT_EQ(ui.files.asked.back().defaultExtension, "q4p");
  EXPECT_EQ(ui.files.asked.back().folder, recordings);
  EXPECT_FALSE(ui.files.asked.back().save);
  ASSERT_TRUE(WaitUntil([&] { return renderer.Count() >= records; }));
  const auto shown = renderer.Shown();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Playback);
  EXPECT_EQ(view.Title(), "Bench A");
  EXPECT_TRUE(view.titleShown);
  EXPECT_EQ(doc->playbackSettings->Snapshot().Start, settings.Start);
  doc->StopPlayback();
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  doc->StopAcquisition();
  EXPECT_EQ(view.Title(), "");
  EXPECT_FALSE(view.titleShown);

  ASSERT_GE(shown.size(), records);
  for (size_t k = 0; k < records; ++k) {
    const size_t at = 184 + k * recordSize;
    EXPECT_EQ(static_cast<uint32_t>(shown[k].sweepNumber), ReadU32(bytes, at + 16));
    ASSERT_EQ(shown[k].max.size(), n);
    EXPECT_EQ(std::memcmp(shown[k].max.data(), bytes.data() + at + 20, 8 * n), 0) << k;
    EXPECT_EQ(std::memcmp(shown[k].min.data(), bytes.data() + at + 20 + 8 * n, 8 * n), 0) << k;
  }
  EXPECT_TRUE(messages.Texts().empty());
}

// Plays the fixture through the document and steps it with the commands.
class PlaybackCommandTest : public SessionTest {
 protected:
  void Play(const Fixture& f, int cutBytes = 0) {
    std::string bytes = f.Bytes();
    // Cut from the end: a shrinking resize() has GCC 12 warn about the growing path it never takes.
    bytes.erase(bytes.end() - cutBytes, bytes.end());
    PlayBytes(bytes);
  }
  void PlayBytes(const std::string& bytes) {
    WriteFile(PathOf("fixture.q4p"), bytes);
    MakeDocument();
    doc->playbackDelay = 0;
    ui.files.Answer(PathOf("fixture.q4p"));
    renderer = std::make_unique<RecordingRenderer>(view, *doc->traces);
    ASSERT_TRUE(doc->StartPlayback());
  }
  void TearDown() override {
    if (doc) doc->StopAcquisition();
    renderer.reset();
    SessionTest::TearDown();
  }
  // Gives the command and waits until the loop has taken it and shown `expect` more traces.
  void Command(int command, size_t expect) {
    const size_t before = renderer->Count();
    doc->SetPlaybackCommand(command);
    ASSERT_TRUE(WaitUntil([&] { return doc->playbackCommand == PlaybackCommand::Pause; }));
    ASSERT_TRUE(WaitUntil([&] { return renderer->Count() >= before + expect; }));
  }
  std::unique_ptr<RecordingRenderer> renderer;
};

TEST_F(PlaybackCommandTest, RewindNextPreviousAndPlayAtTheEnd) {
  Fixture f;
  Play(f);
  ASSERT_TRUE(WaitUntil([&] { return renderer->Count() >= 5; }));
  EXPECT_EQ(renderer->Numbers(), (std::vector<int>{11, 12, 13, 14, 15}));
  // Play at the end shows nothing more; Rewind shows the first record and pauses.
  Command(PlaybackCommand::Rewind, 1);
  Command(PlaybackCommand::Next, 1);
  Command(PlaybackCommand::Previous, 1);
  // Previous at the first record: nothing; a paused playback does not go on by itself, so Next then
  // shows exactly the second record.
  Command(PlaybackCommand::Previous, 0);
  Command(PlaybackCommand::Next, 1);
  EXPECT_EQ(renderer->Numbers(), (std::vector<int>{11, 12, 13, 14, 15, 11, 12, 11, 12}));
  const auto shown = renderer->Shown();
  EXPECT_EQ(shown.back().max, (std::vector<double>{-10, -11, -12, -13}));
  EXPECT_EQ(shown.back().min, (std::vector<double>{-15, -16, -17, -18}));
  // Play to the end again, then Next past the end shows nothing.
  doc->SetPlaybackCommand(PlaybackCommand::Play);
  ASSERT_TRUE(WaitUntil([&] { return renderer->Count() >= 12; }));
  Command(PlaybackCommand::Next, 0);
  Command(PlaybackCommand::Previous, 1);
  EXPECT_EQ(renderer->Numbers().back(), 14);
}

TEST_F(PlaybackCommandTest, PreviousAfterACutLastRecordShowsWholeRecords) {
  Fixture f;
  Play(f, 7);  // the fifth record loses its last 7 bytes
  ASSERT_TRUE(WaitUntil([&] { return renderer->Count() >= 4; }));
  Command(PlaybackCommand::Pause, 0);
  Command(PlaybackCommand::Previous, 1);
  const auto shown = renderer->Shown();
  EXPECT_EQ(renderer->Numbers(), (std::vector<int>{11, 12, 13, 14, 13}));
  EXPECT_EQ(shown.back().max, (std::vector<double>{-20, -21, -22, -23}));
}

// Puts `value` into the fixture's bytes at `offset` within record k (20 + 16n bytes each; the max
// array starts 20 bytes in, the min array 20 + 8n).
void Damage(std::string& bytes, const Fixture& f, int k, size_t offset, double value) {
  std::string field;
  F64(field, value);
  bytes.replace(184 + static_cast<size_t>(k) * (20 + 16 * f.n) + offset, 8, field);
}

// Sessions with nothing to show: one stopped before its first trace, one with every record damaged.
struct EmptySession {
  const char* name;
  std::string bytes;
};
std::vector<EmptySession> SessionsWithNothingToShow(const Fixture& f) {
  std::string damaged = f.Bytes();
  for (int k = 0; k < f.records; ++k) Damage(damaged, f, k, 20 + 8 * (k % 4), k % 2 ? -INFINITY : NAN);
  return {{"stopped before its first trace", f.Header()}, {"every record damaged", damaged}};
}

TEST_F(PlaybackCommandTest, DamagedRecordsAreNeverShownAndTheStepsPassOverThem) {
  Fixture f;
  std::string bytes = f.Bytes();
  Damage(bytes, f, 1, 20 + 8, std::nan(""));                                      // sweep 12, a max
  Damage(bytes, f, 3, 20 + 8 * 4 + 16, std::numeric_limits<double>::infinity());  // sweep 14, a min
  PlayBytes(bytes);
  ASSERT_TRUE(WaitUntil([&] { return renderer->Count() >= 3; }));
  Command(PlaybackCommand::Previous, 1);
  Command(PlaybackCommand::Previous, 1);
  Command(PlaybackCommand::Previous, 0);  // before the first whole record: nothing
  Command(PlaybackCommand::Next, 1);
  EXPECT_EQ(renderer->Numbers(), (std::vector<int>{11, 13, 15, 13, 11, 13}));
  for (const ShownTrace& t : renderer->Shown()) {
    for (size_t i = 0; i < t.max.size(); ++i) {
      ASSERT_TRUE(std::isfinite(t.max[i]) && std::isfinite(t.min[i])) << t.sweepNumber << " bin " << i;
    }
  }
  // Peak search reads the shown record: sweep 13 peaks at -20 dBm in its first bin.
  PanelHandlers panel(*doc);
  panel.PeakSearch();
  EXPECT_EQ(MarkerReadouts(), std::vector<std::string>{"Mkr1: 100.0000000 MHz -20 dBm"});
}

// A session without a whole record shows no trace, and no marker reads a level: not the one it had
// before the playback, nor one that peak search takes from the empty trace.
TEST_F(SessionTest, SessionsWithoutAWholeRecordShowNoTraceAndNoMarkerReadout) {
  Fixture f;
  const std::vector<EmptySession> cases = SessionsWithNothingToShow(f);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(PathOf("empty.q4p"), c.bytes);
    MakeDocument();
    RecordingRenderer renderer(view, *doc->traces);
    PanelHandlers panel(*doc);
    doc->StartAcquisition();
    ASSERT_TRUE(WaitUntil([&] {
      return doc->traces->Read([&](const TraceSet&) {
        return doc->traces->display->sweepNumber > 0;  // a fetched trace is shown
      });
    }));
    panel.PeakSearch();
    const std::vector<std::string> live = MarkerReadouts();
    ASSERT_EQ(live.size(), 1u);
    EXPECT_TRUE(live[0].ends_with(" -30 dBm")) << live[0];
    doc->StopAcquisition();

    const int redraws = ui.redraws;
    ui.files.Answer(PathOf("empty.q4p"));
    ASSERT_TRUE(doc->StartPlayback());
    // The last live trace goes, and the view is asked to draw the playback state.
    ASSERT_TRUE(WaitUntil([&] { return DisplayLength() == 0 && ui.redraws > redraws; }));
    // The loop takes a command only once the one before has read (and shown) what it found: after
    // Rewind and Next have both been taken, the file has been read from its first record.
    for (int command : {PlaybackCommand::Rewind, PlaybackCommand::Next, PlaybackCommand::Next}) {
      doc->SetPlaybackCommand(command);
      ASSERT_TRUE(WaitUntil([&] { return doc->playbackCommand == PlaybackCommand::Pause; }));
    }
    EXPECT_EQ(DisplayLength(), 0u);
    {
      doc->traces->Read(
          [&](const TraceSet&) { EXPECT_EQ(doc->traces->display->settings->Snapshot().Start, 100e6); });
    }
    EXPECT_EQ(doc->analysisMode, AnalysisMode::Playback);
    EXPECT_EQ(MarkerReadouts(), std::vector<std::string>{});
    const Marker before = doc->markers.Snapshot()[0];
    panel.PeakSearch();
    const Marker after = doc->markers.Snapshot()[0];
    EXPECT_EQ(after.amplitude, before.amplitude);
    EXPECT_EQ(after.frequency, before.frequency);
    EXPECT_EQ(MarkerReadouts(), std::vector<std::string>{});
    doc->StopAcquisition();
  }
}

// The overlay a frame would draw now (its sweep time since the previous frame a long while).
std::vector<std::string> OverlayTexts(CQM40AppDoc& doc) {
  OverlayInputs in;
  const int mode = doc.analysisMode.load();
  TraceCopies copies;
  in.sweep = TakeFrameSweep(*doc.traces, copies, TraceSlot::kAll).display;
  in.analysisMode = mode;
  in.device.isOpen = true;
  in.frameIntervalMs = 4321;
  in.layout = UpdateLayout(1000, 700, SpectrogramMode::Off, false);
  in.clientWidth = 1000;
  in.clientHeight = 700;
  std::vector<OverlayLabel> labels;
  BuildSettingsOverlay(in, labels);
  std::vector<std::string> texts;
  for (const OverlayLabel& label : labels) texts.push_back(label.text);
  return texts;
}

// Right after a played session, one with nothing to show: the banner, but not the time stamp of the
// record shown before, nor a sweep time that only counts the time since the last redraw.
TEST_F(SessionTest, ASessionWithNothingToShowAfterARealOneShowsNoTimeStampNorSweepTime) {
  Fixture f;
  const std::vector<EmptySession> cases = SessionsWithNothingToShow(f);
  const std::string stamp = "13/12/2026  06:15:07:123";  // every fixture record's
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MakeDocument();
    doc->playbackDelay = 0;
    RecordingRenderer renderer(view, *doc->traces);
    WriteFile(PathOf("real.q4p"), f.Bytes());
    ui.files.Answer(PathOf("real.q4p"));
    ASSERT_TRUE(doc->StartPlayback());
    ASSERT_TRUE(WaitUntil([&] { return renderer.Count() >= static_cast<size_t>(f.records); }));
    std::vector<std::string> texts = OverlayTexts(*doc);
    ASSERT_THAT(texts, ::testing::Contains(stamp));
    ASSERT_THAT(texts, ::testing::Contains("Sweep 4321 ms, 4 points"));
    // Stopped as a whole (to Idle): no live sweep comes in between.
    doc->StopAcquisition();

    WriteFile(PathOf("empty.q4p"), c.bytes);
    ui.files.Answer(PathOf("empty.q4p"));
    ASSERT_TRUE(doc->StartPlayback());
    ASSERT_TRUE(WaitUntil([&] { return DisplayLength() == 0; }));
    // Once Rewind and Next were taken the whole file has been read.
    for (int command : {PlaybackCommand::Rewind, PlaybackCommand::Next}) {
      doc->SetPlaybackCommand(command);
      ASSERT_TRUE(WaitUntil([&] { return doc->playbackCommand == PlaybackCommand::Pause; }));
    }
    texts = OverlayTexts(*doc);
    EXPECT_THAT(texts, ::testing::Contains("Playback"));
    EXPECT_THAT(texts, ::testing::Not(::testing::Contains(stamp)));
    for (const std::string& text : texts) EXPECT_FALSE(text.starts_with("Sweep ")) << text;
    doc->StopAcquisition();
  }
}

// Which records the playback loop reads (by index), and commands given from inside a read once it
// reaches a given record: a click landing while the loop passes over a long run of damaged records.
class ReadWatch {
 public:
  explicit ReadWatch(const Fixture& f) : recordSize_(20 + 16 * static_cast<int64_t>(f.n)) {}
  SessionFile::Reader Reader(CQM40AppDoc& doc) {
    return [this, &doc](std::FILE* file, uint8_t* data, size_t size) {
      const int64_t index = (static_cast<int64_t>(::ftello(file)) - 184) / recordSize_;
      std::optional<int> command;
      {
        std::lock_guard lock(mutex_);
        reads_.push_back(index);
        if (next_ < script_.size() && script_[next_].first == index) command = script_[next_++].second;
      }
      if (command) {
        doc.SetPlaybackCommand(*command);
        ++given_;
      }
      return std::fread(data, 1, size, file) == size;
    };
  }
  // From now on: when record `index` is read, `command` is given, in the order of the script.
  void Arm(std::vector<std::pair<int64_t, int>> script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
    next_ = 0;
    given_ = 0;
    armedAt_ = reads_.size();
  }
  bool AllGiven() {
    std::lock_guard lock(mutex_);
    return given_ == script_.size();
  }
  std::vector<int64_t> ReadsSinceArmed() {
    std::lock_guard lock(mutex_);
    return {reads_.begin() + static_cast<std::ptrdiff_t>(armedAt_), reads_.end()};
  }

 private:
  const int64_t recordSize_;
  std::mutex mutex_;
  std::vector<int64_t> reads_;
  std::vector<std::pair<int64_t, int>> script_;
  size_t next_ = 0;
  size_t armedAt_ = 0;
  std::atomic<size_t> given_{0};
};

// Pause, Next and Previous end a pass over damaged records as a stop does: the pass reads no record
// after the one it was at when the command came. Each case waits until the loop has taken a command
// given after the script (Previous with nothing before it reads nothing), so every read the pass
// would have made is in the log.
TEST_F(PlaybackCommandTest, ACommandEndsAPassOverDamagedRecordsWhereItIs) {
  constexpr int kRecords = 200;
  Fixture f;
  f.records = kRecords;
  std::string allDamaged = f.Bytes();
  for (int k = 0; k < kRecords; ++k) Damage(allDamaged, f, k, 20 + 8 * (k % 4), NAN);
  // The same run of damaged records, then one whole record.
  const std::string wholeLast = allDamaged + f.Record(kRecords);

  auto start = [&](const std::string& bytes, ReadWatch& watch) {
    WriteFile(PathOf("damaged.q4p"), bytes);
    MakeDocument();
    doc->playbackDelay = 0;
    doc->sessionFile->SetReader(watch.Reader(*doc));
    ui.files.Answer(PathOf("damaged.q4p"));
    renderer = std::make_unique<RecordingRenderer>(view, *doc->traces);
    ASSERT_TRUE(doc->StartPlayback());
  };
  auto taken = [&](int command) {
    doc->SetPlaybackCommand(command);
    return WaitUntil([&] { return doc->playbackCommand == PlaybackCommand::Pause; });
  };
  auto stop = [&] {
    doc->StopAcquisition();
    renderer.reset();
  };

  {
    SCOPED_TRACE("Pause while playing");
    ReadWatch watch(f);
    watch.Arm({{10, PlaybackCommand::Pause}});
    ASSERT_NO_FATAL_FAILURE(start(allDamaged, watch));
    ASSERT_TRUE(WaitUntil([&] { return watch.AllGiven(); }));
    ASSERT_TRUE(taken(PlaybackCommand::Previous));
    const auto reads = watch.ReadsSinceArmed();
    EXPECT_EQ(*std::max_element(reads.begin(), reads.end()), 10);
    stop();
  }
  {
    SCOPED_TRACE("Next while playing, then Pause during the Next");
    ReadWatch watch(f);
    watch.Arm({{3, PlaybackCommand::Next}, {20, PlaybackCommand::Pause}});
    ASSERT_NO_FATAL_FAILURE(start(allDamaged, watch));
    ASSERT_TRUE(WaitUntil([&] { return watch.AllGiven(); }));
    ASSERT_TRUE(taken(PlaybackCommand::Previous));
    const auto reads = watch.ReadsSinceArmed();
    EXPECT_EQ(*std::max_element(reads.begin(), reads.end()), 20);
    EXPECT_EQ(renderer->Count(), 0u);
    stop();
  }
  {
    SCOPED_TRACE("Next during a Previous");
    ReadWatch watch(f);
    ASSERT_NO_FATAL_FAILURE(start(wholeLast, watch));
    ASSERT_TRUE(WaitUntil([&] { return renderer->Count() >= 1; }));
    ASSERT_EQ(renderer->Numbers(), std::vector<int>{f.first + kRecords});
    watch.Arm({{150, PlaybackCommand::Next}});
    doc->SetPlaybackCommand(PlaybackCommand::Previous);
    ASSERT_TRUE(WaitUntil([&] { return watch.AllGiven(); }));
    ASSERT_TRUE(WaitUntil([&] { return doc->playbackCommand == PlaybackCommand::Pause; }));
    const auto reads = watch.ReadsSinceArmed();
    EXPECT_EQ(*std::min_element(reads.begin(), reads.end()), 150);
    // The Next carries on from the last record shown: past the end, nothing.
    EXPECT_EQ(renderer->Count(), 1u);
    stop();
  }
}

// Live channel power forces native bandwidths; a recording keeps no window, and its playback measures
// as live did.
TEST_F(SessionTest, ChannelPowerOfPlayedSweepsReadsAsLive) {
  // 1 GHz, 10 MHz span over 1001 bins of 10 kHz, the tone of -30 dBm in the middle.
  device.traceLength = 1001;
  device.binSize = 1e4;
  device.traceStart = 995e6;
  device.toneBin = 500;
  MakeDocument();
  RecordingRenderer renderer(view, *doc->traces);
  DocumentHandlers commands(*doc);
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 1; }));
  doc->settings->SetCenter(1e9);
  doc->settings->SetSpan(10e6);
  ui.channelPowers.Answer({1e6, 2e6});  // 1 MHz channels, 2 MHz apart
  commands.OnChannelPower();
  ASSERT_TRUE(doc->traces->channelPowerOn);
  ASSERT_TRUE(WaitUntil([&] { return !doc->settings->changed; }));
  int from = device.fetches;
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= from + 2; }));  // configured by now
  ASSERT_TRUE(doc->StartRecording());
  from = device.fetches;
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= from + 4; }));
  ASSERT_TRUE(doc->StopRecording());
  doc->StopAcquisition();
  ChannelPowerRecord live;
  {
    doc->traces->Edit([&](TraceSet&) {
      live = doc->traces->channelPower;
      EXPECT_EQ(doc->traces->display->settings->Snapshot().Start, 995e6);
      // Nothing of the live reading is left for the playback to show.
      SetupChannelPower(1e6, 2e6, doc->traces->channelPower);
    });
  }
  ASSERT_TRUE(live.adjacentValid);
  const auto files = Recordings();
  ASSERT_EQ(files.size(), 1u);
  const size_t records = (ReadFile(files[0]).size() - 184) / (20 + 16 * 1001);
  ASSERT_GE(records, 1u);

  renderer.Clear();
  doc->analysisMode = AnalysisMode::Swept;
  doc->playbackDelay = 0;
  ui.files.Answer(files[0]);
  ASSERT_TRUE(doc->StartPlayback());
  ASSERT_TRUE(WaitUntil([&] { return renderer.Count() >= records; }));
  ChannelPowerRecord played;
  {
    doc->traces->Read([&](const TraceSet&) { played = doc->traces->channelPower; });
  }
  doc->StopAcquisition();
  EXPECT_TRUE(doc->traces->channelPowerOn);
  EXPECT_TRUE(played.adjacentValid);
  EXPECT_NEAR(played.mainPower, live.mainPower, 1e-9);
  EXPECT_NEAR(played.lowerPower, live.lowerPower, 1e-9);
  EXPECT_NEAR(played.upperPower, live.upperPower, 1e-9);
  EXPECT_NEAR(played.lowerRelative, live.lowerRelative, 1e-9);
}

TEST_F(SessionTest, PlaybackWithoutAFileEndsTheMode) {
  MakeDocument();
  doc->analysisMode = AnalysisMode::Playback;  // a preset or the audio player left this mode
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return doc->analysisMode == AnalysisMode::Idle; }));
  doc->StopAcquisition();
}

TEST_F(SessionTest, RecallWhileRecordingIsRefusedAndTheRecordingGoesOn) {
  MakeDocument();
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 1; }));
  ASSERT_TRUE(doc->StartRecording());
  WriteFile(PathOf("other.q4p"), Fixture().Bytes());
  ui.files.Answer(PathOf("other.q4p"));
  EXPECT_FALSE(doc->StartPlayback());
  EXPECT_TRUE(ui.files.asked.empty());
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_TRUE(doc->recording);
  const int from = device.fetches;
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= from + 3; }));
  doc->StopAcquisition();  // the loop's end closes the recording
  EXPECT_FALSE(doc->recording);
  const std::string bytes = ReadFile(Recordings().at(0));
  EXPECT_GT(bytes.size(), 184u);
  EXPECT_EQ((bytes.size() - 184) % (20 + 16 * 1001), 0u);
}

// Hostile recordings: each is refused with a message and the mode unchanged, or plays its whole
// records and nothing else.
struct HostileCase {
  const char* name;
  std::string bytes;
  int records;  // -1: refused
};

std::vector<HostileCase> HostileCases() {
  Fixture f;
  const std::string header = f.Header();
  const std::string whole = f.Bytes();
  auto withN = [&](int32_t n) {
    std::string s = header;
    U32(s, static_cast<uint32_t>(n));
    F64(s, 1e6);
    F64(s, 0);
    return s + std::string(64, '\0');
  };
  auto replaced = [&](size_t at, const std::string& field) {
    std::string s = whole;
    s.replace(at, field.size(), field);
    return s;
  };
  auto f64 = [](double v) {
    std::string s;
    F64(s, v);
    return s;
  };
  auto u32 = [](uint32_t v) {
    std::string s;
    U32(s, v);
    return s;
  };
  Fixture old = f;
  old.version = 0.5;
  old.settings = false;
  std::vector<HostileCase> cases = {
      {"empty", "", -1},
      {"three bytes", whole.substr(0, 3), -1},
      {"wrong magic", replaced(0, u32(161803399)), -1},
      {"cut in version", whole.substr(0, 9), -1},
      {"cut in title", whole.substr(0, 60), -1},
      {"cut in settings", whole.substr(0, 130), -1},
      {"cut in unit", whole.substr(0, 162), -1},
      {"no geometry", whole.substr(0, 164), 0},
      {"cut in N", whole.substr(0, 166), -1},
      {"cut in bin size", whole.substr(0, 171), -1},
      {"cut in start offset", whole.substr(0, 183), -1},
      {"no records", whole.substr(0, 184), 0},
      {"N 0", withN(0), -1},
      {"N -1", withN(-1), -1},
      {"N 1228801", withN(1228801), -1},
      {"N INT_MAX", withN(INT_MAX), -1},
      {"NaN bin size", replaced(168, f64(std::nan(""))), -1},
      {"version NaN", replaced(4, f64(std::nan(""))), -1},
      {"version 0.5", old.Bytes(), 5},
      {"unit 99", replaced(160, u32(99)), -1},
      {"NaN start", replaced(112, f64(std::nan(""))), -1},
      // Finite, but no recording holds them (offsets: start 112, stop 120, span 128, centre 136,
      // reference level 144, dB/div 152, bin size 168, start offset 176).
      {"start -1e308", replaced(112, f64(-1e308)), -1},
      {"stop 1e308", replaced(120, f64(1e308)), -1},
      {"span 1e12", replaced(128, f64(1e12)), -1},
      {"centre -1 Hz", replaced(136, f64(-1)), -1},
      {"reference level 1e300", replaced(144, f64(1e300)), -1},
      {"dB/div 0", replaced(152, f64(0)), -1},
      {"dB/div -10", replaced(152, f64(-10)), -1},
      {"dB/div 1e6", replaced(152, f64(1e6)), -1},
      {"bin size 5e-324", replaced(168, f64(5e-324)), -1},
      {"bin size 1e300", replaced(168, f64(1e300)), -1},
      {"start offset 1e308", replaced(176, f64(1e308)), -1},
      // The extremes a recording can hold still play: a QM90's top frequency, a fine bin, a large
      // reference level in mV.
      {"stop 12.4 GHz", replaced(120, f64(12.4e9)), 5},
      {"bin size 1e-5", replaced(168, f64(1e-5)), 5},
      {"reference level 1e8", replaced(144, f64(1e8)), 5},
      // A record that holds a non-finite amplitude is damaged and passed over (record k starts at
      // 184 + 84k, its max array 20 bytes in, its min array 52).
      {"NaN in a max", replaced(184 + 84 + 20 + 16, f64(std::nan(""))), 4},
      {"infinity in the last min", replaced(184 + 4 * 84 + 52, f64(INFINITY)), 4},
      {"-infinity in the first max", replaced(184 + 20, f64(-INFINITY)), 4},
      {"last record cut", whole.substr(0, whole.size() - 1), 4},
      {"cut in first record", whole.substr(0, 190), 0},
  };
  return cases;
}

TEST_F(SessionTest, HostileRecordingsAreRefusedOrPlayOnlyWholeRecords) {
  for (const HostileCase& c : HostileCases()) {
    SCOPED_TRACE(c.name);
    const std::string path = PathOf("hostile.q4p");
    WriteFile(path, c.bytes);
    messages.Clear();
    SessionFile file;
    SweepSettings settings;
    settings.SetDefaults();
    const SweepValues before = settings.Snapshot();
    const bool opened = file.OpenForPlayback(path, settings);
    if (c.records < 0) {
      EXPECT_FALSE(opened);
      EXPECT_EQ(messages.Texts(),
                std::vector<std::string>{"Warning: The file chosen is not a QM40 playback file"});
      EXPECT_EQ(file.State(), SessionState::Closed);
      EXPECT_EQ(settings.Snapshot().Start, before.Start);
      continue;
    }
    ASSERT_TRUE(opened);
    EXPECT_TRUE(messages.Texts().empty());
    Trace trace(16);
    int read = 0;
    while (file.ReadRecord(trace) && read < 100) ++read;
    EXPECT_EQ(read, c.records);
    file.ClosePlayback();
  }
}

TEST_F(SessionTest, RefusedPlaybackFilesLeaveTheModeAlone) {
  MakeDocument();
  ui.files.Answer(PathOf("missing.q4p"));
  EXPECT_FALSE(doc->StartPlayback());
  WriteFile(PathOf("bad.q4p"), "not a recording");
  ui.files.Answer(PathOf("bad.q4p"));
  EXPECT_FALSE(doc->StartPlayback());
  ui.files.Cancel();
  EXPECT_FALSE(doc->StartPlayback());
  // A FIFO (which would block the open) and a folder are no recordings either.
  ASSERT_EQ(::mkfifo(PathOf("pipe.q4p").c_str(), 0600), 0);
  ui.files.Answer(PathOf("pipe.q4p"));
  EXPECT_FALSE(doc->StartPlayback());
  std::filesystem::create_directory(PathOf("folder.q4p"));
  ui.files.Answer(PathOf("folder.q4p"));
  EXPECT_FALSE(doc->StartPlayback());
  EXPECT_EQ(
      messages.Texts(),
      (std::vector<std::string>{
          "Warning: Issues opening file for playback", "Warning: The file chosen is not a QM40 playback file",
          "Warning: Issues opening file for playback", "Warning: Issues opening file for playback"}));
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_FALSE(doc->AcquisitionRunning());
}

// A real recording of 128-point sweeps, as the recorder wrote it: at least `records` whole records.
class RealRecordingTest : public SessionTest {
 protected:
  static constexpr uint32_t kPoints = 128;
  static constexpr size_t kRecordSize = 20 + 16 * kPoints;

  void SetUp() override {
    SessionTest::SetUp();
    device.traceLength = kPoints;
    MakeDocument();
    doc->StartAcquisition();
    ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 1; }));
    ASSERT_TRUE(doc->StartRecording());
    // Records are written unbuffered, so the file's size counts the whole ones.
    ASSERT_TRUE(WaitUntil([&] {
      const auto files = Recordings();
      return files.size() == 1 && std::filesystem::file_size(files[0]) >= 184 + 8 * kRecordSize;
    }));
    ASSERT_TRUE(doc->StopRecording());
    doc->StopAcquisition();
    recording = ReadFile(Recordings().at(0));
    ASSERT_EQ(ReadU32(recording, 164), kPoints);
    ASSERT_EQ((recording.size() - 184) % kRecordSize, 0u);
    records = (recording.size() - 184) / kRecordSize;
    messages.Clear();
  }

  // The recording in the layout of files older than version 1.0: no settings block, N at offset 112.
  static std::string WithoutSettings(const std::string& bytes) {
    std::string old = bytes.substr(0, 4);
    F64(old, 0.5);
    return old + bytes.substr(12, 100) + bytes.substr(164);
  }

  // The sweep numbers a playback of the file reads, or nothing when the file is refused.
  std::optional<std::vector<int>> Played(const std::string& bytes) {
    WriteFile(PathOf("played.q4p"), bytes);
    SessionFile file;
    SweepSettings settings;
    if (!file.OpenForPlayback(PathOf("played.q4p"), settings)) return std::nullopt;
    std::vector<int> numbers;
    Trace trace;
    while (file.ReadRecord(trace)) numbers.push_back(trace.sweepNumber);
    return numbers;
  }

  std::string recording;
  size_t records = 0;
};

// A header whose point count cannot be the recording's is refused, as any file that is no recording is,
// instead of playing its bytes shifted into records; in either layout, with many records or with one.
// Yet a count that fits a recording cut short by a crash keeps it playing.
TEST_F(RealRecordingTest, ACountThatIsNotTheRecordingsIsRefusedWhileACrashCutStillPlays) {
  struct Lie {
    int32_t n;
    size_t records;  // whole records kept; 0 keeps them all
  };
  // 645 = 5 * 128 + 5 puts its record starts on every fifth true one.
  const Lie lies[] = {{127, 0},
                      {1, 0},
                      {64, 0},
                      {129, 0},
                      {256, 0},
                      {1000, 0},
                      {645, 0},
                      {129, 1},
                      {256, 1},
                      {1000, 1},
                      {1, 1},
                      {kSessionMaxTraceLength, 0},
                      {kSessionMaxTraceLength, 1}};
  doc->analysisMode = AnalysisMode::Swept;
  for (bool old : {false, true}) {
    for (const Lie& lie : lies) {
      SCOPED_TRACE(std::string(old ? "old layout, N " : "N ") + std::to_string(lie.n) + ", " +
                   (lie.records ? std::to_string(lie.records) : "all") + " records");
      std::string bytes =
          recording.substr(0, lie.records ? 184 + lie.records * kRecordSize : std::string::npos);
      std::string count;
      U32(count, static_cast<uint32_t>(lie.n));
      bytes.replace(164, 4, count);
      if (old) bytes = WithoutSettings(bytes);
      WriteFile(PathOf("lie.q4p"), bytes);
      ui.files.Answer(PathOf("lie.q4p"));
      messages.Clear();
      EXPECT_FALSE(doc->StartPlayback());
      EXPECT_EQ(messages.Texts(),
                std::vector<std::string>{"Warning: The file chosen is not a QM40 playback file"});
      EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
      EXPECT_EQ(doc->sessionFile->State(), SessionState::Closed);
      EXPECT_FALSE(doc->AcquisitionRunning());
      // A playback that started all the same ends here: every lie is tried from the same state.
      doc->StopAcquisition();
      doc->sessionFile->ClosePlayback();
      doc->analysisMode = AnalysisMode::Swept;
    }
  }

  // A recording cut short by a crash, its tail a partial record, plays every whole record it holds.
  messages.Clear();
  std::vector<int> numbers;
  for (size_t k = 0; k < records; ++k)
    numbers.push_back(static_cast<int>(ReadU32(recording, 184 + k * kRecordSize + 16)));
  const size_t last = 184 + (records - 1) * kRecordSize;  // the last record's start
  struct Cut {
    const char* name;
    size_t size;
    size_t whole;  // records it plays
  };
  const Cut cuts[] = {
      {"honest", recording.size(), records},
      {"inside the last record's data", recording.size() - 100, records - 1},
      {"inside the last record's stamp", last + 7, records - 1},
      {"right after the last record's stamp", last + 16, records - 1},
      {"right after the last sweep number", last + 20, records - 1},
      {"one record and a few bytes", 184 + kRecordSize + 5, 1},
      {"one record and the next stamp", 184 + kRecordSize + 16, 1},
      {"two records and a few bytes", 184 + 2 * kRecordSize + 3, 2},
  };
  for (bool old : {false, true}) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(old ? "old layout, " : "") + cut.name);
      std::string bytes = recording.substr(0, cut.size);
      if (old) bytes = WithoutSettings(bytes);
      EXPECT_EQ(Played(bytes), std::vector<int>(numbers.begin(), numbers.begin() + cut.whole));
      EXPECT_TRUE(messages.Texts().empty());
    }
  }
}

// What a power loss, a full disk or a pulled stick can leave at the end of a recording: the file's size
// grown with zeros where the data was never written, or the last record's bytes zeroed. Every sound
// record plays and no zero one does (it would be a flat 0 dBm trace stamped 0/0/0), in either layout;
// a count the sound records do not fit is refused all the same.
TEST_F(RealRecordingTest, ATailOfZerosPlaysEverySoundRecordAndNoneOfTheZeros) {
  constexpr size_t kKept = 8;
  ASSERT_GE(records, kKept);
  const std::string eight = recording.substr(0, 184 + kKept * kRecordSize);
  std::vector<int> numbers;
  for (size_t k = 0; k < kKept; ++k)
    numbers.push_back(static_cast<int>(ReadU32(eight, 184 + k * kRecordSize + 16)));
  const std::string zeroRecord(kRecordSize, '\0');
  struct Tail {
    const char* name;
    std::string bytes;
    size_t plays;
  };
  const Tail tails[] = {
      {"16 zero bytes appended", eight + std::string(16, '\0'), kKept},
      {"a record of zeros appended", eight + zeroRecord, kKept},
      {"4,096 zero bytes appended", eight + std::string(4096, '\0'), kKept},
      {"the last record zeroed in place", eight.substr(0, eight.size() - kRecordSize) + zeroRecord,
       kKept - 1},
      {"a zero record between sound ones",
       eight.substr(0, 184 + 5 * kRecordSize) + zeroRecord + eight.substr(184 + 6 * kRecordSize), kKept},
  };
  for (bool old : {false, true}) {
    for (const Tail& tail : tails) {
      SCOPED_TRACE(std::string(old ? "old layout, " : "") + tail.name);
      const std::string bytes = old ? WithoutSettings(tail.bytes) : tail.bytes;
      messages.Clear();
      std::vector<int> expected(numbers.begin(), numbers.begin() + static_cast<long>(tail.plays));
      if (std::string(tail.name).starts_with("a zero record between")) expected.erase(expected.begin() + 5);
      EXPECT_EQ(Played(bytes), expected);
      EXPECT_TRUE(messages.Texts().empty());
      // Stepping back passes over the zeros as well: from the end, Previous gives the sound record before
      // the last one read.
      WriteFile(PathOf("back.q4p"), bytes);
      SessionFile file;
      SweepSettings settings;
      ASSERT_TRUE(file.OpenForPlayback(PathOf("back.q4p"), settings));
      Trace trace;
      while (file.ReadRecord(trace)) {
      }
      ASSERT_TRUE(file.StepBack());
      ASSERT_TRUE(file.ReadRecord(trace));
      EXPECT_EQ(trace.sweepNumber, expected[expected.size() - 2]);
      EXPECT_TRUE(IsSessionDate(trace.timestamp));

      const int32_t n = kPoints;
      for (const int32_t lie : {n - 1, n + 1, 1, 2 * n, 5 * n + 5, kSessionMaxTraceLength}) {
        SCOPED_TRACE("N " + std::to_string(lie));
        std::string lying = tail.bytes;
        std::string count;
        U32(count, static_cast<uint32_t>(lie));
        lying.replace(164, 4, count);
        if (old) lying = WithoutSettings(lying);
        messages.Clear();
        EXPECT_EQ(Played(lying), std::nullopt);
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{"Warning: The file chosen is not a QM40 playback file"});
      }
    }
  }

  // A recording of one sweep with zeros after it plays that sweep; a count that is not its own plays
  // nothing of it (refused, or its first record cut).
  const std::string one = eight.substr(0, 184 + kRecordSize);
  const std::string oneTails[] = {zeroRecord, std::string(4096, '\0'), zeroRecord + zeroRecord,
                                  std::string(kRecordSize + 100, '\0')};
  for (bool old : {false, true}) {
    for (const std::string& tail : oneTails) {
      SCOPED_TRACE(std::string(old ? "old layout, " : "") + "one record and " + std::to_string(tail.size()) +
                   " zero bytes");
      const std::string bytes = one + tail;
      messages.Clear();
      EXPECT_EQ(Played(old ? WithoutSettings(bytes) : bytes), std::vector<int>{numbers[0]});
      EXPECT_TRUE(messages.Texts().empty());
      const int32_t n = kPoints;
      for (const int32_t lie : {n - 1, n + 1, 1, 2 * n, 5 * n + 5, kSessionMaxTraceLength}) {
        SCOPED_TRACE("N " + std::to_string(lie));
        std::string lying = bytes;
        std::string count;
        U32(count, static_cast<uint32_t>(lie));
        lying.replace(164, 4, count);
        const std::optional<std::vector<int>> played = Played(old ? WithoutSettings(lying) : lying);
        EXPECT_TRUE(!played || played->empty());
      }
    }
  }
}

// Every time stamp the recorder can write is a date a playback accepts: a leap second and a clock
// beyond the years a stamp holds included.
TEST(SessionTimeTest, EveryStampTheRecorderWritesIsADate) {
  struct Case {
    int year, month, dayOfWeek, day, hour, minute, second;
    long milliseconds;
  };
  const Case cases[] = {
      {2016, 12, 6, 31, 23, 59, 60, 999},  // a leap second
      {1970, 1, 4, 1, 0, 0, 0, 0},        {2026, 6, 1, 15, 12, 30, 30, 500},
      {40000, 1, 0, 1, 0, 0, 0, 0},       {1000, 1, 0, 1, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    tm local{};
    local.tm_year = c.year - 1900;
    local.tm_mon = c.month - 1;
    local.tm_wday = c.dayOfWeek;
    local.tm_mday = c.day;
    local.tm_hour = c.hour;
    local.tm_min = c.minute;
    local.tm_sec = c.second;
    const SystemTime t = SessionTimeOf(local, c.milliseconds);
    EXPECT_TRUE(IsSessionDate(t));
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.milliseconds, c.milliseconds);
  }
  EXPECT_TRUE(IsSessionDate(LocalSystemTime()));
}

// The recorder alone, with traces the test makes.
class RecorderTest : public SessionTest {
 protected:
  static void FillTrace(Trace& t, uint32_t n, int number) {
    t.Resize(n);
    t.binSize = 1e3;
    t.startOffset = 0;
    for (uint32_t i = 0; i < n; ++i) {
      t.max[i] = number + i * 0.5;
      t.min[i] = t.max[i] - 1;
    }
    t.sweepNumber = number;
  }
};

TEST_F(RecorderTest, AStopBeforeTheFirstTraceLeavesTheHeaderAlone) {
  SessionFile file;
  SweepValues settings;
  const std::string title(120, 'T');  // cut to 100 characters, no NUL
  ASSERT_TRUE(file.OpenForRecording(settings, recordings, title));
  const std::string path = file.Path();
  ASSERT_TRUE(file.CloseRecording());
  EXPECT_FALSE(file.CloseRecording());
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Warning: Session Saved at\n " + path + "\n"});
  const std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 164u);
  EXPECT_EQ(bytes.substr(12, 100), std::string(100, 'T'));

  SweepSettings played;
  ASSERT_TRUE(file.OpenForPlayback(path, played));
  EXPECT_EQ(file.Title(), std::string(100, 'T'));
  Trace trace;
  EXPECT_FALSE(file.ReadRecord(trace));
}

TEST_F(RecorderTest, TwoRecordingsInOneSecondGetFilesOfTheirOwn) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    const SystemTime now = LocalSystemTime();
    const std::string taken = recordings + "/" + SessionFileName(now);
    WriteFile(taken, "earlier recording");
    SessionFile file;
    ASSERT_TRUE(file.OpenForRecording(SweepValues(), recordings, "x"));
    const std::string path = file.Path();
    file.CloseRecording();
    EXPECT_EQ(ReadFile(taken), "earlier recording");
    EXPECT_NE(path, taken);
    if (LocalSystemTime().second == now.second) {
      EXPECT_EQ(path, recordings + "/" + SessionFileName(now, 2));
      return;
    }
  }
}

TEST_F(RecorderTest, TheSizeLimitClosesTheFileAndTheNextRecordingStartsAfresh) {
  const uint32_t n = 8;
  SessionFile file(3 * 16 * n);  // room for three records' data
  Trace trace;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(file.OpenForRecording(SweepValues(), recordings, "limit"));
    const std::string path = file.Path();
    for (int k = 1; k <= 3; ++k) {
      FillTrace(trace, n, k);
      EXPECT_TRUE(file.WriteRecord(trace));
    }
    FillTrace(trace, n, 4);
    EXPECT_FALSE(file.WriteRecord(trace));
    EXPECT_EQ(file.State(), SessionState::Closed);
    EXPECT_EQ(messages.Texts().back(),
              "Warning: File size limit reached,\nSession saved at\n " + path + "\n");
    EXPECT_FALSE(file.CloseRecording());
    EXPECT_EQ(ReadFile(path).size(), 184u + 3 * (20 + 16 * n));
    std::filesystem::remove(path);  // the next round may fall in the same second
  }
}

// A full disk: the file size limit of the process makes a write fail part-way.
TEST_F(RecorderTest, AFailedWriteIsNeverAnnouncedAsSavedAndTheFileEndsOnARecord) {
  const uint32_t n = 64;
  const size_t recordSize = 20 + 16 * n;
  SessionFile file;
  ASSERT_TRUE(file.OpenForRecording(SweepValues(), recordings, "full"));
  const std::string path = file.Path();
  Trace trace;
  FillTrace(trace, n, 1);
  ASSERT_TRUE(file.WriteRecord(trace));

  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 184 + recordSize + recordSize / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  FillTrace(trace, n, 2);
  const bool written = file.WriteRecord(trace);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);

  EXPECT_FALSE(written);
  EXPECT_EQ(file.State(), SessionState::Closed);
  EXPECT_FALSE(file.CloseRecording());
  EXPECT_EQ(messages.Texts(),
            std::vector<std::string>{"Warning: Error writing session file,\nRecording stopped at\n " + path +
                                     "\n"});
  EXPECT_EQ(ReadFile(path).size(), 184 + recordSize);
}

// A slow disk (a USB stick, a network folder): each write stays stuck until the test lets one more
// through. Should nothing let it go, it goes on after 30 s, says so, and holds up no write after: the
// guard of a test that would otherwise hang.
class StuckDisk {
 public:
  SessionFile::Writer Writer() {
    return [this](std::FILE* file, const uint8_t* data, size_t size) {
      {
        std::unique_lock lock(mutex_);
        ++entered_;
        if (!permitted_.wait_for(lock, 30s, [&] { return permits_ > 0 || overran_; })) {
          overran_ = true;
        } else if (!overran_) {
          --permits_;
        }
      }
      return std::fwrite(data, 1, size, file) == size;
    };
  }
  void Let(int writes) {
    {
      std::lock_guard lock(mutex_);
      permits_ += writes;
    }
    permitted_.notify_all();
  }
  // Write `k` (from 1) is stuck: it has begun, and without a permit it cannot end.
  bool WaitStuck(int k) {
    return WaitUntil([&] {
      std::lock_guard lock(mutex_);
      return entered_ >= k;
    });
  }
  bool Overran() const { return overran_; }

 private:
  std::mutex mutex_;
  std::condition_variable permitted_;
  int permits_ = 0;  // writes let through that have not gone yet
  int entered_ = 0;  // writes begun
  std::atomic<bool> overran_{false};
};

TEST_F(RecorderTest, AStuckWriteHoldsUpNeitherTheQuestionsNorTheStopAndTheFileStaysWhole) {
  const uint32_t n = 300;
  const int records = 3;
  SweepValues settings;
  settings.Start = 1e9;
  auto writeAll = [&](SessionFile& file) {
    Trace trace;
    for (int k = 1; k <= records; ++k) {
      FillTrace(trace, n, k);
      EXPECT_TRUE(file.WriteRecord(trace)) << k;
    }
  };

  StuckDisk disk;
  SessionFile file(kSessionSizeLimit, disk.Writer());
  disk.Let(1);  // the header
  ASSERT_TRUE(file.OpenForRecording(settings, recordings, "slow disk"));
  const std::string path = file.Path();
  std::thread acquisition([&] { writeAll(file); });
  // Writes 2 to 4: the geometry, then records 1 and 2, each asked about while it is stuck.
  for (int k = 2; k <= 4; ++k) {
    ASSERT_TRUE(disk.WaitStuck(k));
    EXPECT_EQ(file.State(), SessionState::Recording);
    EXPECT_EQ(file.Title(), "slow disk");
    EXPECT_EQ(file.Path(), path);
    const SessionHeader header = file.Header();
    EXPECT_TRUE(header.hasGeometry);
    EXPECT_EQ(header.traceLength, static_cast<int32_t>(n));
    EXPECT_FALSE(disk.Overran()) << "write " << k;
    disk.Let(1);
  }
  // Stop Recording while record 3 is stuck: the stop does not wait for it, and the file is closed, with
  // its message, once the record is whole.
  ASSERT_TRUE(disk.WaitStuck(5));
  EXPECT_TRUE(file.CloseRecording());
  EXPECT_EQ(file.State(), SessionState::Closed);
  EXPECT_EQ(file.Title(), "");
  EXPECT_FALSE(file.CloseRecording());
  EXPECT_FALSE(disk.Overran());
  EXPECT_TRUE(messages.Texts().empty());
  disk.Let(1);
  acquisition.join();
  EXPECT_FALSE(disk.Overran());
  Trace late;
  FillTrace(late, n, 4);
  EXPECT_FALSE(file.WriteRecord(late));
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Warning: Session Saved at\n " + path + "\n"});

  // The same records written without a slow disk give the same bytes, but for the time stamps of the
  // records, which tell when each was written.
  SessionFile plain;
  ASSERT_TRUE(plain.OpenForRecording(settings, recordings, "slow disk"));
  const std::string plainPath = plain.Path();
  writeAll(plain);
  ASSERT_TRUE(plain.CloseRecording());
  std::string bytes = ReadFile(path);
  std::string expected = ReadFile(plainPath);
  const size_t recordSize = 20 + 16 * n;
  ASSERT_EQ(expected.size(), 184 + records * recordSize);
  ASSERT_EQ(bytes.size(), expected.size());
  for (int k = 0; k < records; ++k) {
    const size_t at = 184 + k * recordSize;
    EXPECT_GE(ReadU32(bytes, at) & 0xFFFF, 2024u);
    bytes.replace(at, 16, 16, '\0');
    expected.replace(at, 16, 16, '\0');
  }
  EXPECT_TRUE(bytes == expected);
}

// Stop Recording from this thread while the loop writes at full pace: every file ends on a record.
TEST_F(SessionTest, StartAndStopRecordingAtFullPaceLeaveWholeRecords) {
  device.traceLength = 64;
  MakeDocument();
  doc->StartAcquisition();
  ASSERT_TRUE(WaitUntil([&] { return device.fetches >= 1; }));
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    ASSERT_TRUE(doc->StartRecording());
    const int from = device.fetches;
    if (i % 2) WaitUntil([&] { return device.fetches >= from + 1; });
    ASSERT_TRUE(doc->StopRecording());
  }
  doc->StopAcquisition();
  const auto files = Recordings();
  EXPECT_EQ(files.size(), static_cast<size_t>(kRounds));
  int saved = 0;
  for (const auto& m : messages.Texts()) saved += m.rfind("Warning: Session Saved at", 0) == 0;
  EXPECT_EQ(saved, kRounds);
  for (const auto& path : files) {
    const size_t size = ReadFile(path).size();
    EXPECT_TRUE(size == 164 || (size >= 184 && (size - 184) % (20 + 16 * 64) == 0)) << path << " " << size;
  }
}

}  // namespace

namespace {

TEST_F(SessionTest, PlaybackDelayIsTruncatedAndHeldToItsRange) {
  MakeDocument();
  const std::pair<double, int> cases[] = {{-5, 4}, {2500, 2000}, {7.9, 7}, {4, 4}, {std::nan(""), 4}};
  for (const auto& [entered, delay] : cases) {
    doc->SetPlaybackDelay(entered);
    EXPECT_EQ(doc->playbackDelay, delay) << entered;
  }
}

}  // namespace
