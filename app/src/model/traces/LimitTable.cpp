/*
 * Keeps the table's three parallel arrays in step. Each row must pass ValidRow before it is
 * stored, and Append and Assign change all three columns together or leave them all as they were.
 */
#include "model/traces/LimitTable.h"

#include <cmath>
#include <utility>

namespace {
// The first row needs only finite values. Each later row must also lie strictly above the previous
// frequency, so 2e6 after 2e6 is refused.
bool ValidRow(double previous, bool first, double f, double lower, double upper) {
  return std::isfinite(f) && std::isfinite(lower) && std::isfinite(upper) && (first || f > previous);
}
}  // namespace

bool LimitTable::Append(double frequency, double lower, double upper) {
  if (!ValidRow(frequency_.empty() ? 0 : frequency_.back(), frequency_.empty(), frequency, lower, upper)) {
    return false;
  }
  frequency_.push_back(frequency);
  lower_.push_back(lower);
  upper_.push_back(upper);
  return true;
}

bool LimitTable::Assign(std::vector<double> frequency, std::vector<double> lower, std::vector<double> upper) {
  if (frequency.size() != lower.size() || frequency.size() != upper.size()) return false;
  for (size_t i = 0; i < frequency.size(); ++i) {
    // All rows are checked before any array is moved in, so one bad row leaves the old table
    // whole.
    if (!ValidRow(i ? frequency[i - 1] : 0, i == 0, frequency[i], lower[i], upper[i])) return false;
  }
  frequency_ = std::move(frequency);
  lower_ = std::move(lower);
  upper_ = std::move(upper);
  return true;
}

void LimitTable::Clear() {
  frequency_.clear();
  lower_.clear();
  upper_.clear();
}

void LimitTable::Reserve(size_t rows) {
  frequency_.reserve(rows);
  lower_.reserve(rows);
  upper_.reserve(rows);
}

void LimitTable::Swap(LimitTable& other) noexcept {
  frequency_.swap(other.frequency_);
  lower_.swap(other.lower_);
  upper_.swap(other.upper_);
}
