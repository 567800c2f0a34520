#pragma once
// The weights of a scattered interpolant at every point of a pixel grid, computed in tiles that
// each triangulate only the samples around them: what the alignment resamples a channel with when
// its corrected pixel positions are too many to triangulate at once.
#include <functional>

#include "mathtypes.h"
#include "scatteredInterpolant.h"

namespace math {

// What gridWeights did: tiles computed, tiles that had to be triangulated again with a wider
// margin, tiles that took every site (the untiled triangulation), sites refused as duplicates, and
// the most sites one tile triangulated at once (what bounds the memory of a tile).
struct GridWeightsReport {
  long tiles = 0;
  long widened = 0;
  long whole = 0;
  long duplicates = 0;
  long largestTile = 0;  // the most samples a tile triangulated in one pass
};

// The weights of scatteredInterpolant(x, y, v, "natural", "linear", extension).weights(xq, yq)
// (HoldHull: the hull of all the samples and the corner sites' sources are found first, and every
// tile takes the hull's samples) for the grid
// queries xq[k] = k / cols, yq[k] = k % cols (k < rows * cols), without triangulating all the
// samples at once: the grid is cut into square tiles of tileSide queries a side, computed in
// parallel, and each tile triangulates only the samples around it (a tile on an edge of the grid
// also the band of samples along that side's outline, on which the queries beyond the samples'
// hull depend), with the corner points and bounds of the whole set. The Sibson weights of a query
// depend only on the triangles whose circumcircles hold it (and those of the extrapolation's two
// points); a tile keeps its weights only when every such triangle, and every triangle next to
// one, has no sample outside the tile's selection in or on its circumcircle: then it is a triangle
// of the whole set's triangulation too. Otherwise the tile is triangulated again with the part of
// the plane under the failed circles added (and then a wider margin), at last with every sample.
//
// The weights equal those of the untiled interpolant within rounding: a tile's triangulation has
// the same triangles around each query, listed as the whole set's lists them (see
// delaunay_build_within), so the circumcentres round the same; a query's search may still find
// its circles in another order (starting from another triangle, e.g. for a query on an edge), which
// sums its terms in another order. That is a few units of the last place; where a query is nearly
// cocircular with sites the Sibson terms cancel and it can reach about 1e-12 of the value (a few
// queries in a million).
//
// Memory: the tiles being worked on, the weights and an index of the sample positions (about 6
// bytes a sample). A sample refused as a duplicate prints "Duplicate point" on standard error
// once, as the untiled triangulation does. Throws math::Exception when there is no sample with
// finite coordinates.
SIWeights gridWeights(const MatrixD& x, const MatrixD& y, Eigen::Index rows, Eigen::Index cols,
                      Eigen::Index tileSide = 128, GridWeightsReport* report = nullptr,
                      SIExtension extension = SIExtension::Linear);
// The same tiles handed to use(tile number, block), on the OpenMP thread that computed the tile,
// for a caller that applies them at once and keeps none: the memory is then that of the tiles
// being worked on. A tile comes in parts (runs of whole rows of the tile); a tile that had to be
// computed again hands over all its rows again, so a caller must only write each query's place
// (a later part for the same queries overwrites an earlier one). use may be called from several
// threads at once; an exception it throws stops the remaining tiles and is rethrown here.
void gridTiles(const MatrixD& x, const MatrixD& y, Eigen::Index rows, Eigen::Index cols,
               Eigen::Index tileSide, const std::function<void(long, SIWeights::Block&)>& use,
               GridWeightsReport* report = nullptr, SIExtension extension = SIExtension::Linear);

}  // namespace math
