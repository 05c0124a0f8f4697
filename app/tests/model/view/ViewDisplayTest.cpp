// The view's pure parts: the graticule layout, the trace vertex sets, the bitmap file and the history
// ring with its frame handshake.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "ShellTestFiles.h"
#include "model/base/AnalysisMode.h"
#include "model/files/BmpWriter.h"
#include "model/files/UserFile.h"
#include "model/traces/LimitTable.h"
#include "model/traces/TraceSet.h"
#include "model/view/TraceVertices.h"
#include "model/view/ViewLayout.h"
#include "model/view/ViewState.h"

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint32_t U16(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8);
}

TEST(ViewLayoutTest, MarginsAndGraticuleByModeAndTitle) {
  struct Case {
    int width, height, spectrogram;
    bool title;
    int top, graphWidth, graphHeight;
  } cases[] = {
      {1000, 1000, SpectrogramMode::Off, false, 45, 860, 865},
      {1000, 1000, SpectrogramMode::Off, true, 65, 860, 845},
      {1000, 1000, SpectrogramMode::TwoD, false, 450, 860, 460},
      {1000, 1000, SpectrogramMode::TwoD, true, 470, 860, 440},
      {1000, 1000, SpectrogramMode::ThreeD, false, 450, 860, 460},
      {803, 601, SpectrogramMode::ThreeD, true, 50 + 240 + 20, 663, 601 - 310 - 90},  // 0.4 * 601 = 240.4
      {100, 100, SpectrogramMode::Off, false, 45, -40, -35},                          // no area
      {0, 0, SpectrogramMode::Off, false, 45, -140, -135},                            // before the first size
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " mode " << c.spectrogram << " title "
                                    << c.title);
    const ViewLayout l = UpdateLayout(c.width, c.height, c.spectrogram, c.title);
    EXPECT_EQ(l.leftMargin, 70);
    EXPECT_EQ(l.bottomMargin, 90);
    EXPECT_EQ(l.topMargin, c.top);
    EXPECT_EQ(l.graphWidth, c.graphWidth);
    EXPECT_EQ(l.graphHeight, c.graphHeight);
    EXPECT_EQ(l.HasGraph(), c.graphWidth > 0 && c.graphHeight > 0);
  }
  const Viewport two = SpectrogramViewport(SpectrogramMode::TwoD, 1000, 1001);
  EXPECT_EQ(two.x, 70);
  EXPECT_EQ(two.y, 600);
  EXPECT_EQ(two.width, 860);
  EXPECT_EQ(two.height, 350);
  const Viewport three = SpectrogramViewport(SpectrogramMode::ThreeD, 1000, 1001);
  EXPECT_EQ(three.x, 0);
  EXPECT_EQ(three.width, 1000);
  EXPECT_EQ(three.height, 400);
}

// A log trace (dBm, reference -20 dBm, 10 dB/div unless changed) with `n` points.
struct TraceFixture {
  Trace trace;
  SweepValues settings;
  explicit TraceFixture(uint32_t n, double lo = -90, double hi = -60) : trace(n) {
    trace.length = n;
    for (uint32_t i = 0; i < n; ++i) {
      trace.min[i] = lo;
      trace.max[i] = hi;
    }
    settings.AmpUnits = AmplitudeUnit::dBm;
    settings.RefLevel = -20;
    settings.dBPerDiv = 10;
    settings.VideoDisplayMode = VideoDisplay::MinAndMax;
  }
};

TEST(TraceVerticesTest, PairCountsAndEnds) {
  struct Case {
    uint32_t points;
    int width;
    size_t pairs;
    float lastX;
  } cases[] = {
      {2000, 1000, 1001, 1.0f},      // column mode reaches the right edge
      {1228800, 1000, 991, 0.990f},  // the float accumulator ends near 990.25
      {1000, 1000, 1000, 0.999f},    // exactly graphWidth points: column mode, one point per column
      {500, 1000, 500, 1.0f},        // point mode: x = i / (n - 1)
      {1, 1000, 2, 1.0f},            // one point: a level from edge to edge
      {2, 1000, 2, 1.0f},            // two points: one at each edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.points << " points on " << c.width << " px");
    TraceFixture f(c.points);
    VertexArray out;
    BuildTraceVertices(out, f.trace, f.settings, c.width, AnalysisMode::Swept);
    ASSERT_EQ(out.size(), 4 * c.pairs);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[out.size() - 4], c.lastX, 0.0006);
    // Every y inside the graticule for values inside the range.
    for (size_t i = 1; i < out.size(); i += 2) ASSERT_TRUE(out[i] >= 0 && out[i] <= 1) << i;
  }
}

TEST(TraceVerticesTest, DisplayModesInPointAndColumnMode) {
  // y of -90 dBm is 0.3, of -60 dBm 0.6 on -120..-20 dBm.
  struct Case {
    int mode;
    uint32_t points;
    float first, second;  // y of the pair's two vertices
  } cases[] = {
      {VideoDisplay::MinAndMax, 100, 0.6f, 0.3f},  // point mode: (max, min)
      {VideoDisplay::Average, 100, 0.6f, 0.6f},    // point mode: the maxima only
      {VideoDisplay::MaxOnly, 100, 0.6f, 0.6f},
      {VideoDisplay::MinOnly, 100, 0.3f, 0.3f},     // a band of zero height at the minima
      {VideoDisplay::MinAndMax, 4000, 0.3f, 0.6f},  // column mode: (min, max)
      {VideoDisplay::Average, 4000, 0.3f, 0.6f},    // column mode keeps the band
      {VideoDisplay::MaxOnly, 4000, 0.6f, 0.6f},
      {VideoDisplay::MinOnly, 4000, 0.3f, 0.3f},
      {VideoDisplay::MinAndMax, 1, 0.6f, 0.3f},  // one point: point mode at both edges
      {VideoDisplay::Average, 1, 0.6f, 0.6f},
      {VideoDisplay::MinOnly, 1, 0.3f, 0.3f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.points << " points");
    TraceFixture f(c.points);
    f.settings.VideoDisplayMode = c.mode;
    VertexArray out;
    BuildTraceVertices(out, f.trace, f.settings, 1000, AnalysisMode::Swept);
    ASSERT_GE(out.size(), 4u);
    EXPECT_NEAR(out[1], c.first, 1e-5);
    EXPECT_NEAR(out[3], c.second, 1e-5);
    EXPECT_NEAR(out[out.size() - 3], c.first, 1e-5);
    EXPECT_NEAR(out[out.size() - 1], c.second, 1e-5);
  }
}

// Every trace a frame draws, at the shortest lengths a sweep has (an RBW about as wide as the span
// leaves one point, in real-time and in swept analysis): made by the trace set's own operations, copied
// as a frame copies them and built as the view builds them, each reaches from the left edge of the
// graticule to the right one, every point at its level.
TEST(TraceVerticesTest, ShortTracesOfEverySlotReachAcrossTheGraticule) {
  const char* const names[TraceSlot::Count] = {"display", "hold", "B", "C", "average", "limit"};
  for (const uint32_t n : {1u, 2u, 3u}) {
    SCOPED_TRACE(testing::Message() << n << " points");
    TraceSet traces;
    SweepSettings settings;
    settings.Edit([](SweepValues& v) {
      v.Center = 2.4e9;
      v.Span = 200e3;
      v.Start = v.Center - v.Span / 2;
      v.Stop = v.Center + v.Span / 2;
      v.AmpUnits = AmplitudeUnit::dBm;
      v.RefLevel = -20;
      v.dBPerDiv = 10;
      v.VideoDisplayMode = VideoDisplay::MinAndMax;
    });
    traces.ApplySettings(settings, AnalysisMode::Swept);
    traces.SetGeometry(settings.Snapshot(), AnalysisMode::Swept, n, 200e3 / n, 0);
    LimitTable table;
    ASSERT_TRUE(table.Assign({2.3e9, 2.5e9}, {-100, -100}, {-30, -30}));
    ASSERT_TRUE(traces.TakeTable(false, table, true));
    traces.SwitchMaxHold();
    traces.SwitchMinHold();
    traces.StartAveraging(4);
    traces.Edit([&](TraceSet& t) {
      for (uint32_t i = 0; i < n; ++i) {
        t.work->max[i] = -50.0 - 10 * i;
        t.work->min[i] = -70.0 - 10 * i;
      }
    });
    traces.ProcessSweep();
    traces.ExchangeWorkAndDisplay();
    traces.CopyMainTraceTo(false);
    traces.CopyMainTraceTo(true);

    TraceCopies copies;
    traces.RefreshCopies(copies, TraceSlot::kAll);
    ASSERT_EQ(copies.wanted, TraceSlot::kAll);
    for (int slot = 0; slot < TraceSlot::Count; ++slot) {
      SCOPED_TRACE(names[slot]);
      Trace& trace = copies.points[static_cast<size_t>(slot)];
      ASSERT_EQ(trace.Bins(), n);
      VertexArray out;
      BuildTraceVertices(out, trace, copies.display.settings, 1000, AnalysisMode::Swept);
      const size_t pairs = std::max(n, 2u);
      ASSERT_EQ(out.size(), 4 * pairs);
      for (size_t p = 0; p < pairs; ++p) {
        const uint32_t i = std::min(static_cast<uint32_t>(p), n - 1);
        const float x = n == 1 ? static_cast<float>(p) : static_cast<float>(p) / static_cast<float>(n - 1);
        EXPECT_NEAR(out[4 * p], x, 1e-6) << "pair " << p;
        EXPECT_EQ(out[4 * p + 2], out[4 * p]);
        EXPECT_NEAR(out[4 * p + 1], (trace.max[i] + 120) / 100, 1e-6) << "pair " << p;
        EXPECT_NEAR(out[4 * p + 3], (trace.min[i] + 120) / 100, 1e-6) << "pair " << p;
      }
    }
  }
}

TEST(TraceVerticesTest, ColumnsNeverPutAMaximumBelowTheBottomOrAMinimumAboveTheTop) {
  // -120..-20 dBm on the graticule: a trace wholly below it and one wholly above it.
  struct Case {
    double value;
    float minY, maxY;
  } cases[] = {{-200, -0.8f, 0.0f}, {50, 1.0f, 1.7f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TraceFixture f(4000, c.value, c.value);
    VertexArray out;
    BuildTraceVertices(out, f.trace, f.settings, 1000, AnalysisMode::Swept);
    ASSERT_EQ(out.size(), 4u * 1001);
    for (size_t i = 0; i < out.size(); i += 4) {
      ASSERT_NEAR(out[i + 1], c.minY, 1e-6) << i;
      ASSERT_NEAR(out[i + 3], c.maxY, 1e-6) << i;
    }
  }
  // Point mode keeps every value as it is.
  TraceFixture f(10, -200, 50);
  VertexArray out;
  BuildTraceVertices(out, f.trace, f.settings, 1000, AnalysisMode::Swept);
  EXPECT_NEAR(out[1], 1.7f, 1e-6);
  EXPECT_NEAR(out[3], -0.8f, 1e-6);
}

TEST(TraceVerticesTest, OverRangeThresholds) {
  struct Case {
    int unit;
    double ref;
    double peak;
    int mode;
    int demod;
    bool over;
  } cases[] = {
      {AmplitudeUnit::dBm, -20, -18.5, AnalysisMode::Swept, 0, true},   // 1.5 dB above
      {AmplitudeUnit::dBm, -20, -19.5, AnalysisMode::Swept, 0, false},  // 0.5 dB above
      {AmplitudeUnit::mV, 100, 105, AnalysisMode::Swept, 0, false},     // 1.05 x
      {AmplitudeUnit::mV, 100, 120, AnalysisMode::Swept, 0, true},      // 1.2 x
      {AmplitudeUnit::dBm, 0, 1e9, AnalysisMode::ZeroSpan, 1, false},   // frequency axis: never
      {AmplitudeUnit::dBm, -20, -18.5, AnalysisMode::ZeroSpan, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " peak " << c.peak << " mode " << c.mode);
    TraceFixture f(300, c.peak - 10, c.peak);
    f.settings.AmpUnits = c.unit;
    f.settings.RefLevel = c.ref;
    f.settings.ZeroSpanDemod = c.demod;
    f.settings.ZeroSpanFreqOffset = 1e6;
    VertexArray out;
    EXPECT_EQ(BuildTraceVertices(out, f.trace, f.settings, 1000, c.mode), c.over);
    EXPECT_EQ(f.trace.peak, c.peak);
    EXPECT_FALSE(out.empty());
  }
}

TEST(TraceVerticesTest, NothingToDrawGivesAnEmptySet) {
  struct Case {
    const char* what;
    uint32_t points;
    int width;
    int unit;
    double ref;
    double dBPerDiv;
    int mode;
    double offset;
  } cases[] = {
      {"empty trace", 0, 1000, AmplitudeUnit::dBm, -20, 10, AnalysisMode::Swept, 1e6},
      {"no width yet", 100, 0, AmplitudeUnit::dBm, -20, 10, AnalysisMode::Swept, 1e6},
      {"tiny window", 100, -40, AmplitudeUnit::dBm, -20, 10, AnalysisMode::Swept, 1e6},
      {"zero dB/div", 100, 1000, AmplitudeUnit::dBm, -20, 0, AnalysisMode::Swept, 1e6},
      {"negative dB/div", 100, 1000, AmplitudeUnit::dBm, -20, -5, AnalysisMode::Swept, 1e6},
      {"linear top 0", 100, 1000, AmplitudeUnit::mV, 0, 10, AnalysisMode::Swept, 1e6},
      {"zero-span offset 0", 100, 1000, AmplitudeUnit::dBm, -20, 10, AnalysisMode::ZeroSpan, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TraceFixture f(c.points);
    f.trace.peak = 123;
    f.settings.AmpUnits = c.unit;
    f.settings.RefLevel = c.ref;
    f.settings.dBPerDiv = c.dBPerDiv;
    f.settings.ZeroSpanDemod = 1;
    f.settings.ZeroSpanFreqOffset = c.offset;
    VertexArray out{1, 2, 3, 4};
    EXPECT_FALSE(BuildTraceVertices(out, f.trace, f.settings, c.width, c.mode));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(f.trace.peak, 123);
  }
}

TEST(TraceVerticesTest, ScalesLinearAndZeroSpanFrequency) {
  TraceFixture lin(10, 25, 50);
  lin.settings.AmpUnits = AmplitudeUnit::mV;
  lin.settings.RefLevel = 100;
  VertexArray out;
  BuildTraceVertices(out, lin.trace, lin.settings, 1000, AnalysisMode::Swept);
  EXPECT_NEAR(out[1], 0.5, 1e-6);
  EXPECT_NEAR(out[3], 0.25, 1e-6);

  TraceFixture zs(10, -5e5, 5e5);
  zs.settings.ZeroSpanDemod = 1;
  zs.settings.ZeroSpanFreqOffset = 1e6;
  BuildTraceVertices(out, zs.trace, zs.settings, 1000, AnalysisMode::ZeroSpan);
  EXPECT_NEAR(out[1], 0.75, 1e-6);
  EXPECT_NEAR(out[3], 0.25, 1e-6);
}

TEST(BmpWriterTest, HeaderWidthAndRowOrder) {
  EXPECT_EQ(BitmapWidth(803), 800);
  EXPECT_EQ(BitmapWidth(800), 800);
  EXPECT_EQ(BitmapWidth(3), 0);
  EXPECT_EQ(BitmapWidth(-5), 0);

  const std::vector<uint8_t> h = EncodeBmpHeader(800, 2);
  ASSERT_EQ(h.size(), 54u);
  EXPECT_EQ(U16(h, 0), 0x4D42u);
  EXPECT_EQ(U32(h, 2), 54u + 800 * 2 * 3);
  EXPECT_EQ(U32(h, 6), 0u);
  EXPECT_EQ(U32(h, 10), 54u);
  EXPECT_EQ(U32(h, 14), 40u);
  EXPECT_EQ(U32(h, 18), 800u);
  EXPECT_EQ(U32(h, 22), 2u);
  EXPECT_EQ(U16(h, 26), 1u);
  EXPECT_EQ(U16(h, 28), 24u);
  EXPECT_EQ(U32(h, 30), 0u);
  EXPECT_EQ(U32(h, 34), 800u * 2 * 3);
  EXPECT_EQ(U32(h, 38), 100u);
  EXPECT_EQ(U32(h, 42), 100u);
  EXPECT_EQ(U32(h, 46), 0u);
  EXPECT_EQ(U32(h, 50), 0u);
}

class BmpFileTest : public ScratchFolder {};

TEST_F(BmpFileTest, WritesPixelsAsGivenBottomRowFirst) {
  // Two rows of four pixels: the bottom row blue, the top row red (bytes blue, green, red).
  std::vector<uint8_t> pixels;
  for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {255, 0, 0});
  for (int i = 0; i < 4; ++i) pixels.insert(pixels.end(), {0, 0, 255});
  const std::string path = PathOf("view.bmp");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(file);
  EXPECT_TRUE(WriteBmp(file, 4, 2, pixels.data()));
  std::fclose(file);
  const std::string bytes = ReadFile(path);
  ASSERT_EQ(bytes.size(), 54u + 24);
  EXPECT_EQ(bytes.substr(54), std::string(pixels.begin(), pixels.end()));

  std::FILE* again = std::fopen(path.c_str(), "wb");
  EXPECT_FALSE(WriteBmp(again, 5, 1, pixels.data()));  // rows would need padding
  std::fclose(again);
}

// A disk with no room for the whole picture: whether the last bytes fail in a write or only when stdio
// hands them over, no file that would pass for the picture stays; with room the picture is kept whole.
TEST_F(BmpFileTest, APictureTheDiskHasNoRoomForLeavesNoFile) {
  struct Case {
    int width, height;
    rlim_t room;
    bool saved;
  };
  const Case cases[] = {
      {4, 2, 0, false},       // not even the header
      {4, 2, 60, false},      // fits stdio's buffer: the flush fails
      {64, 64, 5000, false},  // past the buffer: a write fails part way
      {64, 64, 1 << 20, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " in " << c.room << " bytes");
    const std::vector<uint8_t> pixels(static_cast<size_t>(c.width) * c.height * 3, 0x5A);
    const std::string path = PathOf("view.bmp");
    std::FILE* file = OpenUserFileForWriting(path);
    ASSERT_NE(file, nullptr);
    bool saved = false;
    {
      FileSizeLimit disk(c.room);
      ASSERT_TRUE(disk.ok());
      saved = FinishUserFile(file, path, WriteBmp(file, c.width, c.height, pixels.data()));
    }
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(std::filesystem::exists(path), c.saved);
    if (c.saved) {
      EXPECT_EQ(ReadFile(path).size(), 54u + pixels.size());
    }
    std::filesystem::remove(path);
  }
}

TEST(HistoryRingTest, AppendsBeyond128KeepTheNewestAndDrainOldestFirst) {
  ViewState view;
  view.SetGraphWidth(100);
  TraceFixture f(10);
  auto appendTagged = [&](int tag) {
    f.trace.max[0] = -120 + tag * 0.5;  // tags the first vertex's y
    view.AppendHistory(f.trace, f.settings);
  };
  appendTagged(0);
  appendTagged(1);
  std::vector<float> firstY;
  view.DrainHistoryRing([&](const VertexArray& entry) { firstY.push_back(entry.at(1)); });
  ASSERT_EQ(firstY.size(), 2u);
  EXPECT_NEAR(firstY[0], 0, 1e-5);
  EXPECT_NEAR(firstY[1], 0.005, 1e-5);

  // 130 appends without a drain: the two oldest are gone, the newest 128 come in order.
  for (int i = 0; i < 130; ++i) appendTagged(i);
  EXPECT_EQ(view.pendingCount, 128);
  firstY.clear();
  view.DrainHistoryRing([&](const VertexArray& entry) { firstY.push_back(entry.at(1)); });
  EXPECT_EQ(view.pendingCount, 0);
  ASSERT_EQ(firstY.size(), 128u);
  for (int k = 0; k < 128; ++k) EXPECT_NEAR(firstY[k], (k + 2) * 0.005, 1e-5) << k;
  int more = 0;
  view.DrainHistoryRing([&](const VertexArray&) { ++more; });
  EXPECT_EQ(more, 0);
}

TEST(HistoryRingTest, OverRangeAppendsRaiseTheFlag) {
  ViewState view;
  view.SetGraphWidth(100);
  TraceFixture f(10, -30, -10);  // 10 dB above the reference
  view.AppendHistory(f.trace, f.settings);
  EXPECT_TRUE(view.overRange);
}

TEST(HistoryRingTest, AppendsAndClearsNeverWaitForAFrameBeingDrawn) {
  ViewState view;
  view.SetGraphWidth(100);
  TraceFixture f(10);
  view.AppendHistory(f.trace, f.settings);
  view.OnDraw();
  // A renderer that holds its frame for 200 ms while it draws the entries it took.
  std::atomic<bool> drawing{false}, released{false};
  std::thread renderer([&] {
    if (!view.WaitForFrameRequest(std::chrono::seconds(30))) return;
    view.DrainHistoryRing([&](const VertexArray&) {
      drawing = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      released = true;
    });
    view.EndFrame();
  });
  while (!drawing) std::this_thread::yield();
  // Each returns while the frame is still being drawn.
  view.AppendHistory(f.trace, f.settings);
  const bool releasedAtAppend = released;
  view.ClearPersistence();
  view.ClearSpectrogram();
  const bool releasedAtClears = released;
  renderer.join();
  EXPECT_FALSE(releasedAtAppend);
  EXPECT_FALSE(releasedAtClears);

  // What came during the frame is there for the next hand-over, in one take, and only once.
  const ViewState::HistoryHandover next = view.TakeHistory(true, {});
  EXPECT_EQ(next.count, 1);
  EXPECT_EQ(view.DrainedEntries()[0].size(), 4u * 10);
  EXPECT_TRUE(next.clearPersistence);
  EXPECT_TRUE(next.clearSpectrogram);
  const ViewState::HistoryHandover after = view.TakeHistory(true, {});
  EXPECT_EQ(after.count, 0);
  EXPECT_FALSE(after.clearPersistence || after.clearSpectrogram);
}

TEST(HistoryRingTest, AClearTakenWithoutADrainLeavesTheEntriesForIt) {
  ViewState view;
  view.SetGraphWidth(100);
  TraceFixture f(10);
  view.AppendHistory(f.trace, f.settings);
  view.ClearPersistence();
  EXPECT_EQ(view.FrameStateNow(), ViewState::Frame::Requested);  // a halted display shows it at once
  const ViewState::HistoryHandover clear = view.TakeHistory(false, {});
  EXPECT_TRUE(clear.clearPersistence);
  EXPECT_FALSE(clear.clearSpectrogram);
  EXPECT_EQ(clear.count, 0);
  EXPECT_EQ(view.TakeHistory(true, {}).count, 1);
}

// The two stores as the render thread keeps them: a clear handed over empties one, then the drained
// entries from its first one on are added. Each entry is known by a tag in its first level.
struct StoresFixture {
  ViewState view;
  TraceFixture f{10};
  std::vector<int> persistence, spectrogram;
  StoresFixture() { view.SetGraphWidth(100); }
  void Append(int tag) {
    f.trace.max[0] = -120 + tag * 0.5;  // the first vertex's y: tag x 0.005
    view.AppendHistory(f.trace, f.settings);
  }
  ViewState::HistoryHandover HandOver(bool drain, const SweepGeometry& shown = {}) {
    const ViewState::HistoryHandover h = view.TakeHistory(drain, shown);
    if (h.clearPersistence) persistence.clear();
    if (h.clearSpectrogram) spectrogram.clear();
    auto tagOf = [&](int i) { return static_cast<int>(std::lround(view.DrainedEntries()[i].at(1) / 0.005)); };
    for (int i = h.persistenceFrom; i < h.count; ++i) persistence.push_back(tagOf(i));
    for (int i = h.spectrogramFrom; i < h.count; ++i) spectrogram.push_back(tagOf(i));
    return h;
  }
};

// Whichever thread gets to historyLock first, a store never takes a sweep appended before its last
// clear, and takes every one appended after it.
TEST(HistoryRingTest, ASweepAppendedBeforeAClearNeverReachesTheStoreItCleared) {
  struct Case {
    const char* steps;  // a digit: append that tag; P, S: clear persistence, spectrogram;
                        // n: a frame without a new sweep (clears only); d: a drain
    std::vector<int> persistence, spectrogram;
  } cases[] = {
      {"1P2d", {2}, {1, 2}},   // drained after the clear: dropped from persistence
      {"1Pn2d", {2}, {1, 2}},  // the clear reached the render thread before the drain
      {"12PnnnP3d", {3}, {1, 2, 3}},
      {"1dP2d", {2}, {1, 2}},  // drawn before the clear, emptied by it
      {"1S2d", {1, 2}, {2}},   // the spectrogram turned off with a sweep in the ring
      {"1P2S3d", {2, 3}, {3}},
      {"1d2Pd", {}, {1, 2}},  // nothing after the clear yet
      {"P1d", {1}, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    StoresFixture s;
    for (const char* step = c.steps; *step; ++step) {
      if (*step >= '0' && *step <= '9') s.Append(*step - '0');
      if (*step == 'P') s.view.ClearPersistence();
      if (*step == 'S') s.view.ClearSpectrogram();
      if (*step == 'n') s.HandOver(false);
      if (*step == 'd') s.HandOver(true);
    }
    EXPECT_EQ(s.persistence, c.persistence);
    EXPECT_EQ(s.spectrogram, c.spectrogram);
  }

  // A ring overrun after the clear: the 128 kept are all newer than it and every one is drawn.
  StoresFixture s;
  s.Append(1);
  s.view.ClearPersistence();
  for (int i = 0; i < 130; ++i) s.Append(2 + i % 100);
  s.HandOver(true);
  EXPECT_EQ(s.persistence.size(), 128u);
  EXPECT_EQ(s.spectrogram.size(), 128u);
}

// Each store holds the sweeps of one geometry: the first sweep of another one empties it, whatever
// path changed the geometry and whether or not a clear was asked for, and a store is drawn only under
// a shown sweep of its own geometry.
TEST(HistoryRingTest, AStoreTakesTheSweepsOfOneGeometryAndIsDrawnOnlyUnderIt) {
  struct Case {
    const char* steps;  // as above; a, b: the next sweeps are of geometry a or b (a from the start)
    char shown;         // the geometry of the sweep the last hand-over's frame shows; 0: none
    std::vector<int> persistence, spectrogram;
    bool drawPersistence, drawSpectrogram;
  } cases[] = {
      {"12db3d", 'b', {3}, {3}, true, true},
      {"12b3d", 'b', {3}, {3}, true, true},     // the old sweeps still in the ring
      {"1b2a3d", 'a', {3}, {3}, true, true},    // back and forth in one drain: the last run
      {"1db2", 'b', {1}, {1}, false, false},    // a new axis before its first drain
      {"1db2n", 'b', {1}, {1}, false, false},   // ... and a frame without a new sweep
      {"1d", 0, {1}, {1}, false, false},        // a display that shows no sweep
      {"1dPSn", 'b', {}, {}, true, true},       // emptied stores hold no geometry
      {"1db2Pd", 'b', {}, {2}, true, true},     // a clear after the new sweep keeps it out
      {"1dS2d", 'a', {1, 2}, {2}, true, true},  // one geometry: only the clear counts
      {"1db2d", 'a', {2}, {2}, false, false},   // the display not yet exchanged
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps);
    StoresFixture s;
    auto geometryOf = [&](char g) {
      s.f.trace.startOffset = g == 'b' ? 5e5 : 0;
      return SweepGeometry{s.f.settings.Start + s.f.trace.startOffset, s.f.trace.binSize, s.f.trace.length};
    };
    const SweepGeometry shown = c.shown ? geometryOf(c.shown) : SweepGeometry{};
    geometryOf('a');
    ViewState::HistoryHandover last;
    for (const char* step = c.steps; *step; ++step) {
      if (*step >= '0' && *step <= '9') s.Append(*step - '0');
      if (*step == 'a' || *step == 'b') geometryOf(*step);
      if (*step == 'P') s.view.ClearPersistence();
      if (*step == 'S') s.view.ClearSpectrogram();
      if (*step == 'n' || *step == 'd') last = s.HandOver(*step == 'd', shown);
    }
    if (c.steps[std::strlen(c.steps) - 1] != 'n' && c.steps[std::strlen(c.steps) - 1] != 'd') {
      last = s.HandOver(false, shown);
    }
    EXPECT_EQ(s.persistence, c.persistence);
    EXPECT_EQ(s.spectrogram, c.spectrogram);
    EXPECT_EQ(last.drawPersistence, c.drawPersistence);
    EXPECT_EQ(last.drawSpectrogram, c.drawSpectrogram);
  }
}

TEST(FrameHandshakeTest, ClaimOnlyWhenDrawnAndPaintsDuringAFrameCostOneMore) {
  using Frame = ViewState::Frame;
  ViewState view;
  EXPECT_TRUE(view.FrameDrawn());
  EXPECT_FALSE(view.WaitForFrameRequest(std::chrono::milliseconds(1)));  // nothing asked

  ASSERT_TRUE(view.ClaimFrame());
  EXPECT_FALSE(view.ClaimFrame());                                       // claimed already
  EXPECT_FALSE(view.WaitForFrameRequest(std::chrono::milliseconds(1)));  // not while the traces move
  view.ReleaseFrame();
  EXPECT_EQ(view.FrameStateNow(), Frame::Requested);
  EXPECT_FALSE(view.ClaimFrame());  // the new frame is not drawn yet

  ASSERT_TRUE(view.WaitForFrameRequest(std::chrono::milliseconds(1000)));
  EXPECT_EQ(view.FrameStateNow(), Frame::Drawing);
  EXPECT_FALSE(view.ClaimFrame());
  view.OnDraw();  // a paint while drawing
  view.OnDraw();
  view.EndFrame();
  EXPECT_EQ(view.FrameStateNow(), Frame::Requested);  // one more frame
  ASSERT_TRUE(view.WaitForFrameRequest(std::chrono::milliseconds(1000)));
  view.EndFrame();
  EXPECT_TRUE(view.FrameDrawn());
  EXPECT_TRUE(view.ClaimFrame());
}

TEST(FrameHandshakeTest, ARequestWakesAWaitingRenderer) {
  ViewState view;
  std::atomic<bool> got{false};
  std::thread renderer([&] { got = view.WaitForFrameRequest(std::chrono::seconds(30)); });
  view.OnDraw();
  renderer.join();
  EXPECT_TRUE(got);
  std::thread stopping([&] { got = view.WaitForFrameRequest(std::chrono::seconds(30)); });
  view.WakeRenderer();
  stopping.join();
  EXPECT_FALSE(got);  // woken without a request
}

}  // namespace
