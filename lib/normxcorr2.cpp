#include "normxcorr2.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace math {
namespace {

using Index = std::ptrdiff_t;

constexpr int kStrip = 12;  // stripSums' width

// The three correlations normxcorr2 is built from, of the image with the zero-mean template
// (num), with the constant 1/K (mu) and of the squared image with ones (s2), computed in one
// pass over the image. Each of the three sums takes its products in exactly the order of
// xcorr2 (b outer, c inner, from 0.0), so the values are bit-identical to three xcorr2 calls:
// a*a is the squared image's element and 1.0 * a*a == a*a.
struct Shape {
  const double* a;
  const double* t0;
  double u;
  int ar, ac, tr, tc;
};

struct Sums {
  double num, mu, s2;
};

inline Sums elementSums(const Shape& s, int D, int j, int b0, int b1) {
  const int c0 = std::max(s.tc - 1 - j, 0);
  const int c1 = std::min(s.tc, s.ac + s.tc - 1 - j);
  Sums r{0.0, 0.0, 0.0};
  for (int b = b0; b < b1; ++b) {
    const double* trow = s.t0 + static_cast<Index>(b) * s.tc;
    const double* arow =
        s.a + static_cast<Index>(b + D - s.tr + 1) * s.ac + (static_cast<Index>(j) - s.tc + 1);
    for (int c = c0; c < c1; ++c) {
      const double a = arow[c];
      r.num += trow[c] * a;
      r.mu += s.u * a;
      r.s2 += a * a;
    }
  }
  return r;
}

// Four doubles per register-sized vector; 3 of them per sum keep nine independent accumulator
// chains in registers.
typedef double V4 __attribute__((vector_size(32)));

// The same vector with only double alignment, for loads and stores at any column. A macro
// rather than a function: passing V4 by value would change ABI between the clones.
typedef double V4u __attribute__((vector_size(32), aligned(8)));
#define CORVANE_LOAD4(v, p) const V4 v = *reinterpret_cast<const V4u*>(p)
#define CORVANE_STORE4(p, v) *reinterpret_cast<V4u*>(p) = (v)

// Compiled for AVX2 as well where the processor has it; no FMA, so the same roundings.
__attribute__((target_clones("avx2", "default"))) void stripSums(const Shape& s, int D, int j,
                                                                  int b0, int b1, double* num,
                                                                  double* mu, double* s2) {
  V4 n0 = {0, 0, 0, 0}, n1 = n0, n2 = n0, m0 = n0, m1 = n0, m2 = n0, q0 = n0, q1 = n0, q2 = n0;
  const V4 u = {s.u, s.u, s.u, s.u};
  for (int b = b0; b < b1; ++b) {
    const double* trow = s.t0 + static_cast<Index>(b) * s.tc;
    const double* arow =
        s.a + static_cast<Index>(b + D - s.tr + 1) * s.ac + (static_cast<Index>(j) - s.tc + 1);
    for (int c = 0; c < s.tc; ++c) {
      const V4 t = {trow[c], trow[c], trow[c], trow[c]};
      CORVANE_LOAD4(a0, arow + c);
      CORVANE_LOAD4(a1, arow + c + 4);
      CORVANE_LOAD4(a2, arow + c + 8);
      n0 += t * a0;
      n1 += t * a1;
      n2 += t * a2;
      m0 += u * a0;
      m1 += u * a1;
      m2 += u * a2;
      q0 += a0 * a0;
      q1 += a1 * a1;
      q2 += a2 * a2;
    }
  }
  CORVANE_STORE4(num, n0);
  CORVANE_STORE4(num + 4, n1);
  CORVANE_STORE4(num + 8, n2);
  CORVANE_STORE4(mu, m0);
  CORVANE_STORE4(mu + 4, m1);
  CORVANE_STORE4(mu + 8, m2);
  CORVANE_STORE4(s2, q0);
  CORVANE_STORE4(s2 + 4, q1);
  CORVANE_STORE4(s2 + 8, q2);
}

inline double score(double num, double mu, double s2, double K, double sT) {
  const double den = s2 - (K * mu) * mu;
  const double p = sT * den;
  // A flat template or window (p == 0), or rounding that drives the variance below zero, has
  // no defined correlation. Scoring it 0 keeps an infinite or NaN value from outranking every
  // real match when peaks are picked.
  const double q = p > 0.0 ? num / std::sqrt(p) : 0.0;
  return std::isnan(q) ? 0.0 : q;
}

void scoreRow(const Shape& s, int D, int N, double K, double sT, double* out) {
  const int b0 = std::max(s.tr - 1 - D, 0);
  const int b1 = std::min(s.tr, s.ar + s.tr - 1 - D);
  const int inHi = s.ac - 1;  // columns [tc - 1, ac - 1] see every template column
  int j = 0;
  for (; j < std::min(s.tc - 1, N); ++j) {
    const Sums e = elementSums(s, D, j, b0, b1);
    out[j] = score(e.num, e.mu, e.s2, K, sT);
  }
  double num[kStrip], mu[kStrip], s2[kStrip];
  for (; j + kStrip - 1 <= inHi; j += kStrip) {
    stripSums(s, D, j, b0, b1, num, mu, s2);
    for (int w = 0; w < kStrip; ++w) out[j + w] = score(num[w], mu[w], s2[w], K, sT);
  }
  for (; j < N; ++j) {
    const Sums e = elementSums(s, D, j, b0, b1);
    out[j] = score(e.num, e.mu, e.s2, K, sT);
  }
}

#undef CORVANE_LOAD4
#undef CORVANE_STORE4

}  // namespace

bool normxcorr2(const MatrixD& T, MatrixD A, MatrixD& C) {
  const int tr = static_cast<int>(T.rows()), tc = static_cast<int>(T.cols());
  const int ar = static_cast<int>(A.rows()), ac = static_cast<int>(A.cols());
  const int M = std::max(ar + tr - 1, 0);
  const int N = std::max(ac + tc - 1, 0);
  if (ar == 0 || ac == 0 || tr == 0 || tc == 0) {
    C.setZero(M, N);  // no overlap: 0 / 0 everywhere
    return true;
  }
  const double K = static_cast<double>(tr) * static_cast<double>(tc);

  double tsum = 0.0;
  for (int r = 0; r < tr; ++r)
    for (int c = 0; c < tc; ++c) tsum += T(r, c);
  const double mean = tsum / K;
  MatrixD T0(tr, tc);
  for (int r = 0; r < tr; ++r)
    for (int c = 0; c < tc; ++c) T0(r, c) = T(r, c) - mean;

  double sT = 0.0;
  for (int r = 0; r < tr; ++r)
    for (int c = 0; c < tc; ++c) sT += T0(r, c) * T0(r, c);

  // T is not read after this point, so C may be the template itself.
  C.resize(M, N);
  const Shape s{A.data(), T0.data(), 1.0 / K, ar, ac, tr, tc};
  double* out = C.data();
  // Same contiguous row blocks as xcorr2.
#pragma omp parallel
  {
    const Index threads = omp_get_num_threads();
    const Index t = omp_get_thread_num();
    const Index q = M / threads + (M % threads != 0 ? 1 : 0);
    const Index first = t * q;
    const Index last = std::min<Index>(first + q, M);
    for (Index D = first; D < last; ++D)
      scoreRow(s, static_cast<int>(D), N, K, sT, out + D * static_cast<Index>(N));
  }
  return true;
}

}  // namespace math
