// Playback in the running program on the simulated analyzer: what a played recording measures against
// what the same sweeps measured live, and what the read-outs show for a session without a whole record.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "SimulatedProgram.h"
#include "TextPicture.h"
#include "model/document/CommandIds.h"
#include "model/files/SessionFile.h"
#include "model/files/UserFolders.h"
#include "model/traces/ChannelPower.h"
#include "model/units/NumberFormat.h"
#include "model/view/MarkerDrawing.h"
#include "ui/dialogs/CChannelPowerDlg.h"
#include "ui/dialogs/ValueDlg.h"
#include "ui/panel/CControl.h"
#include "ui/widgets/CDKVButton.h"

namespace {

constexpr int kGenerousMs = 120000;
using C = CommandId;

class PlaybackProgramTest : public SimulatedProgramTest {
 protected:
  void SetUp() override {
    SimulatedProgramTest::SetUp();
    if (IsSkipped()) return;
    UseSimulator();
    ASSERT_NO_FATAL_FAILURE(UseScene(ScratchHome() + "/playback-scene.txt", "cw 1GHz -30dBm\n",
                                     ScratchHome() + "/playback-program.log"));
    ASSERT_NO_FATAL_FAILURE(StartProgram());
  }

  CMainFrame& Frame() { return *app->MainFrame(); }
  QAction& Action(int id) { return Child<QAction>(Frame(), QString::number(id)); }
  CControl& Panel() { return *CControl::FromPane(Frame().Panel()); }

  int ShownSweep() {
    return Doc().traces->Read([&](const TraceSet&) { return Doc().traces->display->sweepNumber; });
  }
  // True once `sweeps` more traces than now have been shown.
  bool WaitForSweeps(int sweeps) {
    const int first = ShownSweep();
    return QTest::qWaitFor([&] { return ShownSweep() >= first + sweeps; }, kGenerousMs);
  }

  // Types `text` and picks `unit` in the value dialog that the next click opens, then OK.
  static void AnswerValue(const QString& text, const QString& unit) {
    WhenShown<ValueDlg>([text, unit](ValueDlg& dialog) {
      auto& field = Child<QLineEdit>(dialog, "1009");
      field.selectAll();
      QTest::keyClicks(&field, text);
      auto& units = Child<QComboBox>(dialog, "1008");
      units.setCurrentIndex(units.findText(unit));
      Click(dialog, "1");
    });
  }
  void EnterOnPanel(int buttonId, const QString& text, const QString& unit) {
    AnswerValue(text, unit);
    QTest::mouseClick(Panel().Button(buttonId), Qt::LeftButton);
  }

  // Play, with `path` chosen in the file dialog it opens.
  void Play(const QString& path) {
    WhenShown<QFileDialog>([path](QFileDialog& dialog) {
      dialog.selectFile(path);
      static_cast<QDialog&>(dialog).done(QDialog::Accepted);  // QFileDialog's own done is protected
    });
    Action(C::PlaybackPlay).trigger();
  }
  // Plays a file of these bytes; true once the playback has taken the display.
  bool PlayBytes(const std::string& bytes, const QString& name) {
    const QString path = ScratchHome() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    file.close();
    Play(path);
    return QTest::qWaitFor(
        [&] {
          return Doc().traces->Read([&](const TraceSet&) {
            return Doc().analysisMode == AnalysisMode::Playback && Doc().traces->display->length == 0;
          });
        },
        kGenerousMs);
  }
  // Gives a playback command and waits until it was carried out and a trace other than `from` is shown;
  // the number shown then (`from` when none other came).
  int Step(int command, int from) {
    Action(command).trigger();
    const bool shown = QTest::qWaitFor(
        [&] { return Doc().playbackCommand.load() == PlaybackCommand::Pause && ShownSweep() != from; },
        kGenerousMs);
    EXPECT_TRUE(shown) << "nothing shown after sweep " << from;
    return ShownSweep();
  }

  QImage Picture() { return FreshPicture(*view); }
  // The text-coloured pixels of the picture in the box of window pixels [x0, x1] x [y0, y1].
  int TextPixelsIn(const QImage& picture, int x0, int x1, int y0, int y1) {
    const ColorRef text = Doc().colors[ColorSlot::Text];
    int count = 0;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) count += PixelAt(picture, x, y) == text;
    }
    return count;
  }
  // Marker 1's read-out as the view words it for the display trace, and the difference between it and
  // what the picture shows in its place.
  std::string Marker1Readout() {
    const Marker m = Doc().markers.Snapshot()[0];
    return Doc().traces->Read([&](const TraceSet&) {
      const Trace& d = *Doc().traces->display;
      return MarkerReadout(0, m, {d.length, d.binSize}, d.settings->Snapshot(), Doc().analysisMode.load(),
                           view->downconverterOffset);
    });
  }
  std::string CompareMarker1Readout(const QImage& picture, const std::string& readout) {
    const ViewLayout l = view->Layout();
    return CompareText(picture, GlFont::Rasterize(20, false), readout, LabelAlign::Left, l.leftMargin,
                       l.bottomMargin - 60, Doc().colors[ColorSlot::Text]);
  }
  void PeakSearch() { QTest::mouseClick(Panel().Button(1011), Qt::LeftButton); }
};

TEST_F(PlaybackProgramTest, ChannelPowerOfAPlayedRecordingReadsAsItDidLive) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  CQM40AppDoc& doc = Doc();
  EnterOnPanel(1003, "1", "GHz");   // Center
  EnterOnPanel(1012, "10", "MHz");  // Span
  ASSERT_EQ(doc.settings->Snapshot().Center, 1e9);
  ASSERT_EQ(doc.settings->Snapshot().Span, 10e6);

  WhenShown<CChannelPowerDlg>([](CChannelPowerDlg& dialog) {
    AnswerValue("1", "MHz");
    Click(dialog, "1001");
    AnswerValue("2", "MHz");
    Click(dialog, "1002");
    Click(dialog, "1");
  });
  Action(C::ChannelPower).trigger();
  ASSERT_TRUE(doc.traces->channelPowerOn);

  // Live: sweeps taken with the settings channel power forced.
  auto shownWithChannelPower = [&] {
    return doc.traces->Read([&](const TraceSet&) {
      const SweepValues v = doc.traces->display->settings->Snapshot();
      return v.Center == 1e9 && v.Span == 10e6 && v.RBWType != qmNonNativeRbw;
    });
  };
  ASSERT_TRUE(QTest::qWaitFor(shownWithChannelPower, kGenerousMs));
  ASSERT_TRUE(WaitForSweeps(2));
  ChannelPowerRecord shown;
  {
    doc.traces->Read([&](const TraceSet&) { shown = doc.traces->channelPower; });
  }
  EXPECT_NEAR(shown.mainPower, -30, 0.1);
  EXPECT_TRUE(shown.adjacentValid);

  // Recorded: the channel power of each sweep shown meanwhile, kept with the number shown.
  const QDir docs(QString::fromStdString(GetDocumentsFolder()));
  const QStringList before = docs.entryList({"*.q4p"}, QDir::Files);
  const int beforeRecording = ShownSweep();
  Action(C::Record).trigger();
  ASSERT_TRUE(doc.recording);
  struct Sample {
    int shownSweep;
    ChannelPowerRecord record;
  };
  std::vector<Sample> live;
  while (live.size() < 6) {
    const int last = live.empty() ? beforeRecording : live.back().shownSweep;
    ASSERT_TRUE(QTest::qWaitFor([&] { return ShownSweep() > last; }, kGenerousMs));
    doc.traces->Read([&](const TraceSet&) {
      live.push_back({doc.traces->display->sweepNumber, doc.traces->channelPower});
    });
  }
  Action(C::StopRecording).trigger();
  ASSERT_FALSE(doc.recording);
  QStringList made = docs.entryList({"*.q4p"}, QDir::Files);
  for (const QString& name : before) made.removeAll(name);
  ASSERT_EQ(made.size(), 1);
  const QString path = docs.filePath(made[0]);

  // The sweeps the file holds, by number.
  std::vector<int> recorded;
  {
    SessionFile file;
    SweepSettings settings;
    ASSERT_TRUE(file.OpenForPlayback(path.toStdString(), settings));
    Trace trace(1);
    while (file.ReadRecord(trace)) recorded.push_back(trace.sweepNumber);
    file.ClosePlayback();
  }
  ASSERT_GE(recorded.size(), 2u);

  // Played one record at a time: after each step the channel power is that record's.
  Play(path);
  ASSERT_TRUE(QTest::qWaitFor([&] { return doc.analysisMode == AnalysisMode::Playback; }, kGenerousMs));
  ASSERT_TRUE(doc.traces->channelPowerOn);
  std::vector<std::pair<int, ChannelPowerRecord>> played;
  auto step = [&](int command, int sweep) {
    Action(command).trigger();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return doc.playbackCommand.load() == PlaybackCommand::Pause && ShownSweep() == sweep; },
        kGenerousMs))
        << "sweep " << sweep << " not shown";
    doc.traces->Read([&](const TraceSet&) { played.emplace_back(sweep, doc.traces->channelPower); });
  };
  ASSERT_NO_FATAL_FAILURE(step(C::PlaybackRewind, recorded[0]));
  for (size_t k = 1; k < recorded.size(); ++k) ASSERT_NO_FATAL_FAILURE(step(C::PlaybackNext, recorded[k]));
  double farthest = 0;  // from -30 dBm, of the main channel
  int adjacent = 0;
  for (const auto& [sweep, r] : played) {
    farthest = std::max(farthest, std::fabs(r.mainPower + 30));
    adjacent += r.adjacentValid;
  }
  EXPECT_LT(farthest, 0.1);
  EXPECT_EQ(adjacent, static_cast<int>(played.size()));

  // A sample taken while a recorded sweep was shown is the channel power of a recorded sweep (that
  // one or one after it, measured before it was shown): the played sweeps give it again, exactly.
  int compared = 0, found = 0;
  std::string unmatched;
  for (const Sample& s : live) {
    if (s.shownSweep < recorded.front()) continue;
    ++compared;
    auto same = [&](const std::pair<int, ChannelPowerRecord>& p) {
      const ChannelPowerRecord& r = p.second;
      return std::fabs(r.mainPower - s.record.mainPower) < 1e-9 &&
             std::fabs(r.lowerPower - s.record.lowerPower) < 1e-9 &&
             std::fabs(r.upperPower - s.record.upperPower) < 1e-9;
    };
    if (std::any_of(played.begin(), played.end(), same)) {
      ++found;
    } else if (unmatched.empty()) {
      unmatched = "live at sweep " + std::to_string(s.shownSweep) + ": main " +
                  std::to_string(s.record.mainPower) + " dBm, adjacent " +
                  std::to_string(s.record.lowerPower) + " and " + std::to_string(s.record.upperPower) +
                  " dBm";
    }
  }
  const ChannelPowerRecord& p = played.front().second;
  EXPECT_EQ(found, compared) << "first not played: " << unmatched << "; played at sweep "
                             << played.front().first << ": main " << p.mainPower << " dBm, adjacent "
                             << p.lowerPower << " and " << p.upperPower << " dBm";
  EXPECT_GE(compared, 4);
  Action(C::StopPlayback).trigger();
}

// A recording made at 990 to 1010 MHz with a narrow RBW, played after the centre was changed: the file
// holds no bandwidths, so the played trace shows no RBW and no VBW rather than the playback settings'
// last ones, while live both show.
TEST_F(PlaybackProgramTest, APlayedRecordingShowsNoBandwidths) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  CQM40AppDoc& doc = Doc();
  EnterOnPanel(1005, "990", "MHz");   // Start
  EnterOnPanel(1006, "1010", "MHz");  // Stop
  for (int step = 0; step < 20 && doc.settings->Snapshot().RBW > 10e3; ++step) {
    QTest::mouseClick(Panel().Button(1052), Qt::LeftButton);  // RBW down
  }
  const SweepValues live = doc.settings->Snapshot();
  ASSERT_EQ(live.Start, 990e6);
  ASSERT_EQ(live.Stop, 1010e6);
  ASSERT_LE(live.RBW, 10e3);
  auto shownLive = [&] {
    return doc.traces->Read([&](const TraceSet&) {
      const SweepValues v = doc.traces->display->settings->Snapshot();
      return v.Start == live.Start && v.Stop == live.Stop && v.RBW == live.RBW;
    });
  };
  ASSERT_TRUE(QTest::qWaitFor(shownLive, kGenerousMs));
  ASSERT_TRUE(WaitForSweeps(2));

  // Where either bandwidth would be drawn, in either font, as live or as the playback settings hold it.
  const ViewLayout l = view->Layout();
  const int centre = l.leftMargin + l.graphWidth / 2;
  const int right = l.leftMargin + l.graphWidth;
  const int row = l.bottomMargin + l.graphHeight + 22;
  const SweepValues played = doc.playbackSettings->Snapshot();
  QRect rbwBox, vbwBox;
  for (bool bold : {false, true}) {
    const GlFont font = GlFont::Rasterize(20, bold);
    for (const SweepValues& v : {live, played}) {
      auto box = [&](const std::string& text, int align, int x) {
        QRect ink;
        for (const auto& [px, py] : TextPixels(font, text, AlignedX(font, text, align, x), row))
          ink |= QRect(px, py, 1, 1);
        return ink;
      };
      rbwBox |= box("RBW " + FormatFrequency(v.RBW), LabelAlign::Centre, centre);
      vbwBox |= box("VBW " + FormatFrequency(v.VBW), LabelAlign::Right, right);
    }
  }
  auto inkIn = [&](const QImage& picture, const QRect& box) {
    return TextPixelsIn(picture, box.left(), box.right(), box.top(), box.bottom());
  };
  QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  ASSERT_GT(inkIn(picture, rbwBox), 0) << "no RBW read-out live";
  ASSERT_GT(inkIn(picture, vbwBox), 0) << "no VBW read-out live";

  const QDir docs(QString::fromStdString(GetDocumentsFolder()));
  const QStringList before = docs.entryList({"*.q4p"}, QDir::Files);
  Action(C::Record).trigger();
  ASSERT_TRUE(doc.recording);
  ASSERT_TRUE(WaitForSweeps(3));
  Action(C::StopRecording).trigger();
  QStringList made = docs.entryList({"*.q4p"}, QDir::Files);
  for (const QString& name : before) made.removeAll(name);
  ASSERT_EQ(made.size(), 1);

  EnterOnPanel(1003, "2", "GHz");  // Center
  Play(docs.filePath(made[0]));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return doc.analysisMode == AnalysisMode::Playback && doc.traces->Read([&](const TraceSet&) {
          const Trace& d = *doc.traces->display;
          return d.length > 0 && d.settings->Snapshot().Start == live.Start;
        });
      },
      kGenerousMs));
  picture = Picture();
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(inkIn(picture, rbwBox), 0) << "an RBW read-out shows in playback";
  EXPECT_EQ(inkIn(picture, vbwBox), 0) << "a VBW read-out shows in playback";
  Action(C::StopPlayback).trigger();
}

// A session stopped before its first trace: the playback shows no trace, so marker 1, placed live, reads
// nothing, and Peak Search finds nothing to put it on.
TEST_F(PlaybackProgramTest, ASessionWithoutATraceShowsNoMarkerReadout) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  CQM40AppDoc& doc = Doc();
  ASSERT_TRUE(WaitForSweeps(2));
  // The last sweep stays on the screen: the marker placed on it reads the same in every frame.
  doc.SetAnalysisMode(AnalysisMode::Idle);
  PeakSearch();
  const Marker live = doc.markers.Snapshot()[0];
  ASSERT_TRUE(live.on);
  EXPECT_NEAR(live.amplitude, -30, 0.5);
  const std::string readout = Marker1Readout();
  QImage picture = Picture();
  ASSERT_FALSE(picture.isNull());
  ASSERT_EQ(CompareMarker1Readout(picture, readout), "");
  // The box of the read-out's ink, which held nothing else of the text's colour.
  const ViewLayout l = view->Layout();
  const auto ink = TextPixels(GlFont::Rasterize(20, false), readout, l.leftMargin, l.bottomMargin - 60);
  int x0 = ink.begin()->first, x1 = x0, y0 = ink.begin()->second, y1 = y0;
  for (const auto& [x, y] : ink) {
    x0 = std::min(x0, x);
    x1 = std::max(x1, x);
    y0 = std::min(y0, y);
    y1 = std::max(y1, y);
  }

  sessiontest::Fixture header;  // a header with its settings, and nothing after it
  ASSERT_TRUE(PlayBytes(header.Header(), "header-only.q4p"));
  picture = Picture();
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(TextPixelsIn(picture, x0, x1, y0, y1), 0) << "the read-out still shows: " << readout;

  PeakSearch();
  const Marker after = doc.markers.Snapshot()[0];
  EXPECT_EQ(after.frequency, live.frequency);
  EXPECT_EQ(after.amplitude, live.amplitude);
  picture = Picture();
  EXPECT_EQ(TextPixelsIn(picture, x0, x1, y0, y1), 0) << "after Peak Search: " << Marker1Readout();
  Action(C::StopPlayback).trigger();
}

// A session whose records hold NaN or infinity with a valid header: Next and Prev show only the whole
// records, and what Peak Search reads is a level.
TEST_F(PlaybackProgramTest, DamagedRecordsNeverReachTheTraceOrTheReadout) {
  if (!WaitForDevice(kGenerousMs)) GTEST_SKIP() << "the library does not open the simulated analyzer";
  CQM40AppDoc& doc = Doc();
  sessiontest::Fixture f;
  f.n = 400;
  f.binSize = 100e6 / f.n;  // the header's 100 MHz span
  f.first = 900001;         // far from the numbers of the live sweeps
  f.records = 0;
  const double nan = std::nan(""), inf = INFINITY;
  // Record k with `bad` put in at the points given (0..n-1 the maxima, n..2n-1 the minima).
  auto record = [&](int k, std::vector<std::pair<int, double>> bad = {}) {
    std::string r = f.Record(k);
    for (const auto& [at, value] : bad) {
      std::string v;
      sessiontest::F64(v, value);
      r.replace(20 + 8 * static_cast<size_t>(at), 8, v);
    }
    return r;
  };
  std::vector<std::pair<int, double>> unbounded;  // every maximum +inf and every minimum -inf
  for (int i = 0; i < f.n; ++i) {
    unbounded.emplace_back(i, inf);
    unbounded.emplace_back(f.n + i, -inf);
  }
  const std::string bytes = f.Header() + f.Geometry() + record(0) + record(1, unbounded) +
                            record(2, {{f.n / 2, nan}}) + record(3) + record(4, {{f.n + 7, nan}}) + record(5);
  ASSERT_TRUE(PlayBytes(bytes, "damaged.q4p"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ShownSweep() >= f.first; }, kGenerousMs));

  // Back to the first record, which is whole: once the command was taken (Pause) the next one waits for it.
  Action(C::PlaybackRewind).trigger();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return doc.playbackCommand.load() == PlaybackCommand::Pause && ShownSweep() == f.first; },
      kGenerousMs));
  // Next and Prev pass over the damaged records, and every point shown is a level.
  struct Case {
    int command, from, shown;
  };
  const int first = f.first;
  for (const Case& c : {Case{C::PlaybackNext, first, first + 3}, Case{C::PlaybackNext, first + 3, first + 5},
                        Case{C::PlaybackPrev, first + 5, first + 3}}) {
    SCOPED_TRACE("from sweep " + std::to_string(c.from));
    EXPECT_EQ(Step(c.command, c.from), c.shown);
    doc.traces->Read([&](const TraceSet&) {
      const Trace& d = *doc.traces->display;
      ASSERT_EQ(d.length, static_cast<uint32_t>(f.n));
      for (uint32_t i = 0; i < d.length; ++i) {
        ASSERT_TRUE(std::isfinite(d.max[i]) && std::isfinite(d.min[i])) << "point " << i;
      }
    });
  }

  PeakSearch();
  const Marker m = doc.markers.Snapshot()[0];
  ASSERT_TRUE(m.on);
  EXPECT_EQ(m.amplitude, sessiontest::Fixture::Max(3, 0));
  const std::string readout = Marker1Readout();
  EXPECT_EQ(readout.find("nan"), std::string::npos) << readout;
  EXPECT_EQ(readout.find("inf"), std::string::npos) << readout;
  EXPECT_EQ(CompareMarker1Readout(Picture(), readout), "");
  Action(C::StopPlayback).trigger();
}

}  // namespace
