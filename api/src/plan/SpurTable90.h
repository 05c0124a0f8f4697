#pragma once

#include <array>

#include "plan/SpurTable40.h"

namespace qm {

// The second model's spur steps (same meaning as the first model's).
inline constexpr std::array<SpurRow, 4> kSpurTable90 = {{
    {1, 2.24e9, 2.24e9, 10e6, 3.51e9, 1.13e9},
    {1, 3.08e9, 3.08e9, 10e6, 4.35e9, 1.13e9},
    {3, 4.28e9, 4.28e9, 10e6, 6.71e9, 2.29e9},
    {3, 4.56e9, 4.56e9, 10e6, 6.99e9, 2.29e9},
}};

}  // namespace qm
