#pragma once
// Element-wise vector operations of the engines, in single and double precision.
//
// Counts are 64-bit. Unless a function says otherwise the destination may equal a source (in place)
// but must not partially overlap one. Complex data is interleaved (re, im), as std::complex stores
// it. The loops are written so that the compiler vectorises them without -ffast-math; results are
// identical to the scalar formulas.

#include <complex>
#include <cstdint>

namespace qm {

using Count = std::int64_t;

// Device samples to full scale 1.0: y = x * 2^-15.
void ConvertSamples(const std::int16_t* src, float* dst, Count n);
void ConvertSamples(const std::int16_t* src, double* dst, Count n);
void Convert(const float* src, double* dst, Count n);
void Convert(const double* src, float* dst, Count n);  // rounded to nearest

// dst = a + b, a * b, src * c, src + c; the complex forms treat each interleaved pair as one value.
void Add(const float* a, const float* b, float* dst, Count n);
void Add(const double* a, const double* b, double* dst, Count n);
void Mul(const float* a, const float* b, float* dst, Count n);
void Mul(const double* a, const double* b, double* dst, Count n);
void Mul(const std::complex<float>* a, const std::complex<float>* b, std::complex<float>* dst, Count n);
void MulC(const float* src, float c, float* dst, Count n);
void MulC(const double* src, double c, double* dst, Count n);
void MulC(const std::complex<float>* src, std::complex<float> c, std::complex<float>* dst, Count n);
void AddC(const float* src, float c, float* dst, Count n);
void AddC(const double* src, double c, double* dst, Count n);

// Element-wise minimum and maximum of two sources.
void MinEvery(const float* a, const float* b, float* dst, Count n);
void MinEvery(const double* a, const double* b, double* dst, Count n);
void MaxEvery(const float* a, const float* b, float* dst, Count n);
void MaxEvery(const double* a, const double* b, double* dst, Count n);

// Copy needs separate arrays; Move allows any overlap. Set fills with a value; Zero with 0.
template <typename T>
void Copy(const T* src, T* dst, Count n);
template <typename T>
void Move(const T* src, T* dst, Count n);
void Set(float value, float* dst, Count n);
void Set(double value, double* dst, Count n);
template <typename T>
void Zero(T* dst, Count n);

// dst[i] = src[n - 1 - i]; in place allowed.
void Flip(const float* src, float* dst, Count n);
void Flip(const double* src, double* dst, Count n);

void Sqr(const float* src, float* dst, Count n);
void Sqr(const double* src, double* dst, Count n);
void Sqrt(const float* src, float* dst, Count n);  // negative inputs give NaN
void Sqrt(const double* src, double* dst, Count n);
void Exp(const float* src, float* dst, Count n);
void Exp(const double* src, double* dst, Count n);
// The natural logarithm is in VectorLog.h.

// |z|, atan2(im, re) and re^2 + im^2, from interleaved values or from separate real and imaginary
// vectors.
void Magnitude(const std::complex<float>* src, float* dst, Count n);
void Magnitude(const std::complex<double>* src, double* dst, Count n);
void Magnitude(const float* re, const float* im, float* dst, Count n);
void Phase(const std::complex<float>* src, float* dst, Count n);
void Phase(const std::complex<double>* src, double* dst, Count n);
void Phase(const float* re, const float* im, float* dst, Count n);
void PowerSpectrum(const std::complex<float>* src, float* dst, Count n);
void PowerSpectrum(const std::complex<double>* src, double* dst, Count n);
void PowerSpectrum(const float* re, const float* im, float* dst, Count n);

// Joins real and imaginary parts into interleaved values (a null im gives zero imaginary parts),
// and splits them again. dst must not overlap the sources.
void RealToComplex(const float* re, const float* im, std::complex<float>* dst, Count n);
void ComplexToReal(const std::complex<float>* src, float* re, float* im, Count n);

}  // namespace qm

#include "dsp/VectorOpsInline.h"
