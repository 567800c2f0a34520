// Sample values through resampling weights: the sparse product that gives each query its value,
// into doubles, floats and planes of the image file's own pixel types.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "numeric_rules.h"
#include "scatteredInterpolant.h"

namespace math {

namespace {

// The weighted sum of the values v[site] at the sites of every query of a block, handed in the
// block's order to put(position in the output, sum).
template <typename Values, typename Put>
void blockSums(const SIWeights::Block& b, Values v, Put put) {
  const int* site = b.sites.data();
  const double* weight = b.weights.data();
  const Eigen::Index count = static_cast<Eigen::Index>(b.offsets.size()) - 1;
  const Eigen::Index width = b.width > 0 ? b.width : std::max<Eigen::Index>(count, 1);
  for (Eigen::Index i = 0; i < count; ++i) {
    double sum = 0.0;
    for (unsigned k = b.offsets[static_cast<size_t>(i)]; k < b.offsets[static_cast<size_t>(i) + 1]; ++k)
      sum = weight[k] * static_cast<double>(v[site[k]]) + sum;
    put(b.first + (i / width) * b.stride + i % width, sum);
  }
}

}  // namespace

template <typename T>
void SIWeights::applyT(const T* v, double* out) const {
  for (const Block& b : blocks)
    blockSums(b, v, [out](Eigen::Index at, double sum) { out[at] = sum; });
}

namespace {

// applyBlock of N planes (all of them when N is 0: nplanes of them, up to kAtOnce). A fixed count
// lets the sums stay in registers. store(plane, o, sum) puts a query's value in place.
constexpr int kAtOnce = 8;

template <int N, typename Out, typename Store>
void applyPlanes(const SIWeights::Block& b, const float* const* v, Out const* out, int nplanes,
                 Store store) {
  const int np = N > 0 ? N : nplanes;
  const int* site = b.sites.data();
  const double* weight = b.weights.data();
  const unsigned* offsets = b.offsets.data();
  const Eigen::Index count = static_cast<Eigen::Index>(b.offsets.size()) - 1;
  const Eigen::Index width = b.width > 0 ? b.width : std::max<Eigen::Index>(count, 1);
  const float* in[kAtOnce];
  Out to[kAtOnce];
  for (int p = 0; p < np; ++p) {
    in[p] = v[p];
    to[p] = out[p];
  }
  double sum[kAtOnce];
  // Query i of the block lands at first + row * stride + column, row and column counted along.
  Eigen::Index row = 0, column = 0;
  for (Eigen::Index i = 0; i < count; ++i) {
#pragma GCC unroll 8
    for (int p = 0; p < np; ++p) sum[p] = 0.0;
    for (unsigned k = offsets[i]; k < offsets[i + 1]; ++k) {
      const double w = weight[k];
      const int s = site[k];
#pragma GCC unroll 8
      for (int p = 0; p < np; ++p) sum[p] = w * static_cast<double>(in[p][s]) + sum[p];
    }
    const Eigen::Index o = b.first + row * b.stride + column;
    for (int p = 0; p < np; ++p) store(to[p], o, sum[p]);
    if (++column == width) {
      column = 0;
      ++row;
    }
  }
}

template <typename Out, typename Store>
void applyAll(const SIWeights::Block& b, const float* const* v, Out const* out, int nplanes,
              Store store) {
  for (int p = 0; p < nplanes; p += kAtOnce) {
    const int n = std::min(kAtOnce, nplanes - p);
    if (n == kAtOnce)
      applyPlanes<kAtOnce>(b, v + p, out + p, n, store);
    else
      applyPlanes<0>(b, v + p, out + p, n, store);
  }
}

void applyFloats(const SIWeights::Block& b, const float* const* v, float* const* out, int nplanes,
                 bool integer) {
  if (integer)
    applyAll(b, v, out, nplanes, [](float* plane, Eigen::Index o, double sum) {
      plane[o] = static_cast<float>(numeric::round_nearest(sum));
    });
  else
    applyAll(b, v, out, nplanes,
             [](float* plane, Eigen::Index o, double sum) { plane[o] = static_cast<float>(sum); });
}

// Pixels of type T into the storage of planes of that type, kAtOnce planes at a time: a float is
// the value rounded to float, an integer pixel the value rounded to nearest and to float, then
// clamped as the image library clamps a float.
template <typename T>
void applyTyped(const SIWeights::Block& b, const float* const* v, PlaneBuffer* const* out,
                int nplanes) {
  for (int p = 0; p < nplanes; p += kAtOnce) {
    const int n = std::min(kAtOnce, nplanes - p);
    if constexpr (std::is_same_v<T, float>) {
      float* to[kAtOnce];
      for (int k = 0; k < n; ++k) to[k] = out[p + k]->floats();
      applyFloats(b, v + p, to, n, false);
    } else {
      unsigned char* to[kAtOnce];
      for (int k = 0; k < n; ++k) to[k] = static_cast<unsigned char*>(out[p + k]->data());
      applyAll(b, v + p, to, n, [](unsigned char* plane, Eigen::Index o, double sum) {
        const T pixel = numeric::saturate_pixel<T>(static_cast<float>(numeric::round_nearest(sum)));
        std::memcpy(plane + static_cast<size_t>(o) * sizeof(T), &pixel, sizeof pixel);
      });
    }
  }
}

}  // namespace

void SIWeights::applyBlock(const Block& b, const float* const* v, float* const* out, int nplanes,
                           bool integer) {
  applyFloats(b, v, out, nplanes, integer);
}

void SIWeights::applyBlock(const Block& b, const float* v, float* out, bool integer) {
  applyBlock(b, &v, &out, 1, integer);
}

void SIWeights::applyBlock(const Block& b, const float* const* v, PlaneBuffer* const* out,
                           int nplanes) {
  if (nplanes <= 0) return;
  const PixelType type = out[0]->type();
  for (int p = 0; p < nplanes; ++p)
    assert(out[p]->type() == type && "SIWeights::applyBlock: planes of one pixel type");
  switch (type) {
    case PixelType::U8:
      applyTyped<uint8_t>(b, v, out, nplanes);
      return;
    case PixelType::I16:
      applyTyped<int16_t>(b, v, out, nplanes);
      return;
    case PixelType::U16:
      applyTyped<uint16_t>(b, v, out, nplanes);
      return;
    case PixelType::I32:
      applyTyped<int32_t>(b, v, out, nplanes);
      return;
    case PixelType::F32:
      applyTyped<float>(b, v, out, nplanes);
      return;
    case PixelType::F64:
      break;
  }
  assert(false && "SIWeights::applyBlock: planes of 8-byte reals are resampled from double values");
}

namespace {

// The pixels of a plane of type T as values (copied out: the storage's words are floats).
template <typename T>
struct PixelValues {
  const unsigned char* bytes;
  T operator[](int i) const {
    T v;
    std::memcpy(&v, bytes + static_cast<size_t>(i) * sizeof(T), sizeof v);
    return v;
  }
};

}  // namespace

void SIWeights::applyBlock(const Block& b, const PlaneBuffer& in, PlaneBuffer& out) {
  assert(in.type() == out.type() && "SIWeights::applyBlock: planes of one pixel type");
  const unsigned char* bytes = static_cast<const unsigned char*>(in.data());
  switch (in.type()) {
    case PixelType::I32:
      blockSums(b, PixelValues<int32_t>{bytes}, [&out](Eigen::Index at, double sum) {
        out.set<int32_t>(static_cast<size_t>(at),
                         numeric::trunc_toward_zero(numeric::round_nearest(sum)));
      });
      return;
    case PixelType::F64:
      blockSums(b, PixelValues<double>{bytes}, [&out](Eigen::Index at, double sum) {
        out.set<double>(static_cast<size_t>(at), sum);
      });
      return;
    case PixelType::U8:
    case PixelType::I16:
    case PixelType::U16:
    case PixelType::F32:
      break;
  }
  assert(false && "SIWeights::applyBlock: planes a float holds are resampled from float values");
}

void SIWeights::apply(const double* v, double* out) const { applyT(v, out); }
void SIWeights::apply(const float* v, float* out, bool integer) const {
  for (const Block& b : blocks) applyBlock(b, v, out, integer);
}
void SIWeights::apply(const float* v, double* out) const { applyT(v, out); }

VectorD SIWeights::apply(const MatrixD& v) const {
  if (v.size() < nsamples) throw Exception("SIWeights: fewer values than samples");
  VectorD out(nq);
  applyT(v.data(), out.data());
  return out;
}

}  // namespace math
