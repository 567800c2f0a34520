#pragma once
// Scattered-data interpolant: samples (x, y, v) are triangulated once; evaluation uses Sibson
// natural-neighbour interpolation and, where that yields no value, linear extrapolation from the
// hull. Matrices are read as flat sequences in storage order; the shortest input decides the count.
//
// Concurrency: any number of threads may evaluate one SIFunc at the same time (each call has its
// own search state; the triangulation is only read). Building, moving or destroying must not overlap
// a call.
#include "mathtypes.h"

struct delaunay;
struct delaunaywork;
struct nnpi;

namespace math {

class SIFunc {
 public:
  struct SIFuncData {
    SIFuncData();
    ~SIFuncData();
    SIFuncData(const SIFuncData&) = delete;
    SIFuncData& operator=(const SIFuncData&) = delete;

    delaunay* triangulation;
    delaunaywork* work;
    nnpi* interpolator;
  };

  explicit SIFunc(SIFuncData* data);
  ~SIFunc();
  // Owns its triangulation: copying would release it twice, so an SIFunc can only be moved.
  SIFunc(const SIFunc&) = delete;
  SIFunc& operator=(const SIFunc&) = delete;
  SIFunc(SIFunc&& other) noexcept;
  SIFunc& operator=(SIFunc&& other) noexcept;

  // Values at (xq[i], yq[i]). Throws math::Exception on a moved-from object.
  VectorD operator()(const MatrixD& xq, const MatrixD& yq) const;
  // The same with sample i taking the value vq[i] for this call only; vq must hold at least as
  // many elements as there were samples, else math::Exception.
  VectorD operator()(const MatrixD& xq, const MatrixD& yq, const MatrixD& vq) const;

  // Number of samples the interpolant was built from.
  long numSamples() const;

 private:
  SIFuncData* data;
};

// Throws math::Exception when there is no sample with finite coordinates.
SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char* method,
                            const char* extrapolation);
SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char* method,
                            const char* extrapolation, double wmin);
SIFunc scatteredInterpolantF(const MatrixD& x, const MatrixD& y, const MatrixF& v, const char* method,
                             const char* extrapolation);

}  // namespace math
