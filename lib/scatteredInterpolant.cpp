#include "scatteredInterpolant.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "nn.h"

namespace math {

namespace {

// One evaluation's own search state and interpolator, released on every exit path.
struct Evaluation {
  explicit Evaluation(delaunay* d) : work(delaunaywork_create(d)), nn(nnpi_create(d, work)) {}
  ~Evaluation() {
    nnpi_destroy(nn);
    delaunaywork_destroy(work);
  }
  Evaluation(const Evaluation&) = delete;
  Evaluation& operator=(const Evaluation&) = delete;

  delaunaywork* work;
  nnpi* nn;
};

VectorD evaluate(delaunay* d, const MatrixD& xq, const MatrixD& yq, const MatrixD* vq) {
  const Eigen::Index n = std::min(xq.size(), yq.size());
  VectorD result(n);
  Evaluation e(d);
  if (vq != nullptr) delaunay_replace_z(d, e.work, vq->data(), static_cast<long>(vq->size()));
  const double* x = xq.data();
  const double* y = yq.data();
  for (Eigen::Index i = 0; i < n; ++i) {
    point q = {x[i], y[i], NAN};
    nnpi_interpolate_point(e.nn, &q);
    result[i] = std::isnan(q.z) ? delaunay_extrapolate(d, e.nn, &q) : q.z;
  }
  return result;
}

delaunay* triangulate(const MatrixD& x, const MatrixD& y, const double* v, Eigen::Index nv) {
  const Eigen::Index n = std::min({x.size(), y.size(), nv});
  if (n == 0) throw Exception("scatteredInterpolant: no samples");
  std::vector<point> samples(static_cast<size_t>(n));
  const double* px = x.data();
  const double* py = y.data();
  bool anyFinite = false;
  for (Eigen::Index i = 0; i < n; ++i) {
    samples[static_cast<size_t>(i)] = point{px[i], py[i], v[i]};
    anyFinite = anyFinite || (std::isfinite(px[i]) && std::isfinite(py[i]));
  }
  if (!anyFinite) throw Exception("scatteredInterpolant: no sample has finite coordinates");
  return delaunay_build(static_cast<long>(n), samples.data(), 0, nullptr, 0, nullptr);
}

}  // namespace

SIFunc::SIFuncData::SIFuncData() : triangulation(nullptr), work(nullptr), interpolator(nullptr) {}

SIFunc::SIFuncData::~SIFuncData() {
  if (interpolator != nullptr) nnpi_destroy(interpolator);
  if (triangulation != nullptr) delaunay_destroy(triangulation);
  if (work != nullptr) delaunaywork_destroy(work);
  interpolator = nullptr;
  triangulation = nullptr;
  work = nullptr;
}

SIFunc::SIFunc(SIFuncData* d) : data(d) {}

SIFunc::~SIFunc() {
  delete data;
  data = nullptr;
}

SIFunc::SIFunc(SIFunc&& other) noexcept : data(other.data) { other.data = nullptr; }

SIFunc& SIFunc::operator=(SIFunc&& other) noexcept {
  if (this != &other) {
    delete data;
    data = other.data;
    other.data = nullptr;
  }
  return *this;
}

VectorD SIFunc::operator()(const MatrixD& xq, const MatrixD& yq) const {
  if (data == nullptr || data->triangulation == nullptr) throw Exception("SIFunc: no interpolant");
  return evaluate(data->triangulation, xq, yq, nullptr);
}

VectorD SIFunc::operator()(const MatrixD& xq, const MatrixD& yq, const MatrixD& vq) const {
  if (data == nullptr || data->triangulation == nullptr) throw Exception("SIFunc: no interpolant");
  return evaluate(data->triangulation, xq, yq, &vq);
}

long SIFunc::numSamples() const {
  return (data == nullptr || data->triangulation == nullptr) ? 0 : data->triangulation->npoints - 4;
}

SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char* method,
                            const char* extrapolation) {
  return scatteredInterpolant(x, y, v, method, extrapolation, -1e-6);
}

// The method, extrapolation and weight bound are not examined: natural-neighbour interpolation with
// linear extrapolation is the one kind this interpolant has.
SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char*,
                            const char*, double) {
  auto data = std::make_unique<SIFunc::SIFuncData>();
  data->triangulation = triangulate(x, y, v.data(), v.size());
  return SIFunc(data.release());
}

SIFunc scatteredInterpolantF(const MatrixD& x, const MatrixD& y, const MatrixF& v, const char*,
                             const char*) {
  const MatrixD vd = v.cast<double>();
  auto data = std::make_unique<SIFunc::SIFuncData>();
  data->triangulation = triangulate(x, y, vd.data(), vd.size());
  data->work = delaunaywork_create(data->triangulation);
  data->interpolator = nnpi_create(data->triangulation, data->work);
  return SIFunc(data.release());
}

}  // namespace math
