// The RBW a swept span is held to, against the real library on the simulated analyzers of both models:
// every span the program keeps, with the row it holds, is swept (no message, the span as typed, a trace
// of at least one point), and the next wider row at that span is the library's refusal, so the program
// holds no row narrower than it must. A configuration the library still refuses for its bandwidth is
// reported, not silently undone. The document runs without windows: the device steps are called here.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <cmath>
#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "FakeDocumentUi.h"
#include "UiTestSupport.h"
#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/PanelHandlers.h"
#include "ui/app/QmApiDevice.h"

namespace {

constexpr const char* kInvalidParameter =
    "Invalid parameter supplied. Returning to last known working configuration";

// A row of a bandwidth table and half a bin of the FFT the library analyses it with: the narrowest span
// it sweeps with that row. Native rows take their own FFT; a non-native RBW (an EMC row is one) takes
// 2^ceil(log2(80 MHz / (RBW / 3.2))), which is not the table's length for 1 kHz, 10 kHz, 100 kHz,
// 300 kHz, 1 MHz, 3 MHz and 10 MHz.
struct Row {
  int rbwType;
  int row;
  double halfBin;
};

constexpr Row kRows[] = {
    {qmNativeRbw, 25, 2.5e6},
    {qmNativeRbw, 24, 1.25e6},
    {qmNativeRbw, 23, 625e3},
    {qmNativeRbw, 22, 312.5e3},
    {qmNativeRbw, 21, 156250},
    {qmNativeRbw, 20, 78125},
    {qmNativeRbw, 19, 39062.5},
    {qmNativeRbw, 18, 19531.25},
    {qmNativeRbw, 17, 9765.625},
    {qmNativeRbw, 16, 4882.8125},
    {qmNativeRbw, 15, 2441.40625},
    {qmNativeRbw, 14, 1220.703125},
    {qmNativeRbw, 13, 610.3515625},
    {qmNativeRbw, 12, 305.17578125},
    {qmNativeRbw, 11, 152.587890625},
    {qmNativeRbw, 10, 76.2939453125},
    {qmNativeRbw, 9, 38.14697265625},
    {qmNonNativeRbw, 12, 1.25e6},
    {qmNonNativeRbw, 11, 312.5e3},
    {qmNonNativeRbw, 10, 156250},
    {qmNonNativeRbw, 9, 39062.5},
    {qmNonNativeRbw, 8, 9765.625},
    {qmNonNativeRbw, 7, 2441.40625},
    {qmNonNativeRbw, 6, 1220.703125},
    {qmNonNativeRbw, 5, 305.17578125},
    {qmNonNativeRbw, 4, 152.587890625},
    {qmNonNativeRbw, 3, 38.14697265625},
    {kEmcRbw, 2, 9765.625},
    {kEmcRbw, 1, 1220.703125},
};

int LastRowOf(int rbwType) {
  if (rbwType == qmNativeRbw) return kLastNativeRow;
  return rbwType == kEmcRbw ? kLastEMCRow : kLastNonNativeRow;
}

int RowOf(const SweepValues& v) {
  if (v.RBWType == qmNativeRbw) return v.RBWNativeIndex;
  return v.RBWType == kEmcRbw ? v.EMCIndex : v.RBWNonNativeIndex;
}

// `v` with the RBW (and VBW) of another row of its table, as no rule of the program would leave it.
SweepValues WithRow(SweepValues v, int row) {
  const auto i = static_cast<size_t>(row);
  if (v.RBWType == qmNativeRbw) {
    v.RBWNativeIndex = v.VBWNativeIndex = row;
    v.RBW = v.VBW = NativeRBWTable[i].rbw;
  } else if (v.RBWType == kEmcRbw) {
    v.EMCIndex = row;
    v.RBW = EMCRBWTable[i].rbw;
    v.VBW = EMCRBWTable[i].vbw;
  } else {
    v.RBWNonNativeIndex = v.VBWNonNativeIndex = row;
    v.RBW = v.VBW = NonNativeRBWTable[i].rbw;
  }
  return v;
}

class SweptSpanHoldTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    saved_ = {qgetenv("QM_SIMULATOR"), qgetenv("QM_SIM_SCENE")};
    qunsetenv("QM_SIM_SCENE");  // the simulator's own scene
    SetMessagePresenter(&messages);
  }
  void TearDown() override {
    SetMessagePresenter(nullptr);
    auto restore = [](const char* name, const QByteArray& value) {
      if (value.isNull()) {
        qunsetenv(name);
      } else {
        qputenv(name, value);
      }
    };
    restore("QM_SIMULATOR", saved_[0]);
    restore("QM_SIM_SCENE", saved_[1]);
    ScratchFolder::TearDown();
  }

  // The program's document on the simulated analyzer of `model` ("qm40" or "qm90"), opened and
  // configured once, as the acquisition thread leaves it.
  struct Opened {
    explicit Opened(const std::string& colours) : doc(api, ui, ColorScheme(colours)), commands(doc) {
      doc.OpenDeviceWithWaitDialog();
      if (doc.session.isOpen) doc.ReconfigureDevice();
    }
    ~Opened() { doc.OnCloseDocument(); }
    QmApiDevice api;
    QuietUi ui;
    CQM40AppDoc doc;
    PanelHandlers commands;
  };

  ShownMessages messages;

 private:
  std::vector<QByteArray> saved_;
};

TEST_F(SweptSpanHoldTest, EverySpanTheProgramKeepsIsSweptWithTheWidestRowTheLibraryTakes) {
  for (const char* model : {"qm40", "qm90"}) {
    SCOPED_TRACE(model);
    qputenv("QM_SIMULATOR", model);
    Opened m(PathOf("cs.ini"));
    ASSERT_TRUE(m.doc.session.isOpen);
    ASSERT_EQ(m.doc.session.lastStatus, 0);
    SweepSettings& settings = *m.doc.settings;
    for (const Row& r : kRows) {
      // Half a bin is the narrowest span of the row; one step of a double below it, and a little more,
      // the next narrower row must be held.
      const double spans[] = {r.halfBin, std::nextafter(r.halfBin, 0.0), r.halfBin * (1 - 1e-9)};
      for (const double span : spans) {
        SCOPED_TRACE(testing::Message()
                     << "type " << r.rbwType << " row " << r.row << " span " << testing::PrintToString(span));
        // Sweeping 50 bins of the row, AutoRBW off.
        settings.autoRBW = false;
        settings.SetCenter(1e9);
        settings.SetSpan(100 * r.halfBin);
        settings.Edit([&](SweepValues& v) { v.RBWType = r.rbwType; });
        if (r.rbwType == kEmcRbw) {
          settings.SetBandwidthIndex(r.row);
        } else {
          settings.SetRBWIndex(r.row);
        }
        m.doc.ReconfigureDevice();
        ASSERT_EQ(m.doc.session.lastStatus, 0);
        ASSERT_EQ(RowOf(settings.Snapshot()), r.row);

        // Set Span, as typed on the panel.
        m.ui.values.Answer(EnteredValue{span, 0});
        m.commands.SetSpan();
        m.doc.ReconfigureDevice();
        EXPECT_TRUE(messages.shown.empty()) << messages.shown.front();
        messages.shown.clear();
        EXPECT_EQ(m.doc.session.lastStatus, 0);
        const SweepValues held = settings.Snapshot();
        EXPECT_EQ(held.Span, span);
        EXPECT_EQ(m.doc.lastGoodSettings->Snapshot().Span, span);
        EXPECT_GE(m.doc.traces->work->length, 1u);
        const int row = RowOf(held);
        EXPECT_EQ(row, span == r.halfBin ? r.row : r.row - 1);

        // The next wider row at this span: the library's refusal.
        if (row < LastRowOf(r.rbwType)) {
          TraceGeometry geometry;
          EXPECT_FALSE(m.doc.session.Configure(WithRow(held, row + 1), AnalysisMode::Swept, geometry));
          EXPECT_EQ(m.doc.session.lastStatus, qmBandwidthErr);
        }
      }
    }
  }
}

// A sweep the library refuses for its bandwidth (here an RBW too wide for the span, as no rule of the
// program leaves it) says so, and the last good settings come back.
TEST_F(SweptSpanHoldTest, ABandwidthTheLibraryRefusesIsReported) {
  qputenv("QM_SIMULATOR", "qm40");
  Opened m(PathOf("cs.ini"));
  ASSERT_TRUE(m.doc.session.isOpen);
  SweepSettings& settings = *m.doc.settings;
  settings.autoRBW = false;
  settings.SetCenter(1e9);
  settings.SetSpan(100e6);
  settings.Edit([](SweepValues& v) { v.RBWType = qmNativeRbw; });
  settings.SetRBWIndex(25);
  m.doc.ReconfigureDevice();
  ASSERT_EQ(m.doc.session.lastStatus, 0);

  settings.Edit([](SweepValues& v) {
    v.Span = 2e6;
    v.Start = v.Center - 1e6;
    v.Stop = v.Center + 1e6;
  });
  m.doc.ReconfigureDevice();
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0], kInvalidParameter);
  EXPECT_EQ(settings.Snapshot().Span, 100e6);
  EXPECT_EQ(m.doc.session.lastStatus, 0);  // configured again with the last good settings
  EXPECT_EQ(m.doc.analysisMode, AnalysisMode::Swept);
}

}  // namespace
