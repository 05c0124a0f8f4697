// The frequency range follows the opened model: the same panel commands on a QM40 and on a QM90 keep
// within 9 kHz..6.5 GHz and 9 kHz..12.4 GHz, and the next configuration hands that range to the
// library.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DocumentTestSupport.h"
#include "FakeDeviceApi.h"
#include "FakeDocumentUi.h"
#include "ShellTestFiles.h"
#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"
#include "model/document/PanelHandlers.h"

namespace {

// A document whose acquisition step has opened a device of `type` and configured it once.
struct OpenedModel {
  // The members are declared api, ui, doc, commands, so the fakes exist before the document takes
  // them and the handlers are bound to a built document. The model type is set before the open so
  // that the open takes this model's defaults.
  OpenedModel(int type, const std::string& colours) : doc(api, ui, ColorScheme(colours)), commands(doc) {
    api.deviceType = type;
    doc.OpenDeviceWithWaitDialog();
    doc.ReconfigureDevice();
    // Clearing the calls keeps the set-up configuration out of LastCenterSpan.
    api.ClearCalls();
  }
  // The centre and span of the last configuration, as the library got them.
  std::string LastCenterSpan() const {
    std::string last;
    // rfind with position 0 is a prefix test. The loop keeps the last matching call, and leaves an
    // empty string if no configuration came after the set-up.
    for (const std::string& call : api.Calls())
      if (call.rfind("ConfigureCenterSpan(", 0) == 0) last = call;
    return last;
  }

  FakeDeviceApi api;
  FakeDocumentUi ui;
  CQM40AppDoc doc;
  PanelHandlers commands;
};

class ModelRangeTest : public ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    SetMessagePresenter(&messages);
  }
  void TearDown() override {
    SetMessagePresenter(nullptr);
    ScratchFolder::TearDown();
  }
  ShownMessages messages;
};

// 100 MHz just under the top of the model.
void AtTheTop(OpenedModel& m) {
  const double fmax = m.doc.settings->Fmax();
  // With Fmax at 6.5 GHz this gives 6.399 to 6.499 GHz, so one Frequency Up step of any size must
  // stop at the top edge.
  m.doc.settings->SetStop(fmax - 1e6);
  m.doc.settings->SetStart(fmax - 101e6);
}

TEST_F(ModelRangeTest, PanelCommandsKeepWithinTheOpenedModel) {
  // Each row gives one action and the start and stop it must leave on each model; the same action
  // runs on a fresh document for both.
  const struct Case {
    const char* name;
    std::function<void(OpenedModel&)> act;
    double start40, stop40, start90, stop90;
  } cases[] = {
      {"the model's defaults after open", [](OpenedModel&) {}, 11e6, 6e9, 11e6, 11.9e9},
      {"Full Span", [](OpenedModel& m) { m.commands.FullSpan(); }, 9000, 6.5e9, 9000, 12.4e9},
      {"Span up from the full span",
       [](OpenedModel& m) {
         m.commands.FullSpan();
         m.commands.SpanUp();
       },
       9000, 6.5e9, 9000, 12.4e9},
      {"Frequency up at the top",
       [](OpenedModel& m) {
         AtTheTop(m);
         m.commands.FrequencyUp();
       },
       6.4e9, 6.5e9, 12.3e9, 12.4e9},
      {"Frequency down with a negative step at the top",
       [](OpenedModel& m) {
         AtTheTop(m);
         m.ui.values.Answer(EnteredValue{-1e9, 0});
         m.commands.Step();
         m.commands.FrequencyDown();
       },
       6.4e9, 6.5e9, 12.3e9, 12.4e9},
      {"Stop entered beyond the top",
       [](OpenedModel& m) {
         m.ui.values.Answer(EnteredValue{20e9, 0});
         m.commands.Stop();
       },
       11e6, 6.5e9, 11e6, 12.4e9},
      {"Centre entered at 9.87 GHz: only the second model reaches it",
       [](OpenedModel& m) {
         m.ui.values.Answer(EnteredValue{9.87e9, 0});
         // On the QM90 the centre holds and the span narrows to 2 × (12.4 − 9.87) = 5.06 GHz, so
         // the stop meets the top. On the QM40 the settings stay at the defaults.
         m.commands.Center();
       },
       11e6, 6e9, 7.34e9, 12.4e9},
      {"zero span at the top",
       [](OpenedModel& m) {
         m.doc.settings->SetCenter(m.doc.settings->Fmax() - 1e6);
         m.doc.analysisMode = AnalysisMode::ZeroSpan;
         // The zero-span preparation gives a 20 MHz span; centred 1 MHz under the top, it is
         // pushed down to end at Fmax.
         m.doc.settings->PrepareZeroSpan();
       },
       6.48e9, 6.5e9, 12.38e9, 12.4e9},
  };
  for (const Case& c : cases) {
    for (const int type : {qmDeviceQM40, qmDeviceQM90}) {
      SCOPED_TRACE(testing::Message() << c.name << ", model " << type);
      OpenedModel m(type, PathOf("cs.ini"));
      ASSERT_TRUE(m.doc.session.isOpen);
      c.act(m);
      const double start = type == qmDeviceQM90 ? c.start90 : c.start40;
      const double stop = type == qmDeviceQM90 ? c.stop90 : c.stop40;
      const SweepValues v = m.doc.settings->Snapshot();
      EXPECT_EQ(v.deviceType, type);
      EXPECT_DOUBLE_EQ(v.Start, start);
      EXPECT_DOUBLE_EQ(v.Stop, stop);
      // Span is checked against stop minus start so that the three stored values are shown to
      // agree.
      EXPECT_DOUBLE_EQ(v.Span, stop - start);

      // The same range must reach the library. For Full Span on the QM40 that is a centre of (9000
      // + 6.5e9) / 2 = 3250004500 and a span of 6499991000.
      m.doc.ReconfigureDevice();
      EXPECT_EQ(m.LastCenterSpan(), "ConfigureCenterSpan(0," + FakeDeviceApi::Str((start + stop) / 2) + "," +
                                        FakeDeviceApi::Str(stop - start) + ")");
    }
  }
  // No case may raise a box, not even one whose entry lies beyond the top.
  EXPECT_TRUE(messages.shown.empty());
}

}  // namespace
