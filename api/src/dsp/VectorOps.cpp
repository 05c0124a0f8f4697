/*
 * Element-wise vector loops in float and double, for interleaved complex or separate real and
 * imaginary data. Operations without a target attribute share one template body per operation in
 * the anonymous namespace, reached by thin per-type overloads. The complex overloads view each
 * std::complex array as plain floats through Parts and hand the template the real pointer, the
 * imaginary pointer one element later, and a stride of 2; the split-array overloads pass stride 1.
 * Every element is computed on its own, so the only step that depends on aliasing is the in-place
 * case of Flip.
 */
#include "dsp/VectorOps.h"

#include <algorithm>
#include <cmath>

#include "dsp/CpuDispatch.h"

namespace qm {

namespace {

// std::complex<T> is laid out like T[2], so element i's real part sits at index 2i and its
// imaginary part at 2i + 1.
template <typename T>
const T* Parts(const std::complex<T>* p) {
  return reinterpret_cast<const T*>(p);
}
template <typename T>
T* Parts(std::complex<T>* p) {
  return reinterpret_cast<T*>(p);
}

template <typename T>
void SetT(T value, T* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = value;
}
template <typename T>
void FlipT(const T* src, T* dst, Count n) {
  // Only exact aliasing takes this path. The copy loop below would overwrite data before reading
  // it: with n = 4, writing dst[0] = src[3] destroys src[0], which dst[3] still needs.
  // std::reverse swaps the pairs instead.
  if (src == dst) {
    std::reverse(dst, dst + n);
    return;
  }
  for (Count i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
}
template <typename T>
void SqrT(const T* src, T* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = src[i] * src[i];
}
template <typename T>
void SqrtT(const T* src, T* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = std::sqrt(src[i]);
}
template <typename T>
void ExpT(const T* src, T* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = std::exp(src[i]);
}
// One loop serves both layouts. With stride 2 and im = re + 1, element 3 reads parts[6] and
// parts[7]; with stride 1 it reads re[3] and im[3].
template <typename T>
void MagnitudeT(const T* re, const T* im, Count stride, T* dst, Count n) {
  for (Count i = 0; i < n; ++i) {
    const T r = re[i * stride], m = im[i * stride];
    dst[i] = std::sqrt(r * r + m * m);
  }
}
template <typename T>
void PhaseT(const T* re, const T* im, Count stride, T* dst, Count n) {
  // std::atan2 returns -pi ... pi and gives the quadrant from the signs of both parts; here it
  // runs once per element.
  for (Count i = 0; i < n; ++i) dst[i] = std::atan2(im[i * stride], re[i * stride]);
}
template <typename T>
void PowerT(const T* re, const T* im, Count stride, T* dst, Count n) {
  for (Count i = 0; i < n; ++i) {
    const T r = re[i * stride], m = im[i * stride];
    dst[i] = r * r + m * m;
  }
}

}  // namespace

// The element-wise loops the engines run on every block are built in the widest vectors the
// processor has. Each element is one correctly rounded operation (or none), so every build gives the
// same bits.
QM_WIDEST_VECTORS void ConvertSamples(const std::int16_t* src, float* dst, Count n) {
  // 1/32768 is a power of two, so the product is exact: -32768 maps to -1.0 and 32767 to
  // 32767/32768, just below 1.
  for (Count i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]) * (1.0f / 32768.0f);
}
QM_WIDEST_VECTORS void ConvertSamples(const std::int16_t* src, double* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = static_cast<double>(src[i]) * (1.0 / 32768.0);
}
QM_WIDEST_VECTORS void Convert(const float* src, double* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = static_cast<double>(src[i]);
}
QM_WIDEST_VECTORS void Convert(const double* src, float* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = static_cast<float>(src[i]);
}

QM_WIDEST_VECTORS void Add(const float* a, const float* b, float* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}
QM_WIDEST_VECTORS void Add(const double* a, const double* b, double* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = a[i] + b[i];
}
QM_WIDEST_VECTORS void Mul(const float* a, const float* b, float* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = a[i] * b[i];
}
QM_WIDEST_VECTORS void Mul(const double* a, const double* b, double* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = a[i] * b[i];
}
// All four parts are read before either output is written, so dst may equal a or b. For example,
// (1 + 2j)(3 + 4j) gives 3 - 8 = -5 and 4 + 6 = 10, that is -5 + 10j.
void Mul(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* dst, Count n) {
  const float* pa = Parts(a);
  const float* pb = Parts(b);
  float* pd = Parts(dst);
  for (Count i = 0; i < n; ++i) {
    const float ar = pa[2 * i], ai = pa[2 * i + 1], br = pb[2 * i], bi = pb[2 * i + 1];
    pd[2 * i] = ar * br - ai * bi;
    pd[2 * i + 1] = ar * bi + ai * br;
  }
}
QM_WIDEST_VECTORS void MulC(const float* src, float c, float* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = src[i] * c;
}
QM_WIDEST_VECTORS void MulC(const double* src, double c, double* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = src[i] * c;
}
// The constant's parts are read once before the loop. For example, multiplying 1 + 1j by c = 0 +
// 1j gives -1 + 1j, a quarter turn.
void MulC(const std::complex<float>* src, std::complex<float> c, std::complex<float>* dst, Count n) {
  const float* ps = Parts(src);
  float* pd = Parts(dst);
  const float cr = c.real(), ci = c.imag();
  for (Count i = 0; i < n; ++i) {
    const float r = ps[2 * i], m = ps[2 * i + 1];
    pd[2 * i] = r * cr - m * ci;
    pd[2 * i + 1] = r * ci + m * cr;
  }
}
QM_WIDEST_VECTORS void AddC(const float* src, float c, float* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = src[i] + c;
}
QM_WIDEST_VECTORS void AddC(const double* src, double c, double* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = src[i] + c;
}

// b is taken only when it compares strictly less. Ties therefore yield a, and so does any
// comparison with NaN: a = NaN, b = 1 gives NaN, while a = 1, b = NaN gives 1.
QM_WIDEST_VECTORS void MinEvery(const float* a, const float* b, float* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = b[i] < a[i] ? b[i] : a[i];
}
QM_WIDEST_VECTORS void MinEvery(const double* a, const double* b, double* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = b[i] < a[i] ? b[i] : a[i];
}
// b is taken only when strictly greater, so ties and NaN comparisons yield a, as in MinEvery.
QM_WIDEST_VECTORS void MaxEvery(const float* a, const float* b, float* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = b[i] > a[i] ? b[i] : a[i];
}
QM_WIDEST_VECTORS void MaxEvery(const double* a, const double* b, double* dst, Count n) {
  for (Count i = 0; i < n; ++i) dst[i] = b[i] > a[i] ? b[i] : a[i];
}

void Set(float value, float* dst, Count n) {
  SetT(value, dst, n);
}
void Set(double value, double* dst, Count n) {
  SetT(value, dst, n);
}

void Flip(const float* src, float* dst, Count n) {
  FlipT(src, dst, n);
}
void Flip(const double* src, double* dst, Count n) {
  FlipT(src, dst, n);
}

void Sqr(const float* src, float* dst, Count n) {
  SqrT(src, dst, n);
}
void Sqr(const double* src, double* dst, Count n) {
  SqrT(src, dst, n);
}
void Sqrt(const float* src, float* dst, Count n) {
  SqrtT(src, dst, n);
}
void Sqrt(const double* src, double* dst, Count n) {
  SqrtT(src, dst, n);
}
void Exp(const float* src, float* dst, Count n) {
  ExpT(src, dst, n);
}
void Exp(const double* src, double* dst, Count n) {
  ExpT(src, dst, n);
}

void Magnitude(const std::complex<float>* src, float* dst, Count n) {
  MagnitudeT(Parts(src), Parts(src) + 1, 2, dst, n);
}
void Magnitude(const std::complex<double>* src, double* dst, Count n) {
  MagnitudeT(Parts(src), Parts(src) + 1, 2, dst, n);
}
void Magnitude(const float* re, const float* im, float* dst, Count n) {
  MagnitudeT(re, im, 1, dst, n);
}
void Phase(const std::complex<float>* src, float* dst, Count n) {
  PhaseT(Parts(src), Parts(src) + 1, 2, dst, n);
}
void Phase(const std::complex<double>* src, double* dst, Count n) {
  PhaseT(Parts(src), Parts(src) + 1, 2, dst, n);
}
void Phase(const float* re, const float* im, float* dst, Count n) {
  PhaseT(re, im, 1, dst, n);
}
void PowerSpectrum(const std::complex<float>* src, float* dst, Count n) {
  PowerT(Parts(src), Parts(src) + 1, 2, dst, n);
}
void PowerSpectrum(const std::complex<double>* src, double* dst, Count n) {
  PowerT(Parts(src), Parts(src) + 1, 2, dst, n);
}
void PowerSpectrum(const float* re, const float* im, float* dst, Count n) {
  PowerT(re, im, 1, dst, n);
}

void RealToComplex(const float* re, const float* im, std::complex<float>* dst, Count n) {
  float* pd = Parts(dst);
  // A null im writes an explicit 0 into each imaginary slot, so the result is a purely real
  // complex vector.
  if (im == nullptr) {
    for (Count i = 0; i < n; ++i) {
      pd[2 * i] = re[i];
      pd[2 * i + 1] = 0.0f;
    }
    return;
  }
  for (Count i = 0; i < n; ++i) {
    pd[2 * i] = re[i];
    pd[2 * i + 1] = im[i];
  }
}
// This is the inverse of RealToComplex: the even floats go to re and the odd floats to im.
void ComplexToReal(const std::complex<float>* src, float* re, float* im, Count n) {
  const float* ps = Parts(src);
  for (Count i = 0; i < n; ++i) {
    re[i] = ps[2 * i];
    im[i] = ps[2 * i + 1];
  }
}

}  // namespace qm
