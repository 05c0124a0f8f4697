#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <numbers>
#include <thread>
#include <vector>

#include "dsp/AlignedBuffer.h"
#include "dsp/ComplexFft.h"
#include "dsp/RealFft.h"

namespace qm {
namespace {

template <typename T>
class FftTest : public ::testing::Test {};
using Precisions = ::testing::Types<float, double>;
TYPED_TEST_SUITE(FftTest, Precisions);

template <typename T>
T Tolerance() {
  return std::is_same_v<T, float> ? T(2e-6) : T(1e-13);
}

TYPED_TEST(FftTest, FullScaleCosineGivesHalfAtItsBin) {
  using T = TypeParam;
  for (std::int64_t n : {256, 4096, 65536}) {
    RealFft<T> fft(n);
    AlignedBuffer<T> in(n);
    AlignedBuffer<std::complex<T>> out(fft.BinCount());
    for (std::int64_t k : {std::int64_t{1}, n / 8 + 3, n / 2 - 1}) {
      for (std::int64_t i = 0; i < n; ++i)
        in[i] = static_cast<T>(std::cos(2 * std::numbers::pi * double(k * i % n) / n));
      fft.Forward(in.data(), out.data());
      for (std::int64_t b = 0; b < fft.BinCount(); ++b) {
        ASSERT_NEAR(std::abs(out[b]), b == k ? T(0.5) : T(0), 4 * Tolerance<T>())
            << n << " " << k << " " << b;
      }
    }
    // DC and Nyquist are real bins of their full amplitude.
    for (std::int64_t i = 0; i < n; ++i) in[i] = T(0.25) + (i % 2 == 0 ? T(1) : T(-1));
    fft.Forward(in.data(), out.data());
    EXPECT_NEAR(out[0].real(), 0.25, Tolerance<T>());
    EXPECT_NEAR(out[n / 2].real(), 1.0, Tolerance<T>());
    EXPECT_NEAR(out[n / 2].imag(), 0.0, Tolerance<T>());
  }
}

TYPED_TEST(FftTest, RealMatchesDirectDftWhateverTheArrays) {
  using T = TypeParam;
  const std::int64_t n = 48;  // not a power of two: RoundFftLength gives 3 x 2^m lengths
  std::vector<T> signal(n);
  for (std::int64_t i = 0; i < n; ++i) signal[i] = static_cast<T>(std::sin(0.37 * i * i) + 0.1 * i);
  std::vector<std::complex<double>> expected(n / 2 + 1);
  for (std::int64_t k = 0; k <= n / 2; ++k) {
    for (std::int64_t i = 0; i < n; ++i)
      expected[k] += double(signal[i]) * std::polar(1.0, -2 * std::numbers::pi * k * i / n);
    expected[k] /= double(n);
  }
  RealFft<T> fft(n);
  const auto check = [&](const std::complex<T>* out, const char* what) {
    for (std::int64_t k = 0; k <= n / 2; ++k) {
      EXPECT_NEAR(out[k].real(), expected[k].real(), 10 * Tolerance<T>()) << what << k;
      EXPECT_NEAR(out[k].imag(), expected[k].imag(), 10 * Tolerance<T>()) << what << k;
    }
  };
  // Aligned separate arrays (FFTW runs on them directly), misaligned arrays, overlapping arrays and
  // the object's own buffers must all give the same numbers, and leave the input intact.
  AlignedBuffer<T> in(n);
  AlignedBuffer<std::complex<T>> out(n / 2 + 1);
  std::copy(signal.begin(), signal.end(), in.begin());
  fft.Forward(in.data(), out.data());
  check(out.data(), "aligned ");
  EXPECT_TRUE(std::equal(signal.begin(), signal.end(), in.begin()));

  std::vector<T> odd(n + 1);
  std::copy(signal.begin(), signal.end(), odd.begin() + 1);
  std::vector<std::complex<T>> oddOut(n / 2 + 2);
  fft.Forward(odd.data() + 1, oddOut.data() + 1);
  check(oddOut.data() + 1, "misaligned ");

  AlignedBuffer<std::complex<T>> shared(n / 2 + 1);  // input in the output's storage
  std::copy(signal.begin(), signal.end(), reinterpret_cast<T*>(shared.data()));
  fft.Forward(reinterpret_cast<T*>(shared.data()), shared.data());
  check(shared.data(), "overlapping ");

  std::copy(signal.begin(), signal.end(), fft.Input());
  fft.Execute();
  check(fft.Output(), "own buffers ");
  // Unscaled: n times the bins, from the same (preserved) input.
  fft.ExecuteUnscaled();
  std::vector<std::complex<T>> rescaled(fft.Output(), fft.Output() + n / 2 + 1);
  for (auto& bin : rescaled) bin /= static_cast<T>(n);
  check(rescaled.data(), "unscaled ");

  // The packed Perm order engines reason in maps onto the bins as documented.
  EXPECT_EQ(fft.Output()[0].imag(), T(0));
  EXPECT_EQ(fft.Output()[n / 2].imag(), T(0));
}

TYPED_TEST(FftTest, ComplexNaturalOrderAndScaling) {
  using T = TypeParam;
  const std::int64_t n = 1024;
  ComplexFft<T> fft(n);
  AlignedBuffer<std::complex<T>> in(n), out(n);
  // A full-scale complex exponential at -5 bins lands in bin n - 5 with magnitude 1; a cosine at
  // +7 bins splits into 0.5 at 7 and 0.5 at n - 7.
  for (std::int64_t i = 0; i < n; ++i) {
    in[i] = std::polar(T(1), static_cast<T>(-2 * std::numbers::pi * double(5 * i % n) / n)) +
            static_cast<T>(std::cos(2 * std::numbers::pi * double(7 * i % n) / n));
  }
  fft.Forward(in.data(), out.data());
  for (std::int64_t b = 0; b < n; ++b) {
    const T expected = b == n - 5 ? T(1) : (b == 7 || b == n - 7) ? T(0.5) : T(0);
    ASSERT_NEAR(std::abs(out[b]), expected, 10 * Tolerance<T>()) << b;
  }
  // In place.
  fft.Forward(in.data(), in.data());
  for (std::int64_t b = 0; b < n; ++b) ASSERT_EQ(in[b], out[b]) << b;
}

TEST(Fft, PlansMadeConcurrentlyOnManyThreads) {
  // Engines build their processors on their own worker threads; the planner lock must keep FFTW's
  // planner consistent (run under ThreadSanitizer/ASan to see a missing lock).
  std::vector<std::thread> threads;
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < 20; ++round) {
        const std::int64_t n = std::int64_t{64} << ((t + round) % 6);
        RealFft<float> fr(n);
        ComplexFft<double> fc(n);
        for (std::int64_t i = 0; i < n; ++i) fr.Input()[i] = 1.0f;
        fr.Execute();
        if (std::abs(fr.Output()[0].real() - 1.0f) > 1e-6f) ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(Fft, RefusesImpossibleLengths) {
  EXPECT_THROW(RealFft<float>(0), std::invalid_argument);
  EXPECT_THROW(RealFft<double>(7), std::invalid_argument);
  EXPECT_THROW(ComplexFft<float>(0), std::invalid_argument);
}

TEST(AlignedBuffer, AlignedZeroedAndMovable) {
  AlignedBuffer<float> a(1001);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.data()) % 64, 0u);
  for (float v : a) ASSERT_EQ(v, 0.0f);
  a[1000] = 3.0f;
  AlignedBuffer<float> b = std::move(a);
  EXPECT_EQ(b.size(), 1001u);
  EXPECT_EQ(b[1000], 3.0f);
  EXPECT_TRUE(a.empty());
  EXPECT_THROW(AlignedBuffer<double>(SIZE_MAX / 4), std::bad_alloc);
}

// Whether any page of [p, p + bytes) is still mapped in this process (mincore refuses unmapped ones).
bool AnyPageMapped(const void* p, std::size_t bytes) {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> residency(1);
  for (std::size_t at = 0; at < bytes; at += page) {
    void* addr = const_cast<char*>(static_cast<const char*>(p) + at);
    if (::mincore(addr, page, residency.data()) == 0) return true;
    if (errno != ENOMEM) ADD_FAILURE() << "mincore: " << errno;
  }
  return false;
}

// A large buffer's memory goes back to the system when it is freed, even after a larger block has
// been freed before (from the heap, that raises the allocator's mapping threshold above the next
// block, which then stays in the allocator's heap after it is freed).
TEST(AlignedBuffer, LargeBuffersAreHugeAlignedAndReturnTheirPagesWhenFreed) {
  constexpr std::size_t kCount = (std::size_t{10} << 20) / sizeof(float) + 3;
  { AlignedBuffer<float> larger(2 * kCount); }
  const void* data = nullptr;
  std::size_t bytes = 0;
  {
    AlignedBuffer<float> buffer(kCount);
    data = buffer.data();
    bytes = buffer.AllocatedBytes();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % AlignedBuffer<float>::kHugePage, 0u);
    EXPECT_EQ(bytes, std::size_t{12} << 20);  // rounded up to whole huge pages
    EXPECT_EQ(AlignedBuffer<float>::BytesFor(kCount), bytes);
    ASSERT_TRUE(AnyPageMapped(data, bytes));
    for (float v : buffer) ASSERT_EQ(v, 0.0f);
    buffer[kCount - 1] = 1.0f;
    AlignedBuffer<float> moved = std::move(buffer);  // the moved-from buffer must not free it
    EXPECT_EQ(moved.data(), data);
    EXPECT_EQ(moved[kCount - 1], 1.0f);
  }
  EXPECT_FALSE(AnyPageMapped(data, bytes));

  // A small buffer stays a heap block, 64-byte aligned and zeroed.
  AlignedBuffer<double> small(1000);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(small.data()) % 64, 0u);
  EXPECT_EQ(small.AllocatedBytes(), 8000u);
}

}  // namespace
}  // namespace qm
