// Test-only oracle: Sibson natural-neighbour coordinates computed by CGAL, for cross-checking the
// natural-neighbour library. Never linked into a library or program.
//
//   nn_cgal_oracle [--exact] SITES QUERIES OUT
// SITES: one "id x y" per line; QUERIES: one "x y" per line. OUT gets one line per query:
// "n id w id w ..." with the normalised coordinates (n = 0 when CGAL finds none).
// --exact: exact constructions (rational arithmetic), so the coordinates are those of the given
// doubles rounded once at the end, also where a query nearly meets a site or an edge's line or the
// sites lie far from the origin. Slow; for small tables of such queries.
#define NDEBUG 1
#define CGAL_NDEBUG 1
#define CGAL_DISABLE_GMP 1
#define CGAL_NO_GMP 1

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_exact_constructions_kernel.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/natural_neighbor_coordinates_2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>
#include <vector>

namespace {

template <class K>
int run(const char* sitesPath, const char* queriesPath, const char* outPath) {
  typedef CGAL::Triangulation_vertex_base_with_info_2<long, K> Vb;
  typedef CGAL::Triangulation_data_structure_2<Vb> Tds;
  typedef CGAL::Delaunay_triangulation_2<K, Tds> DT;
  typedef std::pair<typename DT::Vertex_handle, typename K::FT> Coord;

  std::ifstream sites(sitesPath);
  std::vector<std::pair<typename K::Point_2, long>> pts;
  long id;
  double x, y;
  while (sites >> id >> x >> y) pts.push_back({typename K::Point_2(x, y), id});
  DT dt;
  dt.insert(pts.begin(), pts.end());

  std::ifstream queries(queriesPath);
  FILE* out = std::fopen(outPath, "w");
  if (out == nullptr) return 2;
  std::vector<Coord> coords;
  while (queries >> x >> y) {
    coords.clear();
    auto r = CGAL::natural_neighbor_coordinates_2(dt, typename K::Point_2(x, y), std::back_inserter(coords),
                                                  CGAL::Identity<Coord>());
    if (!r.third || coords.empty()) {
      std::fprintf(out, "0\n");
      continue;
    }
    std::fprintf(out, "%zu", coords.size());
    for (const Coord& c : coords)
      std::fprintf(out, " %ld %.17g", c.first->info(), CGAL::to_double(c.second / r.second));
    std::fprintf(out, "\n");
  }
  return std::fclose(out) == 0 ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  const bool exact = argc == 5 && std::strcmp(argv[1], "--exact") == 0;
  if (argc != 4 && !exact) {
    std::fprintf(stderr, "usage: nn_cgal_oracle [--exact] SITES QUERIES OUT\n");
    return 2;
  }
  if (exact) return run<CGAL::Exact_predicates_exact_constructions_kernel>(argv[2], argv[3], argv[4]);
  return run<CGAL::Exact_predicates_inexact_constructions_kernel>(argv[1], argv[2], argv[3]);
}
