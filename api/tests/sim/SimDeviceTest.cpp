#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <string>

#include "sim/SimSynth.h"
#include "support/SimTestHost.h"

namespace qm::sim {
namespace {

using test::FiniteSweep;
using test::Pair;
using test::PutBand0Record;
using test::SimHost;
using test::ToneAmplitude;

SimConfig Unpaced(SimModel model = SimModel::QM40) {
  SimConfig c;
  c.model = model;
  c.pace = 0.0;
  return c;
}

std::shared_ptr<const Scene> OneTone(double f, double level) {
  auto s = std::make_shared<Scene>();
  SceneComponent c;
  c.frequency = f;
  c.level = level;
  s->components.push_back(c);
  return s;
}

class SimDeviceTest : public ::testing::Test {
 protected:
  void TearDown() override { SimRegistry::Instance().UseEnvironment(); }
};

TEST_F(SimDeviceTest, EnvironmentSelectsModelsAfterAnyRealOnes) {
  ::setenv("QM_SIMULATOR", "qm40, QM90,qm40", 1);
  ::unsetenv("QM_SIM_SCENE");
  SimRegistry::Instance().UseEnvironment();
  auto transport = MakeSimTransport();
  const auto found = transport->Enumerate(UsbVendorId());
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].productId, kProductIdQM40);
  EXPECT_EQ(found[1].productId, kProductIdQM90);
  EXPECT_EQ(found[2].productId, kProductIdQM40);
  EXPECT_EQ(found[0].vendorId, UsbVendorId());
  EXPECT_TRUE(transport->Enumerate(static_cast<uint16_t>(UsbVendorId() + 1)).empty());

  auto device = transport->Open(found[1]);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->EndpointCount(), 4);
  EXPECT_EQ(device->Endpoint(1).address, kEndpointAddressOut);
  EXPECT_TRUE(device->Endpoint(2).In());
  EXPECT_TRUE(device->Endpoint(3).In());
  // Claimed: a second open of the same device is refused until the first closes.
  EXPECT_EQ(transport->Open(found[1]), nullptr);
  EXPECT_EQ(transport->LastError(), UsbStatus::Busy);
  device.reset();
  EXPECT_NE(transport->Open(found[1]), nullptr);

  ::setenv("QM_SIMULATOR", "qm40,qm50", 1);
  EXPECT_EQ(transport->Enumerate(UsbVendorId()).size(), 1u);
  EXPECT_NE(SimRegistry::Instance().LastError().find("qm50"), std::string::npos);
  ::unsetenv("QM_SIMULATOR");
  EXPECT_TRUE(transport->Enumerate(UsbVendorId()).empty());
}

TEST_F(SimDeviceTest, BadSceneOpensNoDevice) {
  const std::string path = ::testing::TempDir() + "sim_bad.scene";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("cw 1GHz -30\ncw 2GHz loud\n", f);
  std::fclose(f);
  ::setenv("QM_SIMULATOR", "qm40", 1);
  ::setenv("QM_SIM_SCENE", path.c_str(), 1);
  SimRegistry::Instance().UseEnvironment();
  EXPECT_TRUE(MakeSimTransport()->Enumerate(UsbVendorId()).empty());
  EXPECT_NE(SimRegistry::Instance().LastError().find("line 2"), std::string::npos);
  ::unsetenv("QM_SIM_SCENE");
  ::unsetenv("QM_SIMULATOR");
  std::remove(path.c_str());
}

TEST_F(SimDeviceTest, FlashReadWriteEraseNeedTheGuardWord) {
  SimRegistry::Instance().UseDevices({Unpaced()});
  SimHost host;
  ASSERT_TRUE(host.Open());

  // Page 8 holds the calibration image with the device's serial number; the rest is erased.
  CommandBlock read;
  read.SetOpcode(kOpcodeReadFlash);
  read.SetArgument1(8);
  ASSERT_TRUE(host.Send(read));
  std::vector<uint8_t> reply;
  ASSERT_TRUE(host.ReadReply(reply));
  EXPECT_EQ(static_cast<int32_t>(LoadU32(reply.data())), 40000001);
  read.SetArgument1(0);
  ASSERT_TRUE(host.Send(read));
  ASSERT_TRUE(host.ReadReply(reply));
  EXPECT_TRUE(std::all_of(reply.begin(), reply.end(), [](uint8_t v) { return v == 0xFF; }));

  // A write without the guard word changes nothing; with it, the page lands at page × 256.
  CommandBlock write;
  write.SetOpcode(kOpcodeWriteFlash);
  write.SetArgument1(300);  // inside 64 KiB page 1
  write.SetArgument2(static_cast<uint16_t>(kFlashGuardWord ^ 1));
  for (int i = 0; i < 256; ++i) write.Payload()[i] = static_cast<uint8_t>(i);
  ASSERT_TRUE(host.Send(write));
  write.SetArgument2(kFlashGuardWord);
  write.SetArgument1(301);
  ASSERT_TRUE(host.Send(write));
  read.SetArgument1(1);
  ASSERT_TRUE(host.Send(read));
  ASSERT_TRUE(host.ReadReply(reply));
  const std::size_t at = 301 * 256 - 65536;
  EXPECT_EQ(reply[at - 1], 0xFF);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(reply[at + i], i);
  EXPECT_EQ(reply[(300 * 256 - 65536)], 0xFF);

  // Erase: both arguments must hold the guard word.
  CommandBlock erase;
  erase.SetOpcode(kOpcodeEraseFlash);
  erase.SetArgument1(kFlashGuardWord);
  erase.SetArgument2(0);
  ASSERT_TRUE(host.Send(erase));
  ASSERT_TRUE(host.Send(read));
  ASSERT_TRUE(host.ReadReply(reply));
  EXPECT_EQ(reply[at + 1], 1);
  erase.SetArgument2(kFlashGuardWord);
  ASSERT_TRUE(host.Send(erase));
  ASSERT_TRUE(host.Send(read));
  ASSERT_TRUE(host.ReadReply(reply));
  EXPECT_TRUE(std::all_of(reply.begin(), reply.end(), [](uint8_t v) { return v == 0xFF; }));

  // A page beyond the flash gets no reply.
  read.SetArgument1(16);
  ASSERT_TRUE(host.Send(read));
  EXPECT_FALSE(host.ReadReply(reply, std::chrono::milliseconds(100)));
}

TEST_F(SimDeviceTest, IoBytePresetAndSecondModelCommands) {
  SimRegistry::Instance().UseDevices({Unpaced(), Unpaced(SimModel::QM90)});
  auto first = SimRegistry::Instance().Device(0);
  auto second = SimRegistry::Instance().Device(1);
  for (std::size_t i = 0; i < 2; ++i) {
    SimHost host(i);
    ASSERT_TRUE(host.Open());
    CommandBlock io;
    io.SetOpcode(kOpcodeConfigureIO);
    io.SetU32At(16, 0x44);
    ASSERT_TRUE(host.Send(io));
  }
  EXPECT_EQ(first->IoByte(), 0x44u);
  EXPECT_EQ(second->IoByte(), 0u);  // the second model has no IO command

  // A preset ends a running stream: the next reads get nothing.
  SimHost host(0);
  CommandBlock stream;
  stream.SetOpcode(kOpcodeAcquire);
  stream.SetArgument1(kAcquireStream);
  stream.SetArgument2(1);
  PutBand0Record(stream, 0, 1e9, 1, 0, 16, 4096, 0x00);
  ASSERT_TRUE(host.Send(stream));
  Pair pair;
  ASSERT_TRUE(host.ReadPair(pair));
  CommandBlock preset = stream;  // the block keeps the stream's bytes; only the opcode matters
  preset.SetOpcode(kOpcodePreset);
  preset.SetArgument1(2);
  ASSERT_TRUE(host.Send(preset));
  // A pair already being made may still arrive; after it, nothing.
  host.ReadPair(pair, std::chrono::milliseconds(200));
  EXPECT_FALSE(host.ReadPair(pair, std::chrono::milliseconds(200)));
}

TEST_F(SimDeviceTest, FiniteSweepPacketsCountersAndStatus) {
  SimRegistry::Instance().UseDevices({Unpaced()});
  SimHost host;
  ASSERT_TRUE(host.Open());
  // 3 steps × 12 packets = 36 packets: two full pairs and a short third of 4 packets.
  CommandBlock sweep = FiniteSweep(1);
  PutBand0Record(sweep, 0, 500e6, 2, 10, 12, 3, 3);
  ASSERT_TRUE(host.Send(sweep));
  std::vector<Pair> pairs(3);
  for (Pair& p : pairs) ASSERT_TRUE(host.ReadPair(p));
  EXPECT_EQ(pairs[0].bytesA, kTransferBytes);
  EXPECT_EQ(pairs[1].bytesB, kTransferBytes);
  EXPECT_EQ(pairs[2].bytesA, 2 * kDataPacketBytes);
  EXPECT_EQ(pairs[2].bytesB, 2 * kDataPacketBytes);
  // Nothing more after the sweep's last packet.
  Pair extra;
  EXPECT_FALSE(host.ReadPair(extra, std::chrono::milliseconds(100)));

  // Sequence rises by one per packet in time order A0, B0, A1, …; status identical within a pair
  // and cycling between pairs; the FPGA id constant.
  const uint16_t first = DataPacket::Sequence(pairs[0].PacketInTimeOrder(0));
  int expected = first;
  for (int p = 0; p < 3; ++p) {
    const int packets = p < 2 ? 16 : 4;
    for (int j = 0; j < packets; ++j) {
      const uint8_t* packet = pairs[p].PacketInTimeOrder(j);
      EXPECT_EQ(DataPacket::Sequence(packet), static_cast<uint16_t>(expected++));
      EXPECT_EQ(DataPacket::FpgaId(packet), kSimFpgaId);
      EXPECT_EQ(DataPacket::StatusType(packet), DataPacket::StatusType(pairs[p].PacketInTimeOrder(0)));
      EXPECT_EQ(DataPacket::StatusValue(packet), DataPacket::StatusValue(pairs[p].PacketInTimeOrder(0)));
    }
  }
  EXPECT_NE(DataPacket::StatusType(pairs[0].a.data()), DataPacket::StatusType(pairs[1].a.data()));
  // A fresh device starts its status cycle with the temperature: 35 °C in 1/16 °C.
  EXPECT_EQ(DataPacket::StatusType(pairs[0].a.data()), DataPacket::kStatusTemperature);
  EXPECT_EQ(DataPacket::StatusValue(pairs[0].a.data()), 35 * 16);
}

// A CW tone appears at f_dig = 20 MHz + (f − F) with the amplitude whose reading, plus the image's
// calibration value for the record's gain and attenuation, is the tone's level.
TEST_F(SimDeviceTest, ToneAtPredictedFrequencyAndLevel) {
  const double tone = 1.0025e9;  // 2.5 MHz above the step: 22.5 MHz in the samples
  SimRegistry::Instance().UseDevices({Unpaced()}, OneTone(tone, -30.0));
  auto device = SimRegistry::Instance().Device(0);
  struct Case {
    int gain, att;
  };
  for (const Case c : {Case{3, 0}, Case{2, 10}, Case{1, 20}, Case{0, 30}}) {
    SimHost host;
    ASSERT_TRUE(host.Open());
    CommandBlock sweep = FiniteSweep(1);
    PutBand0Record(sweep, 0, 1e9, c.gain, c.att, 16, 1);
    ASSERT_TRUE(host.Send(sweep));
    Pair pair;
    ASSERT_TRUE(host.ReadPair(pair));
    const std::vector<int16_t> s = pair.Samples();
    SimRecord record;
    record.bandCode = 0;
    record.group = 0;
    record.gainIndex = c.gain;
    record.attenuationDb = c.att;
    const double correction = device->CorrectionDb(record, 1e9, 2.5e6);
    EXPECT_DOUBLE_EQ(correction, 16.0 + c.att - 10.0 * c.gain);
    const double a = ToneAmplitude(s, 1000, 65536, 22.5e6);
    const double reading = 10.0 * std::log10(a * a / 4.0) + correction;
    EXPECT_NEAR(reading, -30.0, 0.05) << "gain " << c.gain << " att " << c.att;
    // Nothing at the mirror frequency or elsewhere in the band.
    EXPECT_LT(ToneAmplitude(s, 1000, 65536, 17.5e6), a * 1e-2);
  }
}

// The second model's corrections are flat and zero: a sine of amplitude A reads 10·log10(A²/4) dBm.
TEST_F(SimDeviceTest, SecondModelLevelsNeedNoCorrection) {
  SimRegistry::Instance().UseDevices({Unpaced(SimModel::QM90)}, OneTone(1.0025e9, -30.0));
  SimHost host;
  ASSERT_TRUE(host.Open());
  CommandBlock sweep = FiniteSweep(1);
  // Band row 0 of the second model: 400 kHz words, sub-code 0, selection 0x00.
  test::PutRecord(sweep, 0, 0x01, 0x40, 0x00, 0x00, 5700, 8550, 50, 16, 1);
  ASSERT_TRUE(host.Send(sweep));
  Pair pair;
  ASSERT_TRUE(host.ReadPair(pair));
  const double a = ToneAmplitude(pair.Samples(), 1000, 65536, 22.5e6);
  EXPECT_NEAR(10.0 * std::log10(a * a / 4.0), -30.0, 0.05);
}

// AM and FM carriers carry their sidebands: m/2 beside an AM carrier, Bessel lines J_n(β) for FM.
TEST_F(SimDeviceTest, ModulatedCarriersHaveTheirSidebands) {
  auto scene = std::make_shared<Scene>();
  SceneComponent am;
  am.kind = ComponentKind::Am;
  am.frequency = 1.003e9;
  am.level = -30.0;
  am.modulationFrequency = 10e3;
  am.depth = 0.5;
  SceneComponent fm = am;
  fm.kind = ComponentKind::Fm;
  fm.frequency = 0.994e9;
  fm.deviation = 20e3;  // β = 2
  scene->components = {am, fm};
  SimRegistry::Instance().UseDevices({Unpaced()}, scene);
  SimHost host;
  ASSERT_TRUE(host.Open());
  CommandBlock sweep = FiniteSweep(1);
  PutBand0Record(sweep, 0, 1e9, 2, 10, 16, 1);
  ASSERT_TRUE(host.Send(sweep));
  Pair pair;
  ASSERT_TRUE(host.ReadPair(pair));
  const std::vector<int16_t> s = pair.Samples();
  // Whole 50 Hz: carriers and modulation land exactly.
  const double modulation = 10e3;
  const double amCarrier = 23e6;
  const double fmCarrier = 14e6;
  const std::size_t n = 1 << 18;
  const double carrier = ToneAmplitude(s, 0, n, amCarrier);
  EXPECT_NEAR(ToneAmplitude(s, 0, n, amCarrier + modulation) / carrier, 0.25, 0.005);
  EXPECT_NEAR(ToneAmplitude(s, 0, n, amCarrier - modulation) / carrier, 0.25, 0.005);
  // The FM carrier's total power equals the AM carrier's (same level): its lines are J_n(2) of it.
  EXPECT_NEAR(ToneAmplitude(s, 0, n, fmCarrier) / carrier, std::fabs(std::cyl_bessel_j(0.0, 2.0)), 0.005);
  EXPECT_NEAR(ToneAmplitude(s, 0, n, fmCarrier + modulation) / carrier, std::cyl_bessel_j(1.0, 2.0), 0.005);
  EXPECT_NEAR(ToneAmplitude(s, 0, n, fmCarrier - 2 * modulation) / carrier, std::cyl_bessel_j(2.0, 2.0),
              0.005);
}

// Scenes at the edges the parser lets through must still synthesise finite samples of the right
// power: an FM index far above where the cylinder function gives up, a pulse period at the parser's
// floor, no modulation at all.
TEST_F(SimDeviceTest, SceneEdgeCasesSynthesiseTheirPower) {
  struct Case {
    const char* text;
    double expectedDbm;  // the whole IF window's power
  };
  const Case cases[] = {
      {"cw 1.0025GHz -30", -30.0},
      {"fm 1.0025GHz -30 10Hz 20kHz", -30.0},  // β = 2000, the largest allowed
      {"fm 1.0025GHz -30 15Hz 20kHz", -30.0},  // β ≈ 1333, where J_n used to turn NaN
      {"fm 1.0025GHz -30 1kHz 0", -30.0},      // β = 0: the carrier alone
      {"pulse 1.0025GHz -30 1ns 0.5ns", -30.0 + 20.0 * std::log10(0.5)},  // only the mean carrier in band
  };
  SimRecord record;
  record.bandCode = 0;
  record.group = 0;
  record.gainIndex = 2;
  record.attenuationDb = 10;
  for (const Case& c : cases) {
    const SceneParseResult parsed = ParseScene(c.text, "edge");
    ASSERT_TRUE(parsed.scene.has_value()) << parsed.error;
    SimRegistry::Instance().UseDevices({Unpaced()}, std::make_shared<Scene>(*parsed.scene));
    SimHost host;
    ASSERT_TRUE(host.Open());
    CommandBlock sweep = FiniteSweep(1);
    PutBand0Record(sweep, 0, 1e9, record.gainIndex, record.attenuationDb, 16, 1);
    ASSERT_TRUE(host.Send(sweep));
    Pair pair;
    ASSERT_TRUE(host.ReadPair(pair));
    const std::vector<int16_t> samples = pair.Samples();
    double sumSquares = 0.0;
    for (int16_t v : samples) sumSquares += (v / 32768.0) * (v / 32768.0);
    const double meanSquare = sumSquares / static_cast<double>(samples.size());
    const double correction = SimRegistry::Instance().Device(0)->CorrectionDb(record, 1e9, 2.5e6);
    EXPECT_NEAR(10.0 * std::log10(meanSquare / 2.0) + correction, c.expectedDbm, 0.3) << c.text;
  }
  // An audio carrier tuned to 0 Hz: the first calibration point holds, as below it.
  const double atZero = SimRegistry::Instance().Device(0)->CorrectionDb(record, 0.0, 0.0);
  EXPECT_TRUE(std::isfinite(atZero));
  EXPECT_DOUBLE_EQ(atZero, SimRegistry::Instance().Device(0)->CorrectionDb(record, 1e3, 0.0));
}

// The front end's impairments land where the step's tuning puts them, at the level a trace must
// read: a tone fixed in the IF whatever the tuning, the second conversion's image turned over about
// 140 MHz above the step, and an internal spur at its RF frequency only while the band's regular LOs
// tune the step (a spur step's LOs, both 10 MHz higher, leave it out).
TEST_F(SimDeviceTest, ImpairmentsFollowTheStepTuning) {
  const SceneParseResult parsed =
      ParseScene("cw 2.2425GHz -30\ncw 2.523GHz -20\ninternal 2.24GHz -60\nifspur 27.1MHz -55\nimage 30dBc\n",
                 "impaired");
  ASSERT_TRUE(parsed.scene.has_value()) << parsed.error;
  struct Tuning {
    const char* name;
    double frequency;
    bool spurStep;
  };
  const Tuning tunings[] = {
      {"regular", 2.24e9, false}, {"spur step", 2.24e9, true}, {"4 MHz up", 2.244e9, false}};
  for (const SimModel model : {SimModel::QM40, SimModel::QM90}) {
    SimRegistry::Instance().UseDevices({Unpaced(model)}, std::make_shared<Scene>(*parsed.scene));
    for (const Tuning& t : tunings) {
      const std::string what = std::string(model == SimModel::QM40 ? "QM40 " : "QM90 ") + t.name;
      SimHost host;
      ASSERT_TRUE(host.Open());
      CommandBlock sweep = FiniteSweep(1);
      // Band code 1 (1.99 to 3.15 GHz): first LO 1.26 GHz above the step, second LO 1.12 GHz.
      const double offset = t.spurStep ? 10e6 : 0.0;
      const double lo1 = t.frequency + 1.26e9 + offset;
      const double lo2 = 1.12e9 + offset;
      if (model == SimModel::QM40) {
        test::PutRecord(sweep, 0, 1, 0x40, 0x48, 0x54, uint16_t(std::lround(lo2 / 100e3)),
                        uint16_t(std::lround(lo1 / 100e3)), 200, 16, 1);
      } else {
        test::PutRecord(sweep, 0, 1, 0x40, 0x00, 0x20, uint16_t(std::lround(lo2 / 400e3)),
                        uint16_t(std::lround(lo1 / 400e3)), 50, 16, 1);
      }
      const SimRecord record = DecodeStepRecord(model, sweep.Record(0), false);
      ASSERT_NEAR(record.frequency, t.frequency, 1.0) << what;
      EXPECT_EQ(record.regularTuning, !t.spurStep) << what;
      ASSERT_TRUE(host.Send(sweep));
      Pair pair;
      ASSERT_TRUE(host.ReadPair(pair));
      const std::vector<int16_t> s = pair.Samples();
      auto reading = [&](double digital) {
        const double a = ToneAmplitude(s, 1000, 65536, digital);
        return 10.0 * std::log10(a * a / 4.0) +
               SimRegistry::Instance().Device(0)->CorrectionDb(record, t.frequency, digital - 20e6);
      };
      const double f = t.frequency;
      EXPECT_NEAR(reading(20e6 + 2.2425e9 - f), -30.0, 0.1) << what << ": the tone";
      EXPECT_NEAR(reading(27.1e6), -55.0, 0.1) << what << ": the IF spur";
      EXPECT_NEAR(reading(20e6 + 280e6 - (2.523e9 - f)), -50.0, 0.1) << what << ": the image";
      if (t.spurStep) {
        EXPECT_LT(reading(20e6 + 2.24e9 - f), -90.0) << what << ": the internal spur";
      } else {
        EXPECT_NEAR(reading(20e6 + 2.24e9 - f), -60.0, 0.1) << what << ": the internal spur";
      }
    }
  }
}

// The recurrence agrees with the library's cylinder function where that one works, and keeps the
// lines' power whole (Σ J_n² = 1) where it does not.
TEST(SimBessel, RecurrenceMatchesAndKeepsThePower) {
  for (const double beta : {1e-9, 0.3, 2.0, 7.5, 40.0, 300.0, 1000.0}) {
    const std::size_t count = static_cast<std::size_t>(beta + 40.0);
    const std::vector<double> j = BesselLines(beta, count);
    for (std::size_t n = 0; n < count; ++n) {
      EXPECT_NEAR(j[n], std::cyl_bessel_j(static_cast<double>(n), beta), 1e-9) << beta << " " << n;
    }
  }
  for (const double beta : {1300.0, 1500.0, 2000.0}) {
    const std::vector<double> j = BesselLines(beta, static_cast<std::size_t>(beta + 200.0));
    double power = j[0] * j[0];
    for (std::size_t n = 1; n < j.size(); ++n) {
      ASSERT_TRUE(std::isfinite(j[n])) << beta << " " << n;
      power += 2.0 * j[n] * j[n];
    }
    EXPECT_NEAR(power, 1.0, 1e-9) << beta;
  }
}

TEST_F(SimDeviceTest, TonesArePhaseContinuousAcrossPairs) {
  SimRegistry::Instance().UseDevices({Unpaced()}, OneTone(1.0025e9, -30.0));
  SimHost host;
  ASSERT_TRUE(host.Open());
  CommandBlock stream;
  stream.SetOpcode(kOpcodeAcquire);
  stream.SetArgument1(kAcquireStream);
  stream.SetArgument2(1);
  PutBand0Record(stream, 0, 1e9, 2, 10, 16, 4096, 0x00);
  ASSERT_TRUE(host.Send(stream));
  Pair p0, p1;
  ASSERT_TRUE(host.ReadPair(p0));
  ASSERT_TRUE(host.ReadPair(p1));
  std::vector<int16_t> s = p0.Samples();
  const std::vector<int16_t> s1 = p1.Samples();
  s.insert(s.end(), s1.begin(), s1.end());
  // A window straddling the pair boundary sees the same clean tone as one inside a pair.
  const std::size_t n = 65536;
  const double inside = ToneAmplitude(s, 0, n, 22.5e6);
  const double across = ToneAmplitude(s, kPairSamples - n / 2, n, 22.5e6);
  EXPECT_NEAR(20.0 * std::log10(across / inside), 0.0, 0.02);
}

TEST_F(SimDeviceTest, ClippingRaisesTheOverflowCounter) {
  SimRegistry::Instance().UseDevices({Unpaced()}, OneTone(1.0025e9, 0.0));
  auto device = SimRegistry::Instance().Device(0);
  SimHost host;
  ASSERT_TRUE(host.Open());
  // Gain 3 at 0 dB: 0 dBm reads +14 dBFS, far beyond full scale.
  CommandBlock sweep = FiniteSweep(1);
  PutBand0Record(sweep, 0, 1e9, 3, 0, 16, 1);
  ASSERT_TRUE(host.Send(sweep));
  Pair pair;
  ASSERT_TRUE(host.ReadPair(pair));
  const uint16_t before = DataPacket::OverflowCount(pair.PacketInTimeOrder(0));
  const uint16_t after = DataPacket::OverflowCount(pair.PacketInTimeOrder(15));
  EXPECT_EQ(static_cast<uint16_t>(after - before), 15);
  const std::vector<int16_t> s = pair.Samples();
  EXPECT_EQ(*std::max_element(s.begin(), s.end()), 8191 * 4);
  EXPECT_EQ(*std::min_element(s.begin(), s.end()), -8192 * 4);
  EXPECT_EQ(device->OverflowCount(), after);

  // At 30 dB attenuation and gain 0 the same tone fits: the counter stands still.
  sweep = FiniteSweep(1);
  PutBand0Record(sweep, 0, 1e9, 0, 30, 16, 1);
  ASSERT_TRUE(host.Send(sweep));
  ASSERT_TRUE(host.ReadPair(pair));
  EXPECT_EQ(DataPacket::OverflowCount(pair.PacketInTimeOrder(15)), after);
}

TEST_F(SimDeviceTest, NoiseEverywhereLeftAlignedSamples) {
  SimRegistry::Instance().UseDevices({Unpaced()}, std::make_shared<Scene>());
  SimHost host;
  ASSERT_TRUE(host.Open());
  CommandBlock sweep = FiniteSweep(1);
  PutBand0Record(sweep, 0, 1e9, 3, 0, 16, 1);
  ASSERT_TRUE(host.Send(sweep));
  Pair pair;
  ASSERT_TRUE(host.ReadPair(pair));
  const std::vector<int16_t> s = pair.Samples();
  double sum2 = 0.0;
  std::size_t zeros = 0;
  for (int16_t v : s) {
    ASSERT_EQ(v & 3, 0);
    sum2 += (v / 4.0) * (v / 4.0);
    zeros += v == 0;
  }
  const double rms = std::sqrt(sum2 / s.size());
  // −160 dBm/Hz over 40 MHz behind −14 dB of calibration: about 3.7 steps rms, plus the ADC's own.
  EXPECT_GT(rms, 2.5);
  EXPECT_LT(rms, 6.0);
  EXPECT_LT(zeros, s.size() / 4);
}

TEST_F(SimDeviceTest, IfMeasurementTonesFollowTheIfResponse) {
  for (const double shift : {0.0, 1e6}) {
    SimConfig config = Unpaced();
    config.ifShift = shift;
    SimRegistry::Instance().UseDevices({config});
    SimHost host;
    ASSERT_TRUE(host.Open());
    for (int half = 0; half < 2; ++half) {
      CommandBlock measure;
      measure.SetOpcode(kOpcodeIfMeasure);
      measure.SetArgument1(static_cast<uint16_t>(half));
      measure.SetArgument2(1);
      test::PutRecord(measure, 0, 0x01, 0x00, 0x89, 0x7C, 23000, 24400, 0, 1, 288);
      ASSERT_TRUE(host.Send(measure));
      std::vector<double> level;
      for (int p = 0; p < 18; ++p) {
        Pair pair;
        ASSERT_TRUE(host.ReadPair(pair));
        const std::vector<int16_t> s = pair.Samples();
        for (int j = p % 4; j < 16; j += 4) {
          const int point = 288 * half + 16 * p + j;
          const double offset = -11.25e6 + point * 39062.5;
          const double a =
              ToneAmplitude(s, static_cast<std::size_t>(j) * kPacketSamples, 16384, 20e6 + offset);
          const double expected = 0.25 * std::pow(10.0, IfResponseDb(offset - shift) / 20.0);
          ASSERT_NEAR(a, expected, 2e-4) << "point " << point << " shift " << shift;
        }
      }
      Pair extra;
      EXPECT_FALSE(host.ReadPair(extra, std::chrono::milliseconds(100)));
    }
  }
}

// External-trigger pulses mark the start of every pulse of a pulsed carrier with the same period.
TEST_F(SimDeviceTest, TriggerWordsMarkThePulses) {
  auto scene = std::make_shared<Scene>();
  SceneComponent pulse;
  pulse.kind = ComponentKind::Pulse;
  pulse.frequency = 1.001e9;
  pulse.level = -20.0;
  pulse.period = 100e-6;
  pulse.width = 10e-6;
  scene->components.push_back(pulse);
  scene->triggerPeriod = 100e-6;
  SimRegistry::Instance().UseDevices({Unpaced()}, scene);
  SimHost host;
  ASSERT_TRUE(host.Open());
  CommandBlock stream;
  stream.SetOpcode(kOpcodeAcquire);
  stream.SetArgument1(kAcquireStream);
  stream.SetArgument2(1);
  PutBand0Record(stream, 0, 1e9, 2, 10, 16, 4096, 0x00);
  ASSERT_TRUE(host.Send(stream));
  Pair pair;
  ASSERT_TRUE(host.ReadPair(pair));
  const std::vector<int16_t> s = pair.Samples();
  auto rms = [&](std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += (s[i] / 32768.0) * (s[i] / 32768.0);
    return std::sqrt(sum / static_cast<double>(to - from));
  };
  const double period = SnappedPeriodSamples(100e-6);
  int checked = 0;
  uint16_t lastCount = DataPacket::TriggerCount(pair.PacketInTimeOrder(0));
  for (int j = 1; j < 16; ++j) {
    const uint8_t* packet = pair.PacketInTimeOrder(j);
    const uint16_t count = DataPacket::TriggerCount(packet);
    // About 2.3 pulses per 18,688-sample packet.
    EXPECT_GE(static_cast<uint16_t>(count - lastCount), 2);
    EXPECT_LE(static_cast<uint16_t>(count - lastCount), 3);
    lastCount = count;
    const std::size_t at = static_cast<std::size_t>(j) * kPacketSamples + DataPacket::TriggerPosition(packet);
    if (at < 1000 || at + 1000 > s.size()) continue;
    // On for 800 samples from the trigger, off before it (the IF filter smears the edges a little).
    EXPECT_GT(rms(at + 50, at + 750), 30.0 * rms(at - 700, at - 100)) << "packet " << j;
    // Markers lie on whole periods of the global sample clock (a fresh device starts it at 0).
    const double phase = std::fmod(static_cast<double>(at), period);
    EXPECT_LE(std::min(phase, period - phase), 0.5 + 1e-6);
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

TEST_F(SimDeviceTest, StreamStopAndRawSweepLoopStop) {
  SimRegistry::Instance().UseDevices({Unpaced()});
  SimHost host;
  ASSERT_TRUE(host.Open());
  CommandBlock block;
  block.SetOpcode(kOpcodeAcquire);
  block.SetArgument1(kAcquireStream);
  block.SetArgument2(1);
  PutBand0Record(block, 0, 1e9, 1, 0, 16, 4096, 0x00);
  // A stop sent while idle starts nothing.
  block.Record(0)[0] = 0x01;
  ASSERT_TRUE(host.Send(block));
  Pair pair;
  EXPECT_FALSE(host.ReadPair(pair, std::chrono::milliseconds(100)));

  block.Record(0)[0] = 0x00;
  ASSERT_TRUE(host.Send(block));
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(host.ReadPair(pair));
  block.Record(0)[0] = 0x01;
  ASSERT_TRUE(host.Send(block));
  host.ReadPair(pair, std::chrono::milliseconds(200));  // one in the making may still come
  // Nothing more: the waiting reads end only by their cancellation.
  ASSERT_TRUE(host.InA().Submit(pair.a.data(), pair.a.size()));
  EXPECT_FALSE(host.InA().Wait(std::chrono::milliseconds(200)));
  host.Abort();
  ASSERT_TRUE(host.InA().Wait(test::kGenerous));
  EXPECT_EQ(host.InA().Finish().status, UsbStatus::Cancelled);

  // Endless raw sweeps run past their records' packet count; argument1 1 stops them.
  CommandBlock loop;
  loop.SetOpcode(kOpcodeAcquire);
  loop.SetArgument1(kAcquireRawSweepLoop);
  loop.SetArgument2(2);
  PutBand0Record(loop, 0, 100e6, 1, 0, 4, 2);
  PutBand0Record(loop, 1, 200e6, 1, 0, 4, 2);
  ASSERT_TRUE(host.Send(loop));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(host.ReadPair(pair));
  loop.SetArgument1(kAcquireFinite);
  ASSERT_TRUE(host.Send(loop));
  host.ReadPair(pair, std::chrono::milliseconds(200));
  EXPECT_FALSE(host.ReadPair(pair, std::chrono::milliseconds(200)));
}

TEST_F(SimDeviceTest, InjectedFaults) {
  SimRegistry::Instance().UseDevices({Unpaced()});
  auto device = SimRegistry::Instance().Device(0);
  SimHost host;
  ASSERT_TRUE(host.Open());
  CommandBlock stream;
  stream.SetOpcode(kOpcodeAcquire);
  stream.SetArgument1(kAcquireStream);
  stream.SetArgument2(1);
  PutBand0Record(stream, 0, 1e9, 1, 0, 16, 4096, 0x00);
  ASSERT_TRUE(host.Send(stream));
  Pair pair;
  ASSERT_TRUE(host.ReadPair(pair));
  auto sequenceA = [&] { return DataPacket::Sequence(pair.a.data()); };
  uint16_t last = sequenceA();

  SimFaults drop;
  drop.dropPairs = 1;
  device->InjectFaults(drop);
  ASSERT_TRUE(host.ReadPair(pair));
  EXPECT_EQ(static_cast<uint16_t>(sequenceA() - last), 32);  // one pair of 16 packets lost
  last = sequenceA();

  SimFaults duplicate;
  duplicate.duplicatePairs = 1;
  device->InjectFaults(duplicate);
  ASSERT_TRUE(host.ReadPair(pair));
  EXPECT_EQ(static_cast<uint16_t>(sequenceA() - last), 16);
  last = sequenceA();
  ASSERT_TRUE(host.ReadPair(pair));
  EXPECT_EQ(sequenceA(), last);  // the same pair again
  ASSERT_TRUE(host.ReadPair(pair));
  EXPECT_EQ(static_cast<uint16_t>(sequenceA() - last), 16);

  SimFaults shortTransfer;
  shortTransfer.shortTransferB = 100000;
  device->InjectFaults(shortTransfer);
  ASSERT_TRUE(host.ReadPair(pair));
  EXPECT_EQ(pair.bytesA, kTransferBytes);
  EXPECT_EQ(pair.bytesB, 100000u);
  ASSERT_TRUE(host.ReadPair(pair));
  EXPECT_EQ(pair.bytesB, kTransferBytes);

  SimFaults silent;
  silent.stopAnswering = true;
  device->InjectFaults(silent);
  host.ReadPair(pair, std::chrono::milliseconds(200));  // one in the making may still come
  EXPECT_FALSE(host.ReadPair(pair, std::chrono::milliseconds(200)));
  device->InjectFaults(SimFaults{});
  ASSERT_TRUE(host.ReadPair(pair));

  // Pending and new reads end with NoDevice; the device no longer enumerates.
  ASSERT_TRUE(host.InA().Submit(pair.a.data(), pair.a.size()));
  device->Disconnect();
  ASSERT_TRUE(host.InA().Wait(test::kGenerous));
  EXPECT_EQ(host.InA().Finish().status, UsbStatus::NoDevice);
  EXPECT_FALSE(host.InA().Submit(pair.a.data(), pair.a.size()));
  EXPECT_EQ(host.InA().SubmitError(), UsbStatus::NoDevice);
  EXPECT_FALSE(host.Send(stream));
  EXPECT_TRUE(MakeSimTransport()->Enumerate(UsbVendorId()).empty());
  device->Reconnect();
  EXPECT_EQ(MakeSimTransport()->Enumerate(UsbVendorId()).size(), 1u);
}

TEST_F(SimDeviceTest, StaleFlashReplyRepeatsThePreviousPage) {
  SimRegistry::Instance().UseDevices({Unpaced()});
  auto device = SimRegistry::Instance().Device(0);
  SimHost host;
  ASSERT_TRUE(host.Open());
  CommandBlock read;
  read.SetOpcode(kOpcodeReadFlash);
  read.SetArgument1(8);
  std::vector<uint8_t> page8, reply;
  ASSERT_TRUE(host.Send(read));
  ASSERT_TRUE(host.ReadReply(page8));
  SimFaults stale;
  stale.staleFlashReplies = 1;
  device->InjectFaults(stale);
  read.SetArgument1(0);
  ASSERT_TRUE(host.Send(read));
  ASSERT_TRUE(host.ReadReply(reply));
  EXPECT_EQ(reply, page8);
  ASSERT_TRUE(host.Send(read));
  ASSERT_TRUE(host.ReadReply(reply));
  EXPECT_TRUE(std::all_of(reply.begin(), reply.end(), [](uint8_t v) { return v == 0xFF; }));
}

TEST_F(SimDeviceTest, PacedStreamStillDelivers) {
  SimConfig config = Unpaced();
  config.pace = 1.0;
  SimRegistry::Instance().UseDevices({config});
  SimHost host;
  ASSERT_TRUE(host.Open());
  CommandBlock sweep = FiniteSweep(1);
  PutBand0Record(sweep, 0, 1e9, 1, 0, 16, 3);
  ASSERT_TRUE(host.Send(sweep));
  Pair pair;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(host.ReadPair(pair));
  ::setenv("QM_SIM_PACE", "0", 1);
  EXPECT_EQ(PaceFromEnvironment(), 0.0);
  ::setenv("QM_SIM_PACE", "2.5", 1);
  EXPECT_EQ(PaceFromEnvironment(), 2.5);
  ::setenv("QM_SIM_PACE", "fast", 1);
  EXPECT_EQ(PaceFromEnvironment(), 1.0);
  ::unsetenv("QM_SIM_PACE");
  EXPECT_EQ(PaceFromEnvironment(), 1.0);
}

}  // namespace
}  // namespace qm::sim
