#pragma once

namespace qm {

// The model cannot go on (trace memory could not be allocated). The program installs its fatal-error
// box here; without one the text goes to standard error. Either way the process ends.
using FatalHandler = void (*)(const char* text);
void SetModelFatalHandler(FatalHandler handler);
[[noreturn]] void RaiseModelFatal(const char* text);

}  // namespace qm
