#pragma once

#include <cstddef>
#include <vector>

// Imported limit lines (lower and upper, dBm) or path loss (in `upper`, dB) at rising frequencies.
// Interpolation divides by the distance of neighbouring rows, so a table only ever holds strictly
// rising, finite frequencies: rows that would break that are refused.
class LimitTable {
 public:
  // Appends a row; false (table unchanged) when the frequency is not above the last one or any value is
  // not finite.
  bool Append(double frequency, double lower, double upper);
  // Replaces the whole table; false (table unchanged) when the arrays differ in size or the rows are
  // not valid as for Append.
  bool Assign(std::vector<double> frequency, std::vector<double> lower, std::vector<double> upper);
  void Clear();
  // Room for `rows` rows, so that a table of known length is built without moving its rows.
  void Reserve(size_t rows);
  void Swap(LimitTable& other) noexcept;

  size_t Size() const { return frequency_.size(); }
  bool Empty() const { return frequency_.empty(); }
  const std::vector<double>& Frequency() const { return frequency_; }
  const std::vector<double>& Lower() const { return lower_; }
  const std::vector<double>& Upper() const { return upper_; }

 private:
  std::vector<double> frequency_;
  std::vector<double> lower_;
  std::vector<double> upper_;
};
