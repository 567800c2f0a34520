// Test-only oracle: Sibson natural-neighbour coordinates computed by CGAL, for cross-checking the
// natural-neighbour library. Never linked into a library or program.
//
//   nn_cgal_oracle SITES QUERIES OUT
// SITES: one "id x y" per line; QUERIES: one "x y" per line. OUT gets one line per query:
// "n id w id w ..." with the normalised coordinates (n = 0 when CGAL finds none).
#define NDEBUG 1
#define CGAL_NDEBUG 1
#define CGAL_DISABLE_GMP 1
#define CGAL_NO_GMP 1

#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>
#include <CGAL/natural_neighbor_coordinates_2.h>

#include <cstdio>
#include <fstream>
#include <utility>
#include <vector>

typedef CGAL::Exact_predicates_inexact_constructions_kernel K;
typedef CGAL::Triangulation_vertex_base_with_info_2<long, K> Vb;
typedef CGAL::Triangulation_data_structure_2<Vb> Tds;
typedef CGAL::Delaunay_triangulation_2<K, Tds> DT;
typedef std::pair<DT::Vertex_handle, K::FT> Coord;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: nn_cgal_oracle SITES QUERIES OUT\n");
    return 2;
  }
  std::ifstream sites(argv[1]);
  std::vector<std::pair<K::Point_2, long>> pts;
  long id;
  double x, y;
  while (sites >> id >> x >> y) pts.push_back({K::Point_2(x, y), id});
  DT dt;
  dt.insert(pts.begin(), pts.end());

  std::ifstream queries(argv[2]);
  FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) return 2;
  std::vector<Coord> coords;
  while (queries >> x >> y) {
    coords.clear();
    auto r = CGAL::natural_neighbor_coordinates_2(dt, K::Point_2(x, y), std::back_inserter(coords),
                                                  CGAL::Identity<Coord>());
    if (!r.third || coords.empty()) {
      std::fprintf(out, "0\n");
      continue;
    }
    std::fprintf(out, "%zu", coords.size());
    for (const Coord& c : coords) std::fprintf(out, " %ld %.17g", c.first->info(), c.second / r.second);
    std::fprintf(out, "\n");
  }
  return std::fclose(out) == 0 ? 0 : 2;
}
