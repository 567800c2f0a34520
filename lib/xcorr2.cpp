#include "xcorr2.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>

namespace math {
namespace {

using Index = std::ptrdiff_t;

// Output columns computed together in the interior, one accumulator each; every accumulator
// still receives its own products one by one in the fixed (b, c) order, so vectorising across
// the strip leaves each element's sum unchanged.
constexpr int kStrip = 32;  // stripSums' width

struct Xcorr2Shape {
  const double* a;
  const double* b;
  int ar, ac, br, bc;
};

// One output element over the B rows [b0, b1), clipped to the columns of A.
inline double xcorrElement(const Xcorr2Shape& s, int D, int j, int b0, int b1) {
  const int c0 = std::max(s.bc - 1 - j, 0);
  const int c1 = std::min(s.bc, s.ac + s.bc - 1 - j);
  double sum = 0.0;
  for (int b = b0; b < b1; ++b) {
    const double* brow = s.b + static_cast<Index>(b) * s.bc;
    const double* arow =
        s.a + static_cast<Index>(b + D - s.br + 1) * s.ac + (static_cast<Index>(j) - s.bc + 1);
    for (int c = c0; c < c1; ++c) sum += brow[c] * arow[c];
  }
  return sum;
}

typedef double V4 __attribute__((vector_size(32)));

// The same vector with only double alignment, for loads and stores at any column. A macro
// rather than a function: passing V4 by value would change ABI between the clones.
typedef double V4u __attribute__((vector_size(32), aligned(8)));
#define CORVANE_LOAD4(v, p) const V4 v = *reinterpret_cast<const V4u*>(p)
#define CORVANE_STORE4(p, v) *reinterpret_cast<V4u*>(p) = (v)

// Compiled for AVX2 as well where the processor has it; no FMA, so the same roundings.
// Eight independent accumulator chains stay in registers.
__attribute__((target_clones("avx2", "default"))) void stripSums(const Xcorr2Shape& s, int D,
                                                                  int j, int b0, int b1,
                                                                  double* out) {
  V4 s0 = {0, 0, 0, 0}, s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0;
  for (int b = b0; b < b1; ++b) {
    const double* brow = s.b + static_cast<Index>(b) * s.bc;
    const double* arow =
        s.a + static_cast<Index>(b + D - s.br + 1) * s.ac + (static_cast<Index>(j) - s.bc + 1);
    for (int c = 0; c < s.bc; ++c) {
      const V4 bv = {brow[c], brow[c], brow[c], brow[c]};
      const double* ap = arow + c;
      CORVANE_LOAD4(a0, ap);
      s0 += bv * a0;
      CORVANE_LOAD4(a1, ap + 4);
      s1 += bv * a1;
      CORVANE_LOAD4(a2, ap + 8);
      s2 += bv * a2;
      CORVANE_LOAD4(a3, ap + 12);
      s3 += bv * a3;
      CORVANE_LOAD4(a4, ap + 16);
      s4 += bv * a4;
      CORVANE_LOAD4(a5, ap + 20);
      s5 += bv * a5;
      CORVANE_LOAD4(a6, ap + 24);
      s6 += bv * a6;
      CORVANE_LOAD4(a7, ap + 28);
      s7 += bv * a7;
    }
  }
  CORVANE_STORE4(out, s0);
  CORVANE_STORE4(out + 4, s1);
  CORVANE_STORE4(out + 8, s2);
  CORVANE_STORE4(out + 12, s3);
  CORVANE_STORE4(out + 16, s4);
  CORVANE_STORE4(out + 20, s5);
  CORVANE_STORE4(out + 24, s6);
  CORVANE_STORE4(out + 28, s7);
}

void xcorrRow(const Xcorr2Shape& s, int D, double* out, int N) {
  const int b0 = std::max(s.br - 1 - D, 0);
  const int b1 = std::min(s.br, s.ar + s.br - 1 - D);
  // Columns j in [bc - 1, ac - 1] take every column of B; only they go through the strips.
  const int inLo = s.bc - 1;
  const int inHi = s.ac - 1;  // inclusive; empty when ac < bc
  int j = 0;
  for (; j < std::min(inLo, N); ++j) out[j] = xcorrElement(s, D, j, b0, b1);
  for (; j + kStrip - 1 <= inHi; j += kStrip) stripSums(s, D, j, b0, b1, out + j);
  for (; j < N; ++j) out[j] = xcorrElement(s, D, j, b0, b1);
}

#undef CORVANE_LOAD4
#undef CORVANE_STORE4

}  // namespace

bool xcorr2(const MatrixD& A, const MatrixD& B, MatrixD& C) {
  if (&C == &A || &C == &B) {
    // Resizing C would destroy an input that is also the output.
    MatrixD out;
    xcorr2(A, B, out);
    C.swap(out);
    return true;
  }
  const int ar = static_cast<int>(A.rows()), ac = static_cast<int>(A.cols());
  const int br = static_cast<int>(B.rows()), bc = static_cast<int>(B.cols());
  const int M = std::max(ar + br - 1, 0);
  const int N = std::max(ac + bc - 1, 0);
  C.resize(M, N);
  if (ar == 0 || ac == 0 || br == 0 || bc == 0) {
    // No overlap anywhere: every sum is empty.
    C.setZero();
    return true;
  }
  const Xcorr2Shape s{A.data(), B.data(), ar, ac, br, bc};
  double* out = C.data();
#pragma omp parallel
  {
    const Index threads = omp_get_num_threads();
    const Index t = omp_get_thread_num();
    const Index q = M / threads + (M % threads != 0 ? 1 : 0);
    const Index first = t * q;
    const Index last = std::min<Index>(first + q, M);
    for (Index D = first; D < last; ++D)
      xcorrRow(s, static_cast<int>(D), out + D * static_cast<Index>(N), N);
  }
  return true;
}

}  // namespace math
