#pragma once
// Scattered-data interpolant: samples (x, y, v) are triangulated once; evaluation uses Sibson
// natural-neighbour interpolation and, where that yields no value, linear extrapolation from the
// hull (or, on request, values held from the hull: SIExtension). Matrices are read as flat sequences in storage order; the shortest input decides the count.
//
// Concurrency: any number of threads may evaluate one SIFunc at the same time (each call has its
// own search state; the triangulation is only read). Building, moving or destroying must not overlap
// a call.
#include <memory>
#include <vector>

#include "mathtypes.h"
#include "plane_buffer.h"

namespace math {

struct GridWeightsReport;

// How an interpolant continues its samples' values towards and beyond their hull. The triangulation
// encloses the samples in four corner sites (at their bounding box + 1).
//  - Linear, the default: the corner sites hold 0, and where no natural neighbour is found the
//    value is extrapolated linearly from the corner rectangle (with the slope of its last 0.1 units
//    inside). Near and beyond the hull the values are pulled to 0 and may run away.
//  - HoldHull: every corner site takes the value held from the samples' convex hull at its point
//    nearest to the corner (linear along that hull edge, or the hull sample's own value), so no zero
//    pulls the values near the hull; beyond the hull a point takes the value at the hull's point
//    nearest to it. Values are continuous across the hull and stay within the range of the sample
//    values, however far out. Where no corner site is a natural neighbour the values are those of
//    Linear, bit for bit.
enum class SIExtension { Linear, HoldHull };

// The linear map from sample values to the values an SIFunc evaluation gives at fixed query points:
// value i = sum of weight * v[site] over the entries of query i. Computed once (SIFunc::weights), it
// turns every further evaluation at the same queries into a sparse product, which is what makes
// resampling many planes over one set of sites cheap.
//
// For finite values, apply(v) equals SIFunc::operator()(xq, yq, v) within rounding: the Sibson
// weights where natural-neighbour interpolation yields a value, else the linear extrapolation
// z0 + (z0 - z1) k written as the weights (1 + k) w0 - k w1 of its two Sibson values. The corner
// sites carry the value 0 and are left out (HoldHull: a corner's weight goes to the samples its
// value is held from, and a point beyond the hull has the weights of its nearest hull point). A
// query whose evaluation is NaN whatever the values (a non-finite position) holds one entry of
// weight NaN.
//
// NaN values: an output is NaN exactly when a NaN value's site has a weight in it (0 * NaN never
// arises: zero weights are not stored). operator() differs there under Linear: a NaN Sibson value
// sends it to the hull extrapolation, which is not linear in the values. Callers that need both paths to agree
// replace NaN values first (the alignment replaces NaN pixels by 0 before resampling).
class SIWeights {
 public:
  SIWeights() = default;

  Eigen::Index numQueries() const { return nq; }
  // Number of values apply() reads (the interpolant's sample count).
  long numSamples() const { return nsamples; }
  // Stored (site, weight) entries and the bytes they occupy.
  std::size_t numEntries() const;
  std::size_t bytes() const;

  // out[i] for i < numQueries(); v holds at least numSamples() values.
  void apply(const double* v, double* out) const;
  // The same, each value rounded to float (first to the nearest integer when integer is set).
  void apply(const float* v, float* out, bool integer = false) const;
  // The values of one block's queries only, rounded likewise, at their places in out.
  struct Block;
  static void applyBlock(const Block& b, const float* v, float* out, bool integer = false);
  // applyBlock for nplanes value sets at once (v[p] to out[p]): each entry is read once for all
  // of them, and each value is summed in the same order as by applyBlock.
  static void applyBlock(const Block& b, const float* const* v, float* const* out, int nplanes,
                         bool integer = false);
  // The same into planes of one pixel type: a float each, or an integer pixel of the plane's type
  // (the value rounded to nearest and to float, then clamped as the image library clamps a float:
  // numeric::saturate_pixel). Planes of 8-byte reals are not made from float values.
  static void applyBlock(const Block& b, const float* const* v, PlaneBuffer* const* out,
                         int nplanes);
  // One block applied in double to a plane of pixels a float cannot hold (32-bit integers, 8-byte
  // reals), into a plane of the same type: a 32-bit integer is the value rounded to nearest and
  // saturated at the int range (NaN as 0), an 8-byte real the value as summed.
  static void applyBlock(const Block& b, const PlaneBuffer& in, PlaneBuffer& out);
  // Number of blocks, and one of them (in query order of the tiles).
  size_t numBlocks() const { return blocks.size(); }
  const Block& block(size_t i) const { return blocks[i]; }
  void apply(const float* v, double* out) const;
  // Checked form: throws math::Exception when v holds fewer than numSamples() values.
  VectorD apply(const MatrixD& v) const;

  // Entries of one query (for inspection and tests).
  void entries(Eigen::Index query, std::vector<int>& sites, std::vector<double>& weights) const;

  // Queries are held in blocks, each filled by one thread: a contiguous run of queries, or (width
  // above 0) a tile of a query grid, query i of the block being query first + (i / width) * stride
  // + i % width of the whole.
  struct Block {
    Eigen::Index first = 0;
    Eigen::Index width = 0;
    Eigen::Index stride = 0;
    std::vector<unsigned> offsets;  // count + 1 entries into sites/weights
    std::vector<int> sites;
    std::vector<double> weights;
  };

 private:
  friend class SIFunc;
  friend SIWeights gridWeights(const MatrixD&, const MatrixD&, Eigen::Index, Eigen::Index,
                               Eigen::Index, GridWeightsReport*, SIExtension);
  template <typename T>
  void applyT(const T* v, double* out) const;

  Eigen::Index nq = 0;
  long nsamples = 0;
  std::vector<Block> blocks;
  // Tiled weights (gridWeights): the grid's column count, the tile side and tiles per tile row.
  Eigen::Index gridCols = 0;
  Eigen::Index tileSide = 0;
  Eigen::Index tilesAcross = 0;
};

class SIFunc {
 public:
  // The samples' triangulation and what HoldHull holds values from (internal to the library).
  struct SIFuncData;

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
  SIExtension extension() const;

  // The weights that operator()(xq, yq, v) applies to v, for the queries (xq[i], yq[i]). The queries
  // are split in blocks over the OpenMP threads, each with its own search state.
  SIWeights weights(const MatrixD& xq, const MatrixD& yq) const;
  // operator()(xq, yq, *vq[s]) for every value set s at once, in parallel over blocks of queries;
  // the weights of a block are computed once for all sets and dropped, so memory stays small. Same
  // agreement and NaN rules as SIWeights. Throws math::Exception when a set is too short.
  std::vector<VectorD> evaluateSets(const MatrixD& xq, const MatrixD& yq,
                                    const std::vector<const MatrixD*>& vq) const;

 private:
  std::unique_ptr<SIFuncData> data;
};

// Throws math::Exception when there is no sample with finite coordinates.
SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char* method,
                            const char* extrapolation);
SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char* method,
                            const char* extrapolation, double wmin);
// The same with a chosen continuation beyond the samples.
SIFunc scatteredInterpolant(const MatrixD& x, const MatrixD& y, const MatrixD& v, const char* method,
                            const char* extrapolation, SIExtension extension);
SIFunc scatteredInterpolantF(const MatrixD& x, const MatrixD& y, const MatrixF& v, const char* method,
                             const char* extrapolation);

}  // namespace math
