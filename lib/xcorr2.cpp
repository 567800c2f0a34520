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
constexpr int kStrip = 8;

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

// Compiled for AVX2 as well where the processor has it; no FMA, so the same roundings.
__attribute__((target_clones("avx2", "default"))) void stripSums(const Xcorr2Shape& s, int D,
                                                                  int j, int b0, int b1,
                                                                  double* out) {
  double acc[kStrip] = {};
  for (int b = b0; b < b1; ++b) {
    const double* brow = s.b + static_cast<Index>(b) * s.bc;
    const double* arow =
        s.a + static_cast<Index>(b + D - s.br + 1) * s.ac + (static_cast<Index>(j) - s.bc + 1);
    for (int c = 0; c < s.bc; ++c) {
      const double bv = brow[c];
      const double* ap = arow + c;
#pragma omp simd
      for (int w = 0; w < kStrip; ++w) acc[w] += bv * ap[w];
    }
  }
  for (int w = 0; w < kStrip; ++w) out[w] = acc[w];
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

}  // namespace

bool xcorr2(const MatrixD& A, const MatrixD& B, MatrixD& C) {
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
