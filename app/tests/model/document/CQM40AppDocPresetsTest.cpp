// The document's presets and custom colours: which file each model uses, what a load changes and how
// it switches the mode on the recording fake device, and the palette's ask answered by the fake UI.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DocumentTestSupport.h"
#include "ShellTestFiles.h"
#include "SweepingDevice.h"
#include "model/base/UserMessage.h"
#include "model/document/CQM40AppDoc.h"
#include "model/files/IniFile.h"
#include "model/files/PresetFile.h"
#include "model/files/UserFolders.h"
#include "model/units/AmplitudeUnit.h"
#include "model/view/ColorPalette.h"
#include "model/view/ViewState.h"

namespace {

using namespace std::chrono_literals;

// Marks every requested frame drawn, so the loops keep sweeping.
class FrameSink {
 public:
  explicit FrameSink(ViewState& view) : view_(view) {
    thread_ = std::thread([this] {
      while (run_) {
        if (view_.WaitForFrameRequest(20ms)) view_.EndFrame();
      }
    });
  }
  ~FrameSink() {
    run_ = false;
    view_.WakeRenderer();
    thread_.join();
  }

 private:
  ViewState& view_;
  std::atomic<bool> run_{true};
  std::thread thread_;
};

template <class F>
bool WaitUntil(F&& done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class CQM40AppDocPresetsTest : public ScratchUserFolders {
 protected:
  void SetUp() override {
    ScratchUserFolders::SetUp();
    SetMessagePresenter(&messages);
    folder = GetLocalAppDataFolder();
    doc = std::make_unique<CQM40AppDoc>(device, ui, ColorScheme(PathOf("cs.ini")));
    doc->SetView(&view);
    view.SetGraphWidth(800);
  }
  void TearDown() override {
    doc.reset();
    SetMessagePresenter(nullptr);
    ScratchUserFolders::TearDown();
  }
  void UseModel(int deviceType) {
    doc->settings->Edit([&](SweepValues& v) { v.deviceType = deviceType; });
    doc->settings->changed = false;
  }
  std::string File(const std::string& name) const { return folder + "/" + name; }
  // Everything a preset can change: the record, the bandwidth switches, the audio settings and the mode.
  std::string Taken() const {
    PresetRecord now;
    now.values = doc->settings->Snapshot();
    now.autoRBW = doc->settings->autoRBW;
    now.autoVBW = doc->settings->autoVBW;
    now.audio = doc->audio;
    now.mode = doc->analysisMode;
    IniText ini;
    WritePresetSettings(now, ini);
    WriteAudioSettings(now.audio, ini);
    return ini.Text() + "DeviceType=" + std::to_string(now.values.deviceType);
  }
  int InitiatesIn(int qmMode) const {
    int n = 0;
    for (const auto& call : device.Calls())
      n += call.rfind("Initiate(0," + std::to_string(qmMode) + ",", 0) == 0;
    return n;
  }

  SweepingDevice device;
  CountingUi ui;
  ShownMessages messages;
  ViewState view;
  std::unique_ptr<CQM40AppDoc> doc;
  std::string folder;
};

}  // namespace

TEST_F(CQM40AppDocPresetsTest, EachModelItsOwnFilesAndTheFirstModelsFallback) {
  // Saving names the file by the model.
  using Saved = std::tuple<int, int, const char*>;
  for (const auto& [model, n, name] :
       {Saved{qmDeviceQM90, 2, "qm90_preset2.ini"}, Saved{kNoDeviceType, 2, "preset2.ini"},
        Saved{qmDeviceQM40, 5, "qm40_preset5.ini"}}) {
    UseModel(model);
    EXPECT_TRUE(doc->SavePreset(n));
    EXPECT_TRUE(std::filesystem::is_regular_file(File(name))) << name;
  }
  EXPECT_FALSE(doc->SavePreset(0));
  EXPECT_FALSE(doc->SavePreset(9));

  // The first model reads the name without prefix when its own is missing; the second does not.
  std::filesystem::remove(File("qm40_preset5.ini"));
  WriteFile(File("preset5.ini"), "[Settings]\r\nMode=1\r\nSpan=123456.5\r\n");
  UseModel(qmDeviceQM90);
  EXPECT_FALSE(doc->LoadPreset(5));
  EXPECT_NE(doc->settings->Snapshot().Span, 123456.5);
  EXPECT_FALSE(doc->settings->changed);
  EXPECT_EQ(ui.refreshes, 0);
  UseModel(qmDeviceQM40);
  EXPECT_TRUE(doc->LoadPreset(5));
  EXPECT_EQ(doc->settings->Snapshot().Span, 123456.5);
  EXPECT_EQ(doc->settings->Snapshot().deviceType, qmDeviceQM40);
  EXPECT_EQ(ui.refreshes, 1);

  // None found, or a name that is a folder: nothing changes.
  std::filesystem::create_directory(File("qm40_preset6.ini"));
  const SweepValues before = doc->settings->Snapshot();
  doc->settings->changed = false;
  EXPECT_FALSE(doc->LoadPreset(6));
  EXPECT_FALSE(doc->LoadPreset(7));
  EXPECT_EQ(doc->settings->Snapshot().Span, before.Span);
  EXPECT_FALSE(doc->settings->changed);
  EXPECT_EQ(ui.refreshes, 1);
}

// A full disk: the preset saved before stays whole, no temporary file is left, and the user is told.
TEST_F(CQM40AppDocPresetsTest, ASaveOnAFullDiskSaysSoAndKeepsTheOldPreset) {
  UseModel(qmDeviceQM40);
  doc->settings->Edit([](SweepValues& v) { v.Center = 1e9; });
  ASSERT_TRUE(doc->SavePreset(3));
  const std::string saved = ReadFile(File("qm40_preset3.ini"));
  doc->settings->Edit([](SweepValues& v) { v.Center = 2e9; });
  bool written = true;
  {
    FileSizeLimit disk(16);
    ASSERT_TRUE(disk.ok());
    written = doc->SavePreset(3);
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(messages.shown, std::vector<std::string>{"The preset could not be written to the file"});
  EXPECT_EQ(ReadFile(File("qm40_preset3.ini")), saved);
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    EXPECT_EQ(entry.path().filename().string().rfind("qm40_preset3.ini.", 0), std::string::npos)
        << entry.path();

  messages.shown.clear();
  ASSERT_TRUE(doc->SavePreset(3));
  EXPECT_TRUE(messages.shown.empty());
  EXPECT_NE(ReadFile(File("qm40_preset3.ini")), saved);
}

TEST_F(CQM40AppDocPresetsTest, LoadTakesOverEverythingInOneStep) {
  UseModel(qmDeviceQM40);
  doc->audio = {qmDemodAM, 10000, 3000, 100, 50};
  doc->settings->autoRBW = false;
  doc->settings->autoVBW = false;
  doc->settings->Edit([](SweepValues& v) {
    v.Center = 1e9;
    v.RBWNativeIndex = 12;
    v.SpurReject = true;
  });
  ASSERT_TRUE(doc->SavePreset(1));

  // Everything else changes, and so does the file's text for the mode read back.
  doc->audio = AudioSettings{};
  doc->settings->autoRBW = true;
  doc->settings->autoVBW = true;
  doc->settings->Edit([](SweepValues& v) {
    v.Center = 2e9;
    v.RBWNativeIndex = 3;
    v.SpurReject = false;
  });
  doc->settings->changed = false;
  ASSERT_TRUE(doc->LoadPreset(1));
  const SweepValues now = doc->settings->Snapshot();
  EXPECT_EQ(now.Center, 1e9);
  EXPECT_EQ(now.RBWNativeIndex, 12);
  EXPECT_TRUE(now.SpurReject);
  EXPECT_FALSE(doc->settings->autoRBW);
  EXPECT_FALSE(doc->settings->autoVBW);
  EXPECT_EQ(doc->audio.mode, qmDemodAM);
  EXPECT_EQ(doc->audio.deemphasis, 50.0);
  // Same mode: the running loop is asked to reconfigure, nothing is restarted.
  EXPECT_TRUE(doc->settings->changed);
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_FALSE(doc->AcquisitionRunning());

  // A mode that is no live one (Playback would wait for a recording that was never opened) is ignored.
  IniWriteString("Settings", "Mode", "3", File("qm40_preset1.ini"));
  ASSERT_TRUE(doc->LoadPreset(1));
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_FALSE(doc->AcquisitionRunning());
}

// A preset can hold an RBW too wide for its span to sweep (a file of an older program, or edited): loaded
// in Swept, the RBW is lowered to the widest row whose bins leave the span a point, as if typed.
TEST_F(CQM40AppDocPresetsTest, APresetsRBWIsHeldToItsSpan) {
  UseModel(qmDeviceQM40);
  doc->settings->autoRBW = false;
  doc->settings->Edit([](SweepValues& v) {
    v.Center = 1e9;
    v.Span = 2e6;
    v.Start = 999e6;
    v.Stop = 1001e6;
    v.RBWType = qmNativeRbw;
    v.RBWNativeIndex = v.VBWNativeIndex = 25;
    v.RBW = v.VBW = 10100000;
  });
  ASSERT_TRUE(doc->SavePreset(2));
  doc->settings->SetDefaults();
  UseModel(qmDeviceQM40);

  ASSERT_TRUE(doc->LoadPreset(2));
  const SweepValues now = doc->settings->Snapshot();
  EXPECT_EQ(now.Span, 2e6);
  EXPECT_EQ(now.RBWNativeIndex, 24);
  EXPECT_EQ(now.RBW, 5050000);
  EXPECT_EQ(now.VBW, 5050000);
  EXPECT_TRUE(doc->settings->changed);
}

TEST_F(CQM40AppDocPresetsTest, NothingIsSavedDuringPlayback) {
  UseModel(qmDeviceQM40);
  doc->analysisMode = AnalysisMode::Playback;
  EXPECT_FALSE(doc->SavePreset(1));
  EXPECT_FALSE(std::filesystem::exists(File("qm40_preset1.ini")));
}

TEST_F(CQM40AppDocPresetsTest, APresetOfAnotherModeSwitchesToItOnTheDevice) {
  FrameSink frames(view);
  ASSERT_TRUE(doc->OnNewDocument());
  ASSERT_TRUE(WaitUntil([&] { return device.fetches > 2; }));
  doc->SetAnalysisMode(AnalysisMode::RealTime);
  ASSERT_TRUE(WaitUntil([&] { return InitiatesIn(qmRealTime) > 0; }));
  doc->settings->SetCenter(100e6);
  ASSERT_TRUE(doc->SavePreset(3));
  EXPECT_EQ(IniGetInt("Settings", "Mode", 0, File("qm40_preset3.ini")), AnalysisMode::RealTime);

  doc->SetAnalysisMode(AnalysisMode::Swept);
  ASSERT_TRUE(WaitUntil([&] { return InitiatesIn(qmSweeping) > 0 && device.fetches > 5; }));
  device.ClearCalls();
  ASSERT_TRUE(doc->LoadPreset(3));
  EXPECT_EQ(doc->analysisMode, AnalysisMode::RealTime);
  ASSERT_TRUE(WaitUntil([&] { return InitiatesIn(qmRealTime) > 0; }));
  // The device measures in real time from then on.
  const int fetched = device.fetches;
  ASSERT_TRUE(WaitUntil([&] { return device.fetches > fetched + 2; }));
  std::string lastInitiate;
  for (const auto& call : device.Calls()) {
    if (call.rfind("Initiate(", 0) == 0) lastInitiate = call;
  }
  EXPECT_EQ(lastInitiate.rfind("Initiate(0," + std::to_string(qmRealTime) + ",", 0), 0u) << lastInitiate;

  // Loaded in its own mode: the loop reconfigures with the preset's values, the mode stays.
  doc->settings->SetCenter(200e6);
  ASSERT_TRUE(WaitUntil([&] { return doc->settings->changed == false; }));
  device.ClearCalls();
  ASSERT_TRUE(doc->LoadPreset(3));
  EXPECT_EQ(doc->analysisMode, AnalysisMode::RealTime);
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& call : device.Calls()) {
      if (call.rfind("ConfigureCenterSpan(0,100000000,", 0) == 0) return true;
    }
    return false;
  }));
  EXPECT_EQ(device.Count("OpenDevice"), 0);
  doc->StopAcquisition();
}

// The second model has no time gate. A preset saved in it on the first model and copied to the second's
// name is refused whole: were its settings taken without its mode, the record would hold values the
// device never got, until the next change of any setting sent them all at once.
TEST_F(CQM40AppDocPresetsTest, APresetInAModeTheModelLacksIsRefusedWhole) {
  device.deviceType = qmDeviceQM90;
  FrameSink frames(view);
  ASSERT_TRUE(doc->OnNewDocument());
  ASSERT_TRUE(WaitUntil([&] { return device.fetches > 2; }));
  ASSERT_EQ(doc->settings->Snapshot().deviceType, qmDeviceQM90);
  PresetRecord preset;
  preset.mode = AnalysisMode::TimeGate;
  preset.autoRBW = false;
  preset.values.Center = 1e9;
  preset.values.Span = 10e6;
  preset.audio.mode = qmDemodAM;
  ASSERT_TRUE(WritePresetFile(File("qm90_preset1.ini"), preset));

  const std::string before = Taken();
  const SweepValues shown = doc->settings->Snapshot();
  const int refreshes = ui.refreshes;
  EXPECT_FALSE(doc->LoadPreset(1));
  EXPECT_EQ(messages.shown, std::vector<std::string>{kNoTimeGateText});
  EXPECT_EQ(Taken(), before);
  EXPECT_EQ(ui.refreshes, refreshes);
  EXPECT_FALSE(doc->settings->changed);

  // The next change configures the device with the centre and span it measured before.
  device.ClearCalls();
  doc->settings->SetRefLevel(-10, 0, AmplitudeUnit::dBm);
  std::string configured;
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& call : device.Calls()) {
      if (call.rfind("ConfigureCenterSpan(", 0) == 0) configured = call;
    }
    return !configured.empty();
  }));
  EXPECT_EQ(configured, "ConfigureCenterSpan(0," + std::to_string(static_cast<long long>(shown.Center)) +
                            "," + std::to_string(static_cast<long long>(shown.Span)) + ")");
  EXPECT_EQ(doc->analysisMode, AnalysisMode::Swept);
  EXPECT_EQ(InitiatesIn(qmTimeGate), 0);
  doc->StopAcquisition();
}

TEST_F(CQM40AppDocPresetsTest, PaletteCopiesBySlotAndDrawsAfterOkOnly) {
  ColorSet frame{};
  std::uint64_t version = 0;
  ASSERT_TRUE(view.colorHandoff.Take(frame, version));
  const ColorSet before = doc->colors.colors;

  // Cancel: nothing taken over, nothing published.
  ui.palettes.Cancel();
  EXPECT_FALSE(doc->OnColorsCustom());
  EXPECT_EQ(doc->colors.colors, before);
  EXPECT_FALSE(view.colorHandoff.Take(frame, version));

  // The dialog gets the colours in its entry order; entry 3 is the main trace, entry 2 the graticule.
  ColorPaletteRecord answer;
  for (int e = 0; e < kPaletteEntryCount; ++e)
    answer.buttonColors[static_cast<size_t>(e)] = MakeColorRef(e, 0, 0);
  ui.palettes.Answer(answer);
  EXPECT_TRUE(doc->OnColorsCustom());
  const ColorPaletteRecord& asked = ui.palettes.asked.back();
  EXPECT_EQ(asked.buttonColors[0], before[static_cast<size_t>(ColorSlot::Background)]);
  EXPECT_EQ(asked.buttonColors[3], before[static_cast<size_t>(ColorSlot::MainTrace)]);
  EXPECT_EQ(asked.buttonColors[2], before[static_cast<size_t>(ColorSlot::Graticule)]);
  EXPECT_EQ(doc->colors[ColorSlot::MainTrace], MakeColorRef(3, 0, 0));
  EXPECT_EQ(doc->colors[ColorSlot::Graticule], MakeColorRef(2, 0, 0));
  EXPECT_EQ(doc->colors[ColorSlot::Background], MakeColorRef(0, 0, 0));
  EXPECT_EQ(doc->colors[ColorSlot::AvgTrace], MakeColorRef(9, 0, 0));
  for (int e = 0; e < kPaletteEntryCount; ++e) {
    const auto& entry = kPaletteEntries[static_cast<size_t>(e)];
    EXPECT_EQ(doc->colors[entry.slot], MakeColorRef(e, 0, 0)) << entry.caption;
  }
  // The render thread's next frame gets them; the view is redrawn.
  ASSERT_TRUE(view.colorHandoff.Take(frame, version));
  EXPECT_EQ(frame, doc->colors.colors);
  EXPECT_GE(ui.redraws, 1);
}
