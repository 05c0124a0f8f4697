#pragma once

#include <array>
#include <optional>
#include <string_view>

// Index into UnitNameTable. Values 4..12 are the amplitude units a trace or a reference level can use.
struct AmplitudeUnit {
  enum : int {
    Hz = 0,
    kHz = 1,
    MHz = 2,
    GHz = 3,
    dBuW = 4,
    dBm = 5,
    dBW = 6,
    dBuV = 7,
    dBmV = 8,
    dBV = 9,
    uV = 10,
    mV = 11,
    V = 12,
    dBc = 13,
    dB = 14,
  };
};

inline constexpr int kFirstAmplitudeUnit = AmplitudeUnit::dBuW;
inline constexpr int kLastAmplitudeUnit = AmplitudeUnit::V;

inline constexpr std::array<std::string_view, 15> UnitNameTable{
    "Hz", "kHz", "MHz", "GHz", "dBuW", "dBm", "dBW", "dBuV", "dBmV", "dBV", "uV", "mV", "V", "dBc", "dB"};

constexpr bool IsAmplitudeUnit(int unit) {
  return unit >= kFirstAmplitudeUnit && unit <= kLastAmplitudeUnit;
}
constexpr bool IsLogUnit(int unit) {
  return unit >= AmplitudeUnit::dBuW && unit <= AmplitudeUnit::dBV;
}
constexpr bool IsLinearUnit(int unit) {
  return unit >= AmplitudeUnit::uV && unit <= AmplitudeUnit::V;
}

// Unit indices come from preset and session files, so every lookup is checked: an unknown unit has an
// empty name.
std::string_view UnitName(int unit);

// One cell of the matrix: converts `value` and writes the result through `result`.
using UnitConversion = void (*)(double value, double* result);

// [from - 4][to - 4] over the amplitude units dBuW..V, in a 50-ohm system.
extern const std::array<std::array<UnitConversion, 9>, 9> UnitConversionMatrix;

// Checked conversion between amplitude units; nullopt when either unit is not 4..12.
std::optional<double> ConvertAmplitude(int from, int to, double value);

// What the program does everywhere a unit may be anything: convert between amplitude units, otherwise
// keep the number as it is.
double ConvertAmplitudeOrKeep(int from, int to, double value);

// Power helpers of the channel-power sums.
void DbToPowerRatio(double x, double* result);
void PowerRatioToDb(double x, double* result);
void Square(double x, double* result);
void SquareRoot(double x, double* result);
