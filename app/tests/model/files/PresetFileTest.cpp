// Preset files: the written text byte for byte, every value read back, the designed defaults, hostile
// texts, and paths that are no regular file (also for the colour scheme's "cs.ini").

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include "ShellTestFiles.h"
#include "model/files/ColorScheme.h"
#include "model/files/IniFile.h"
#include "model/files/PresetFile.h"

namespace {

// Every value differs from the designed default and from a new record's value, as far as each key's
// few legal values allow.
PresetRecord Distinct() {
  PresetRecord p;
  p.mode = AnalysisMode::ZeroSpan;
  p.autoRBW = false;
  p.autoVBW = true;
  // A reference, so the assignments below change p.values directly.
  SweepValues& s = p.values;
  s.deviceType = qmDeviceQM40;
  s.Span = 1000001.5;
  s.Center = 2000002.25;
  s.Step = 3003.125;
  s.Start = 1500000.75;
  s.Stop = 2500003.5;
  s.RBW = 616.5;
  s.VBW = 154.25;
  s.RBWType = kEmcRbw;
  s.RBWNativeIndex = 13;
  s.RBWNonNativeIndex = 7;
  s.VBWNativeIndex = 11;
  s.VBWNonNativeIndex = 6;
  s.EMCIndex = 1;
  s.RefLevel = -37.5;
  s.dBPerDiv = 5;
  s.Attenuation = 15;
  s.Gain = 3;
  s.TriggerType = 1;
  s.ZeroSpanDemod = 1;
  s.ZeroSpanFreqOffset = 12500.5;
  s.ZeroSpanTrigger = -42.25;
  s.TriggerEdge = 1;
  s.MaxTriggerSweepTime = 256.5;
  s.GateLength = 0.002;
  // 0.000125 uses all six decimals the writer keeps; a smaller delay such as 1e-7 is later written
  // as 0.000000.
  s.GateDelay = 0.000125;
  s.GateTimeout = 0.04;
  s.GateEdgeType = 1;
  // The expected text pins how each enumeration is stored: qmMinMax as VideoDisplayMode=0,
  // qmHamming as WindowType=2, and AmplitudeUnit::dBmV as AmpUnits=8.
  s.VideoDisplayMode = qmMinMax;
  s.VideoProcUnits = 3;
  s.WindowType = qmHamming;
  s.AmpUnits = AmplitudeUnit::dBmV;
  s.SweepTime = 12.5;
  s.RTAccumTime = 64.25;
  s.PortOneMask = 12;
  s.SpurReject = true;
  // Fills mode, ifBandwidth, lowPass, highPass and deemphasis in that order, matching AudioMode=4
  // through AudioDeemphasis in the expected text.
  p.audio = {qmDemodCW, 60000.5, 4000.25, 35.5, 50.5};
  return p;
}

// What WritePresetFile leaves for Distinct(): one [Settings] section with CRLF ends and Version
// first. Doubles have six decimals, booleans are True or False, ZeroSpan is written as Mode=4, and
// there is no deviceType key.
constexpr const char* kDistinctText =
    "[Settings]\r\nVersion=1.000000\r\nMode=4\r\nAutoRBW=False\r\nAutoVBW=True\r\n"
    "Span=1000001.500000\r\nCenter=2000002.250000\r\nStep=3003.125000\r\nStart=1500000.750000\r\n"
    "Stop=2500003.500000\r\nRBW=616.500000\r\nVBW=154.250000\r\nRBWType=2\r\nRBWNativeIndex=13\r\n"
    "RBWNonNativeIndex=7\r\nVBWNativeIndex=11\r\nVBWNonNativeIndex=6\r\nEMCIndex=1\r\n"
    "RefLevel=-37.500000\r\ndBPerDiv=5.000000\r\nAttenuation=15.000000\r\nGain=3\r\nTriggerType=1\r\n"
    "ZeroSpanDemod=1\r\nZeroSpanFreqOffset=12500.500000\r\nZeroSpanTrigger=-42.250000\r\nTriggerEdge=1\r\n"
    "MaxTriggerSweepTime=256.500000\r\nGateLength=0.002000\r\nGateDelay=0.000125\r\n"
    "GateTimeout=0.040000\r\nGateEdgeType=1\r\nVideoDisplayMode=0\r\nVideoProcUnits=3\r\nWindowType=2\r\n"
    "AmpUnits=8\r\nSweepTime=12.500000\r\nRTAccumTime=64.250000\r\nPortOneMask=12\r\nSpurReject=True\r\n"
    "AudioMode=4\r\nAudioBandwidth=60000.500000\r\nAudioLowPassFreq=4000.250000\r\n"
    "AudioHighPassFreq=35.500000\r\nAudioDeemphasis=50.500000\r\n";

// Over the file's key table, so a key added to it is compared too; the model is no key, and a read keeps it.
void ExpectSame(const PresetRecord& a, const PresetRecord& b) {
  // deviceType is compared separately because it is not in the key table; a read keeps the
  // reader's own value.
  EXPECT_EQ(a.values.deviceType, b.values.deviceType);
  // std::visit runs the lambda on each key's alternative type. The requires check compiles the
  // comparison only for alternatives that have a field member and skips the others without error.
  for (const PresetKey& key : PresetKeys()) {
    std::visit(
        [&](const auto& k) {
          if constexpr (requires { k.field; }) {
            EXPECT_EQ(k.field.In(a), k.field.In(b)) << k.name;
          }
        },
        key);
  }
}

// What a read starts from: the program's current values, a mode that no file here holds.
PresetRecord Current() {
  // RealTime and qmDeviceQM90 differ from everything Distinct() holds, so a value that survives a
  // read shows that the file did not set it.
  PresetRecord p;
  p.mode = AnalysisMode::RealTime;
  p.values.deviceType = qmDeviceQM90;
  return p;
}

using PresetFileTest = ScratchFolder;

}  // namespace

TEST_F(PresetFileTest, RoundTripAndTheFileByteForByte) {
  const auto path = PathOf("qm40_preset1.ini");
  const PresetRecord saved = Distinct();
  ASSERT_TRUE(WritePresetFile(path, saved));
  EXPECT_EQ(ReadFile(path), kDistinctText);

  // Starting from Current() makes any key the read misses show up as a difference. deviceType is
  // set to the saved model because ExpectSame compares it and the file holds none.
  PresetRecord read = Current();
  read.values.deviceType = qmDeviceQM40;  // not stored: the reader's own stays
  ASSERT_TRUE(ReadPresetFile(path, read));
  ExpectSame(read, saved);

  // The booleans the other way, automatic gain, and six decimals as the limit of what survives.
  PresetRecord other = saved;
  other.autoRBW = true;
  other.autoVBW = false;
  other.values.SpurReject = false;
  // Gain -1 is written as a plain integer. A GateDelay of 1e-7 rounds to 0.000000 at six decimals.
  other.values.Gain = -1;
  other.values.GateDelay = 1e-7;
  ASSERT_TRUE(WritePresetFile(path, other));
  const std::string text = ReadFile(path);
  for (const char* line : {"AutoRBW=True\r\n", "AutoVBW=False\r\n", "SpurReject=False\r\n", "Gain=-1\r\n",
                           "GateDelay=0.000000\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  ASSERT_TRUE(ReadPresetFile(path, read));
  // The delay read back is 0, so the expected record is adjusted before the comparison.
  other.values.GateDelay = 0;
  ExpectSame(read, other);
}

TEST_F(PresetFileTest, MissingKeysTakeTheDesignedDefaults) {
  const auto path = PathOf("preset1.ini");
  WriteFile(path, "[Settings]\r\n");
  PresetRecord read = Current();
  ASSERT_TRUE(ReadPresetFile(path, read));
  EXPECT_EQ(read.mode, AnalysisMode::RealTime);  // 0 is Idle, which a preset never switches to
  EXPECT_TRUE(read.autoRBW);
  EXPECT_TRUE(read.autoVBW);
  const SweepValues& s = read.values;
  // deviceType is never read from the file, so the starting qmDeviceQM90 survives.
  EXPECT_EQ(s.deviceType, qmDeviceQM90);
  for (double v : {s.Span, s.Center, s.Step, s.Start, s.Stop, s.RBW, s.VBW, s.RefLevel, s.ZeroSpanFreqOffset,
                   s.ZeroSpanTrigger, s.MaxTriggerSweepTime, s.GateLength, s.GateDelay, s.GateTimeout}) {
    EXPECT_EQ(v, 0.0);
  }
  for (int v :
       {s.RBWType, s.RBWNativeIndex, s.RBWNonNativeIndex, s.VBWNativeIndex, s.VBWNonNativeIndex, s.EMCIndex,
        s.TriggerType, s.ZeroSpanDemod, s.TriggerEdge, s.GateEdgeType, s.WindowType, s.PortOneMask}) {
    EXPECT_EQ(v, 0);
  }
  // These are the designed defaults that are not zero, which a read of an empty [Settings] section
  // yields.
  EXPECT_EQ(s.dBPerDiv, 10.0);
  EXPECT_EQ(s.Attenuation, 30.0);
  EXPECT_EQ(s.Gain, -1);
  EXPECT_EQ(s.VideoDisplayMode, 1);
  EXPECT_EQ(s.VideoProcUnits, 2);
  EXPECT_EQ(s.AmpUnits, 5);
  EXPECT_EQ(s.SweepTime, 1.0);
  EXPECT_EQ(s.RTAccumTime, 32.0);
  EXPECT_TRUE(s.SpurReject);
  EXPECT_EQ(read.audio.mode, 1);
  EXPECT_EQ(read.audio.ifBandwidth, 120000.0);
  EXPECT_EQ(read.audio.lowPass, 8000.0);
  EXPECT_EQ(read.audio.highPass, 20.0);
  EXPECT_EQ(read.audio.deemphasis, 75.0);
}

TEST_F(PresetFileTest, HostileTexts) {
  using Check = std::function<void(const PresetRecord&)>;
  // A '5' followed by 299 zeros, 300 characters in all. The reader keeps 255 of them, a '5' and
  // 254 zeros, which parses as 5e254.
  const std::string longValue = "5" + std::string(299, '0');
  const struct {
    const char* name;
    std::string text;
    Check check;
  } cases[] = {
      {"booleans are exactly True", "[Settings]\r\nAutoRBW=true\r\nAutoVBW=1\r\nSpurReject=TRUE\r\n",
       [](const PresetRecord& p) {
         // Only the exact spelling True reads true: true, 1 and TRUE all read false.
         EXPECT_FALSE(p.autoRBW);
         EXPECT_FALSE(p.autoVBW);
         EXPECT_FALSE(p.values.SpurReject);
       }},
      {"playback mode", "[Settings]\r\nMode=3\r\n",
       [](const PresetRecord& p) { EXPECT_EQ(p.mode, AnalysisMode::RealTime); }},
      {"unknown mode", "[Settings]\r\nMode=99\r\n",
       [](const PresetRecord& p) { EXPECT_EQ(p.mode, AnalysisMode::RealTime); }},
      {"negative mode", "[Settings]\r\nMode=-1\r\n",
       [](const PresetRecord& p) { EXPECT_EQ(p.mode, AnalysisMode::RealTime); }},
      {"idle mode", "[Settings]\r\nMode=0\r\n",
       [](const PresetRecord& p) { EXPECT_EQ(p.mode, AnalysisMode::RealTime); }},
      {"live mode", "[Settings]\r\nMode=5\r\n",
       [](const PresetRecord& p) { EXPECT_EQ(p.mode, AnalysisMode::TimeGate); }},
      {"rows beyond the tables",
       "[Settings]\r\nRBWNativeIndex=1000\r\nRBWNonNativeIndex=-5\r\nVBWNativeIndex=-5\r\n"
       "VBWNonNativeIndex=1000\r\nEMCIndex=3\r\nGain=7\r\n",
       [](const PresetRecord& p) {
         // Out-of-range rows are clamped to the ends of their tables. 1000 becomes the last row
         // and -5 becomes 0; EMCIndex 3 becomes kLastEMCRow and Gain 7 becomes 3.
         EXPECT_EQ(p.values.RBWNativeIndex, kLastNativeRow);
         EXPECT_EQ(p.values.RBWNonNativeIndex, 0);
         EXPECT_EQ(p.values.VBWNativeIndex, 0);
         EXPECT_EQ(p.values.VBWNonNativeIndex, kLastNonNativeRow);
         EXPECT_EQ(p.values.EMCIndex, kLastEMCRow);
         EXPECT_EQ(p.values.Gain, 3);
       }},
      {"enumerations outside their values",
       "[Settings]\r\nAmpUnits=99\r\nRBWType=3\r\nTriggerType=-2\r\nVideoProcUnits=4\r\nWindowType=9\r\n"
       "PortOneMask=4\r\nVideoDisplayMode=2\r\nAudioMode=5\r\nTriggerEdge=2\r\n",
       [](const PresetRecord& p) {
         // A value outside its key's legal set falls back to a fixed value for that key, and that
         // value is not always 0: VideoProcUnits gets 2, VideoDisplayMode 1 and AudioMode
         // qmDemodFM.
         EXPECT_EQ(p.values.AmpUnits, AmplitudeUnit::dBm);
         EXPECT_EQ(p.values.RBWType, qmNativeRbw);
         EXPECT_EQ(p.values.TriggerType, 0);
         EXPECT_EQ(p.values.VideoProcUnits, 2);
         EXPECT_EQ(p.values.WindowType, 0);
         EXPECT_EQ(p.values.PortOneMask, 0);
         EXPECT_EQ(p.values.VideoDisplayMode, 1);
         EXPECT_EQ(p.audio.mode, qmDemodFM);
         EXPECT_EQ(p.values.TriggerEdge, 0);
       }},
      {"no non-finite numbers",
       "[Settings]\r\nSpan=nan\r\nCenter=inf\r\nStep=1e999\r\nStart=-INF\r\nStop=0x10\r\nRBW=abc\r\n"
       "VBW=12abc\r\nRefLevel= -7.5e1 dBm\r\nAttenuation=1e-999\r\n",
       [](const PresetRecord& p) {
         // nan, inf, the overflowing 1e999 and -INF all become 0, and so do hex and non-numeric
         // text. A numeric prefix still parses, as in 12abc or -7.5e1 dBm, and the underflowing
         // 1e-999 reads as 0.
         EXPECT_EQ(p.values.Span, 0.0);
         EXPECT_EQ(p.values.Center, 0.0);
         EXPECT_EQ(p.values.Step, 0.0);
         EXPECT_EQ(p.values.Start, 0.0);
         EXPECT_EQ(p.values.Stop, 0.0);
         EXPECT_EQ(p.values.RBW, 0.0);
         EXPECT_EQ(p.values.VBW, 12.0);
         EXPECT_EQ(p.values.RefLevel, -75.0);
         EXPECT_EQ(p.values.Attenuation, 0.0);
       }},
      {"a value longer than 255 characters is cut there", "[Settings]\r\nSpan=" + longValue + "\r\n",
       [](const PresetRecord& p) { EXPECT_EQ(p.values.Span, 5e254); }},
      {"line feeds only, a byte-order mark, a lower-case section",
       "\xEF\xBB\xBF[settings]\nMode=2\nSpan=2500.5\nAudioDeemphasis=50\n",
       [](const PresetRecord& p) {
         // Mode=2 leaves the starting mode, as 0, 3 and 99 do. The byte-order mark, the bare line
         // feeds and the lower-case section name still let the other keys read.
         EXPECT_EQ(p.mode, AnalysisMode::RealTime);
         EXPECT_EQ(p.values.Span, 2500.5);
         EXPECT_EQ(p.audio.deemphasis, 50.0);
       }},
      {"no section at all", "Span=7\r\n", [](const PresetRecord& p) { EXPECT_EQ(p.values.Span, 0.0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PresetRecord read = Current();
    const IniText ini(c.text);
    // One parse serves both readers, so the hostile texts are checked without any file on disk.
    ReadPresetSettings(ini, read);
    ReadAudioSettings(ini, read.audio);
    c.check(read);
    // Whatever the text, none of these doubles may come out as NaN or infinity.
    for (double v : {read.values.Span, read.values.Center, read.values.Step, read.values.Start,
                     read.values.Stop, read.values.RBW, read.values.VBW, read.values.RefLevel}) {
      EXPECT_TRUE(std::isfinite(v));
    }
  }
}

TEST_F(PresetFileTest, SavingKeepsUnknownKeysAndLineEnds) {
  const auto path = PathOf("preset2.ini");
  // A file with LF-only line ends, a section name in capitals, another section, and a key the
  // preset does not know.
  WriteFile(path, "; mine\n[Other]\nKeep=1\n[SETTINGS]\nMode=1\nExtra=still here\n");
  ASSERT_TRUE(WritePresetFile(path, Distinct()));
  const std::string text = ReadFile(path);
  // rfind at position 0 is a starts-with check. Mode is replaced in place inside the existing
  // [SETTINGS], Extra stays, and new keys follow the section's last line.
  EXPECT_EQ(
      text.rfind("; mine\n[Other]\nKeep=1\n[SETTINGS]\nMode=4\nExtra=still here\nVersion=1.000000\n", 0), 0u)
      << text;
  // There is no CR anywhere: the file's own LF line ends win over the CRLF a new file gets.
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // Nothing but the preset itself is left beside it.
  int files = 0;
  // A count of one shows that no temporary or backup file was left beside the preset.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_)) ++files;
  EXPECT_EQ(files, 1);
}

TEST_F(PresetFileTest, FoldersFifosDevicesAndOversizedFilesAreNoPresets) {
  // Far beyond any preset or colour scheme: not read, and a save leaves it as it is.
  const auto large = PathOf("large.ini");
  // The semicolon padding alone is kMaxIniFileSize bytes, so the file is over the limit even
  // though its first lines are valid keys for both readers.
  WriteFile(large, "[Settings]\r\nMode=1\r\n[ColorScheme]\r\nText=0\r\n" + std::string(kMaxIniFileSize, ';'));
  const std::string largeText = ReadFile(large);
  const auto huge = PathOf("huge.ini");
  // 40u << 20 is 40 × 1048576 = 41943040 bytes, sparse so that it takes little disk space.
  MakeSparseFile(huge, 40u << 20);
  std::vector<std::string> paths = MakeSpecialFiles("preset");
  paths.insert(paths.end(), {large, huge});
  // Every path must be refused by every reader and writer: preset files, raw keys and the colour
  // scheme.
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    PresetRecord read = Current();
    EXPECT_FALSE(ReadPresetFile(path, read));
    EXPECT_EQ(read.values.Span, Current().values.Span);
    EXPECT_FALSE(WritePresetFile(path, Distinct()));
    // The default 7 comes back because the file is not read at all, even where its text holds
    // Mode=1.
    EXPECT_EQ(IniGetInt("Settings", "Mode", 7, path), 7);
    EXPECT_FALSE(IniWriteString("Settings", "Mode", "2", path));

    ColorScheme scheme(path);
    ReadColorScheme(scheme);
    EXPECT_EQ(scheme.colors, kBuiltInColors);
    EXPECT_FALSE(WriteColorScheme(scheme));
  }
  // The large and huge files are checked by content and size below instead.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_TRUE(Unchanged(paths[i])) << paths[i];
  EXPECT_EQ(ReadFile(large), largeText);
  EXPECT_EQ(std::filesystem::file_size(huge), 40u << 20);
  // Just under the limit is still a file to read.
  WriteFile(large, "[Settings]\r\nMode=1\r\n" + std::string(kMaxIniFileSize - 20, ';'));
  // "[Settings]\r\n" is 12 bytes and "Mode=1\r\n" is 8. With kMaxIniFileSize - 20 semicolons the
  // file is exactly at the limit, and a file at the limit still reads.
  ASSERT_EQ(std::filesystem::file_size(large), kMaxIniFileSize);
  EXPECT_EQ(IniGetInt("Settings", "Mode", 7, large), 1);
  // A save that would carry it past the limit is refused: what is there stays a file the program reads.
  const std::string atLimit = ReadFile(large);
  // Any save would add bytes to a file already at the limit, so both writers refuse and the text
  // stays byte for byte.
  EXPECT_FALSE(WritePresetFile(large, Distinct()));
  EXPECT_FALSE(IniWriteString("Settings", "Center", "1", large));
  EXPECT_EQ(ReadFile(large), atLimit);
  EXPECT_EQ(IniGetInt("Settings", "Mode", 7, large), 1);
}

TEST(PresetFileNames, PrefixByModel) {
  // Known models get a lower-case prefix. kNoDeviceType, 7 and -1 fall back to the unprefixed
  // name, the same as UnprefixedPresetFileName gives.
  EXPECT_EQ(PresetFileName("/f", qmDeviceQM40, 3), "/f/qm40_preset3.ini");
  EXPECT_EQ(PresetFileName("/f", qmDeviceQM90, 2), "/f/qm90_preset2.ini");
  EXPECT_EQ(PresetFileName("/f", kNoDeviceType, 2), "/f/preset2.ini");
  EXPECT_EQ(PresetFileName("/f", 7, 8), "/f/preset8.ini");
  EXPECT_EQ(PresetFileName("/f", -1, 1), "/f/preset1.ini");
  EXPECT_EQ(UnprefixedPresetFileName("/f", 5), "/f/preset5.ini");
}
