/*
 * Converts levels between the nine amplitude units through a 9×9 table of function pointers, one
 * small function per cell, and names units by index. Log-to-log cells add a constant.
 * Log-to-linear cells add a constant, then raise 10 to a twentieth of the sum. Linear-to-log cells
 * take twenty times log10, then add a constant. Linear-to-linear cells scale by powers of 1000.
 * ConvertAmplitude checks both indices before using them, offset by the first amplitude unit, to
 * pick a cell; ConvertAmplitudeOrKeep falls back to the input, and four power helpers share the
 * cells' pointer-out signature.
 */
#include "model/units/AmplitudeUnit.h"

#include <cmath>

namespace {

// Each cell keeps its literal constants: dBm <-> dBuV uses 106.98 where every other cell of the same
// relation uses 106.9897, and saved reference levels depend on that.
double Lin(double levelInVoltUnit) {
  // Turns a level in a dB-per-volt unit into a linear amount as 10^(x/20), so 20 gives 10 and 40
  // gives 100; the calling cell adds its constant before this.
  return std::pow(10.0, levelInVoltUnit * 0.05);
}
double Log(double x) {
  // Inverse of Lin, 20·log10(x), so 10 gives 20 and 100 gives 40; zero gives -inf and a negative
  // amount gives NaN, and either goes straight into the cell's result.
  return 20.0 * std::log10(x);
}

// Expands to a function with the UnitConversion signature that evaluates expr with x as the input
// and writes it through r; each line below defines one such cell.
#define QM_CELL(name, expr)        \
  void name(double x, double* r) { \
    *r = (expr);                   \
  }

QM_CELL(Same, x)
QM_CELL(Minus30, x - 30)
QM_CELL(Minus60, x - 60)
QM_CELL(Plus30, x + 30)
QM_CELL(Plus60, x + 60)
QM_CELL(Minus120, x - 120)
QM_CELL(Plus120, x + 120)
QM_CELL(Plus76_9897, x + 76.9897)
QM_CELL(Minus76_9897, x - 76.9897)
QM_CELL(Plus16_9897, x + 16.9897)
QM_CELL(Minus16_9897, x - 16.9897)
QM_CELL(Minus43_0103, x - 43.0103)
QM_CELL(Plus43_0103, x + 43.0103)
QM_CELL(Plus106_98, x + 106.98)
QM_CELL(Minus106_98, x - 106.98)
QM_CELL(Plus46_9897, x + 46.9897)
QM_CELL(Minus46_9897, x - 46.9897)
QM_CELL(Minus13_0103, x - 13.0103)
QM_CELL(Plus13_0103, x + 13.0103)
QM_CELL(Plus136_9897, x + 136.9897)
QM_CELL(Minus136_9897, x - 136.9897)

QM_CELL(LinPlus76_9897, Lin(x + 76.9897))
QM_CELL(LinPlus16_9897, Lin(x + 16.9897))
QM_CELL(LinMinus43_0103, Lin(x - 43.0103))
QM_CELL(LinPlus106_9897, Lin(x + 106.9897))
QM_CELL(LinPlus46_9897, Lin(x + 46.9897))
QM_CELL(LinMinus13_0103, Lin(x - 13.0103))
QM_CELL(LinPlus136_9897, Lin(x + 136.9897))
QM_CELL(LinSame, Lin(x))
QM_CELL(LinMinus60, Lin(x - 60))
QM_CELL(LinMinus120, Lin(x - 120))
QM_CELL(LinPlus60, Lin(x + 60))
QM_CELL(LinPlus120, Lin(x + 120))

QM_CELL(LogMinus76_9897, Log(x) - 76.9897)
QM_CELL(LogMinus106_9897, Log(x) - 106.9897)
QM_CELL(LogMinus136_9897, Log(x) - 136.9897)
QM_CELL(LogSame, Log(x))
QM_CELL(LogMinus60, Log(x) - 60)
QM_CELL(LogMinus120, Log(x) - 120)
QM_CELL(LogMinus16_9897, Log(x) - 16.9897)
QM_CELL(LogMinus46_9897, Log(x) - 46.9897)
QM_CELL(LogPlus60, Log(x) + 60)
QM_CELL(LogPlus43_0103, Log(x) + 43.0103)
QM_CELL(LogPlus13_0103, Log(x) + 13.0103)
QM_CELL(LogPlus120, Log(x) + 120)

QM_CELL(Times0_001, x * 0.001)
QM_CELL(Times1e_06, x * 1e-06)
QM_CELL(Times1000, x * 1000)
QM_CELL(Times1e06, x * 1e+06)

#undef QM_CELL

}  // namespace

// clang-format off
const std::array<std::array<UnitConversion, 9>, 9> UnitConversionMatrix{{
  // to: dBuW         dBm             dBW              dBuV            dBmV            dBV              uV               mV              V
  {{Same,            Minus30,         Minus60,         Plus76_9897,    Plus16_9897,    Minus43_0103,    LinPlus76_9897,  LinPlus16_9897, LinMinus43_0103}},  // dBuW
  {{Plus30,          Same,            Minus30,         Plus106_98,     Plus46_9897,    Minus13_0103,    LinPlus106_9897, LinPlus46_9897, LinMinus13_0103}},  // dBm
  {{Plus60,          Plus30,          Same,            Plus136_9897,   Plus76_9897,    Plus16_9897,     LinPlus136_9897, LinPlus76_9897, LinPlus16_9897}},   // dBW
  {{Minus76_9897,    Minus106_98,     Minus136_9897,   Same,           Minus60,        Minus120,        LinSame,         LinMinus60,     LinMinus120}},      // dBuV
  {{Minus16_9897,    Minus46_9897,    Minus76_9897,    Plus60,         Same,           Minus60,         LinPlus60,       LinSame,        LinMinus60}},       // dBmV
  {{Plus43_0103,     Plus13_0103,     Minus16_9897,    Plus120,        Plus60,         Same,            LinPlus120,      LinPlus60,      LinSame}},          // dBV
  {{LogMinus76_9897, LogMinus106_9897, LogMinus136_9897, LogSame,      LogMinus60,     LogMinus120,     Same,            Times0_001,     Times1e_06}},       // uV
  {{LogMinus16_9897, LogMinus46_9897, LogMinus76_9897, LogPlus60,      LogSame,        LogMinus60,      Times1000,       Same,           Times0_001}},       // mV
  {{LogPlus43_0103,  LogPlus13_0103,  LogMinus16_9897, LogPlus120,     LogPlus60,      LogSame,         Times1e06,       Times1000,      Same}},             // V
}};
// clang-format on

std::string_view UnitName(int unit) {
  // Out-of-range indices, negatives included, give an empty view instead of reading past the
  // table.
  if (unit < 0 || unit >= static_cast<int>(UnitNameTable.size())) return {};
  return UnitNameTable[static_cast<size_t>(unit)];
}

std::optional<double> ConvertAmplitude(int from, int to, double value) {
  if (!IsAmplitudeUnit(from) || !IsAmplitudeUnit(to)) return std::nullopt;
  double result = 0;
  // Row and column are the unit indices minus 4: from dBm (5) to uV (10) picks row 1, column 6,
  // LinPlus106_9897, so 0 dBm becomes Lin(106.9897) in uV.
  UnitConversionMatrix[static_cast<size_t>(from - kFirstAmplitudeUnit)]
                      [static_cast<size_t>(to - kFirstAmplitudeUnit)](value, &result);
  return result;
}

double ConvertAmplitudeOrKeep(int from, int to, double value) {
  // Any pair with a unit outside 4..12, such as Hz to dBm, returns value unchanged.
  return ConvertAmplitude(from, to, value).value_or(value);
}

// 10^(x/10): 10 gives 10, 20 gives 100; PowerRatioToDb undoes it.
void DbToPowerRatio(double x, double* result) {
  *result = std::pow(10.0, x * 0.1);
}
// 10·log10(x): a ratio of 100 gives 20, and zero gives -inf.
void PowerRatioToDb(double x, double* result) {
  *result = 10.0 * std::log10(x);
}
void Square(double x, double* result) {
  *result = x * x;
}
void SquareRoot(double x, double* result) {
  *result = std::sqrt(x);
}
