#pragma once

#include <array>

#include "plan/BandPlan40.h"

namespace qm {

// The second model's band table to 12.41 GHz. Rows 6 to 8 mix with the first oscillator below the
// signal (a negative first-oscillator offset) and a higher second oscillator.
inline constexpr std::array<BandRow, 9> kBandPlan90 = {{
    {0, 100e3, 1.99e9, 2.42e9, 2.28e9},
    {1, 1.99e9, 3.15e9, 1.26e9, 1.12e9},
    {2, 3.15e9, 4.15e9, 2.42e9, 2.28e9},
    {3, 4.15e9, 6.01e9, 2.42e9, 2.28e9},
    {4, 6.01e9, 8.17e9, 2.42e9, 2.28e9},
    {5, 8.17e9, 9.37e9, 2.42e9, 2.28e9},
    {6, 9.37e9, 9.81e9, -2.42e9, 2.56e9},
    {7, 9.81e9, 10.83e9, -2.42e9, 2.56e9},
    {8, 10.83e9, 12.41e9, -2.42e9, 2.56e9},
}};

}  // namespace qm
