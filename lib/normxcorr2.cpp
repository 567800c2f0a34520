#include "normxcorr2.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace math {
namespace {

using Index = std::ptrdiff_t;

constexpr int kStrip = 8;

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

// Compiled for AVX2 as well where the processor has it; no FMA, so the same roundings.
__attribute__((target_clones("avx2", "default"))) void stripSums(const Shape& s, int D, int j,
                                                                  int b0, int b1, double* num,
                                                                  double* mu, double* s2) {
  double an[kStrip] = {}, am[kStrip] = {}, as[kStrip] = {};
  const double u = s.u;
  for (int b = b0; b < b1; ++b) {
    const double* trow = s.t0 + static_cast<Index>(b) * s.tc;
    const double* arow =
        s.a + static_cast<Index>(b + D - s.tr + 1) * s.ac + (static_cast<Index>(j) - s.tc + 1);
    for (int c = 0; c < s.tc; ++c) {
      const double tv = trow[c];
      const double* ap = arow + c;
#pragma omp simd
      for (int w = 0; w < kStrip; ++w) {
        const double a = ap[w];
        an[w] += tv * a;
        am[w] += u * a;
        as[w] += a * a;
      }
    }
  }
  for (int w = 0; w < kStrip; ++w) {
    num[w] = an[w];
    mu[w] = am[w];
    s2[w] = as[w];
  }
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

}  // namespace

bool normxcorr2(const MatrixD& T, MatrixD A, MatrixD& C) {
  const int tr = static_cast<int>(T.rows()), tc = static_cast<int>(T.cols());
  const int ar = static_cast<int>(A.rows()), ac = static_cast<int>(A.cols());
  const int M = std::max(ar + tr - 1, 0);
  const int N = std::max(ac + tc - 1, 0);
  C.resize(M, N);
  if (ar == 0 || ac == 0 || tr == 0 || tc == 0) {
    C.setZero();  // no overlap: 0 / 0 everywhere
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
