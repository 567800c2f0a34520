// Point utilities, number parsing, the fatal exit and the comparators of the natural-neighbour
// library.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "nn.h"
#include "temp_file.h"

namespace {

struct ReadResult {
  int n = 0;
  point* p = nullptr;
  ~ReadResult() { free(p); }
};

void readText(const std::string& text, int dim, ReadResult* r) {
  testsupport::TempFile f(".txt");
  testsupport::writeFileBytes(f.path(), text);
  points_read(f.c_str(), dim, &r->n, &r->p);
}

TEST(NnPointsRead, SkipsCommentsAndUnparsableLines) {
  ReadResult r;
  readText("# comment\n1,2\n3 4 5\nx 1\n", 2, &r);
  ASSERT_EQ(r.n, 2);
  EXPECT_EQ(r.p[0].x, 1);
  EXPECT_EQ(r.p[0].y, 2);
  EXPECT_TRUE(std::isnan(r.p[0].z));
  EXPECT_EQ(r.p[1].x, 3);
  EXPECT_EQ(r.p[1].y, 4);
  EXPECT_TRUE(std::isnan(r.p[1].z));
}

TEST(NnPointsRead, ThreeColumnsSeparatorsAndLastLineWithoutEnd) {
  ReadResult r;
  readText("1;2;3 extra\n\n4\t\t5 ,6\n7 8\n  9 10 11", 3, &r);
  ASSERT_EQ(r.n, 3);
  const double expected[3][3] = {{1, 2, 3}, {4, 5, 6}, {9, 10, 11}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(r.p[i].x, expected[i][0]);
    EXPECT_EQ(r.p[i].y, expected[i][1]);
    EXPECT_EQ(r.p[i].z, expected[i][2]);
  }
}

TEST(NnPointsRead, OverLongLinesAreNeverSplitIntoPoints) {
  // 1023 characters are a line; 1024 are too many and the tail must not become a point of its own.
  std::string ok = "5 6" + std::string(1020, ' ');
  ASSERT_EQ(ok.size(), 1023u);
  std::string tooLong = std::string(1021, ' ') + "1 2 3 4";
  std::string withNul = std::string("7 8\0 9", 6);
  ReadResult r;
  readText(ok + "\n" + tooLong + "\n" + withNul + "\n1 1\n", 2, &r);
  ASSERT_EQ(r.n, 2);
  EXPECT_EQ(r.p[0].x, 5);
  EXPECT_EQ(r.p[1].x, 1);
}

TEST(NnPointsRead, ManyPointsGrowTheArray) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::to_string(i) + " " + std::to_string(-i) + "\n";
  ReadResult r;
  readText(text, 2, &r);
  ASSERT_EQ(r.n, 3000);
  EXPECT_EQ(r.p[2999].x, 2999);
  EXPECT_EQ(r.p[2999].y, -2999);
}

TEST(NnPointsRead, EmptyFileAndBadDimension) {
  ReadResult r;
  readText("# nothing\n", 2, &r);
  EXPECT_EQ(r.n, 0);
  EXPECT_EQ(r.p, nullptr);
  ReadResult r4;
  readText("1 2 3 4\n", 4, &r4);
  EXPECT_EQ(r4.n, 0);
  EXPECT_EQ(r4.p, nullptr);
}

// The line rules, applied to one physical line (its end excluded): what points_read must keep.
bool referenceLine(const std::string& line, double* x, double* y) {
  if (line.size() > 1023 || line.find('\0') != std::string::npos || (!line.empty() && line[0] == '#'))
    return false;
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  char* save = nullptr;
  char* t1 = strtok_r(buf.data(), " ,;\t\r", &save);
  char* t2 = strtok_r(nullptr, " ,;\t\r", &save);
  return str2double(t1, x) && str2double(t2, y);
}

// Random text made of number characters, separators, comments, NUL bytes and over-long lines: the
// reader must stay inside its buffers (sanitizer build) and keep exactly the well-formed lines.
TEST(NnPointsRead, RandomTextKeepsOnlyWellFormedLines) {
  unsigned seed = ::testing::GTEST_FLAG(random_seed) ? ::testing::GTEST_FLAG(random_seed) : 31337u;
  std::printf("seed %u (--gtest_random_seed=N)\n", seed);
  std::mt19937 rng(seed);
  const std::string alphabet = std::string("0123456789.-+eE ,;\t#x", 22) + std::string(1, '\0');
  int kept = 0;
  for (int round = 0; round < 200; ++round) {
    std::string text;
    std::vector<std::pair<double, double>> expected;
    const int lines = static_cast<int>(rng() % 40);
    for (int l = 0; l < lines; ++l) {
      std::string line;
      switch (rng() % 4) {
        case 0:  // a well-formed point, sometimes padded to the length limit or just beyond it
          line = std::to_string(static_cast<int>(rng() % 2001) - 1000) + " , " + std::to_string((rng() % 2001) / 8.0);
          if (rng() % 3 == 0) line += std::string(1023 - line.size() + rng() % 2, ' ');
          break;
        case 1:  // a NUL inside
          line = std::string("3 4\0", 4) + std::string(rng() % 3, ' ');
          break;
        default:
          for (int k = static_cast<int>(rng() % 30); k > 0; --k) line += alphabet[rng() % alphabet.size()];
          break;
      }
      double x, y;
      if (referenceLine(line, &x, &y)) expected.push_back({x, y});
      text += line;
      if (l + 1 < lines || rng() % 2) text += "\n";
    }
    ReadResult r;
    readText(text, 2, &r);
    ASSERT_EQ(r.n, static_cast<int>(expected.size())) << "round " << round;
    for (int i = 0; i < r.n; ++i) {
      ASSERT_EQ(r.p[i].x, expected[static_cast<size_t>(i)].first);
      ASSERT_EQ(r.p[i].y, expected[static_cast<size_t>(i)].second);
    }
    kept += r.n;
  }
  EXPECT_GT(kept, 500);
}

TEST(NnPointsReadDeathTest, MissingFileQuitsWithNameVerbatim) {
  int n;
  point* p;
  // The name is printed as data: a conversion in it must not be expanded.
  EXPECT_EXIT(points_read("/nonexistent-dir/%s%n.txt", 2, &n, &p), ::testing::ExitedWithCode(1),
              "^  error: libnn: /nonexistent-dir/%s%n.txt: No such file or directory\n$");
}

TEST(NnQuitDeathTest, PrefixAndStatus) {
  EXPECT_EXIT(nn_quit("bad %d\n", 42), ::testing::ExitedWithCode(1), "^  error: libnn: bad 42\n$");
}

TEST(NnPoints, GenerateGrid) {
  int n;
  point* p;
  points_generate(0, 10, 0, 5, 3, 2, &n, &p);
  ASSERT_EQ(n, 6);
  const double expected[6][2] = {{0, 0}, {5, 0}, {10, 0}, {0, 5}, {5, 5}, {10, 5}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(p[i].x, expected[i][0]);
    EXPECT_EQ(p[i].y, expected[i][1]);
  }
  free(p);
  points_generate(0, 10, 0, 5, 1, 2, &n, &p);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(p[0].x, 5);
  EXPECT_EQ(p[1].y, 5);
  free(p);
  points_generate(0, 10, 0, 5, 0, 2, &n, &p);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p, nullptr);
}

TEST(NnPoints, GetRangeComputesOnlyNaNBounds) {
  point pts[3] = {{-2, 1, 0}, {4, -3, 0}, {1, 7, 0}};
  double xmin = 0, xmax = NAN, ymin = NAN, ymax = NAN;
  points_getrange(3, pts, 2.0, &xmin, &xmax, &ymin, &ymax);
  EXPECT_EQ(xmin, 0);
  EXPECT_EQ(xmax, 4);  // not zoomed: xmin was given
  EXPECT_EQ(ymin, 2 - 10);
  EXPECT_EQ(ymax, 2 + 10);
  double only = NAN;
  points_getrange(3, pts, 1.0, nullptr, nullptr, &only, nullptr);
  EXPECT_EQ(only, -3);
}

TEST(NnPoints, ScaleAndScaleToSquare) {
  point pts[3] = {{0, 0, 0}, {2, 8, 0}, {1, 4, 0}};
  EXPECT_EQ(points_scaletosquare(3, pts), 4.0);
  EXPECT_EQ(pts[1].y, 2.0);
  points_scale(3, pts, 0.5);
  EXPECT_EQ(pts[1].y, 4.0);
  point flat[2] = {{0, 1, 0}, {2, 1, 0}};
  EXPECT_TRUE(std::isnan(points_scaletosquare(2, flat)));
  EXPECT_EQ(flat[1].y, 1.0);
  EXPECT_TRUE(std::isnan(points_scaletosquare(0, flat)));
}

point* copyPoints(const std::vector<point>& v) {
  point* p = static_cast<point*>(malloc(sizeof(point) * v.size()));
  for (size_t i = 0; i < v.size(); ++i) p[i] = v[i];
  return p;
}

TEST(NnPoints, ThinLinKeepsBreakingPointAndLastRun) {
  // Runs along a line with rmax 1.5: {0,1}, then 3 breaks and starts {3,4}, NaN closes it, then
  // {10} is the last run.
  std::vector<point> v = {{0, 0, 1}, {1, 0, 3}, {3, 0, 5}, {4, 0, 7}, {NAN, 0, 0}, {10, 0, 9}};
  int n = static_cast<int>(v.size());
  point* p = copyPoints(v);
  points_thinlin(&n, &p, 1.5);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(p[0].x, 0.5);
  EXPECT_EQ(p[0].z, 2);
  EXPECT_EQ(p[1].x, 3.5);
  EXPECT_EQ(p[1].z, 6);
  EXPECT_EQ(p[2].x, 10);
  EXPECT_EQ(p[2].z, 9);
  free(p);
}

TEST(NnPoints, ThinGridCellsAndClamping) {
  std::vector<point> v = {{0, 0, 1}, {5, 0, 2}, {10, 0, 3}, {2, 0, 5}};
  int n = 4;
  point* p = copyPoints(v);
  points_thingrid(&n, &p, 2, 1);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(p[0].x, 1);  // 0 and 2
  EXPECT_EQ(p[0].z, 3);
  EXPECT_EQ(p[1].x, 7.5);  // 5 and the clamped 10
  EXPECT_EQ(p[1].z, 2.5);
  free(p);
}

TEST(NnPoints, ThinGridDegenerateInputStaysInsideTheGrid) {
  // All points at one x with several columns (zero cell width), and a NaN point: every point must
  // land in a cell of the grid (the sanitizer build checks the writes).
  std::vector<point> v = {{3, 0, 1}, {3, 1, 2}, {3, 2, 3}, {NAN, 1, 4}, {3, NAN, 4}};
  int n = 5;
  point* p = copyPoints(v);
  points_thingrid(&n, &p, 4, 2);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(p[0].z, 1);    // y = 0
  EXPECT_EQ(p[1].z, 2.5);  // y = 1 and the clamped y = 2
  free(p);
  n = 2;
  p = copyPoints(v);
  points_thingrid(&n, &p, 0, 2);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p, nullptr);
}

TEST(NnPoints, Str2Double) {
  struct Case {
    const char* in;
    int ok;
    double value;
  };
  const Case cases[] = {{"1e3", 1, 1000}, {"-2.5x", 1, -2.5}, {"  7", 1, 7}, {"x1", 0, NAN}, {"", 0, NAN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    double v = 0;
    EXPECT_EQ(str2double(c.in, &v), c.ok);
    if (c.ok)
      EXPECT_EQ(v, c.value);
    else
      EXPECT_TRUE(std::isnan(v));
  }
  double v = 0;
  EXPECT_EQ(str2double(nullptr, &v), 0);
  EXPECT_TRUE(std::isnan(v));
}

TEST(NnPoints, Comparators) {
  int ints[5] = {3, -1, 7, 0, 3};
  qsort(ints, 5, sizeof(int), compare_int);
  EXPECT_EQ(std::vector<int>(ints, ints + 5), (std::vector<int>{-1, 0, 3, 3, 7}));

  double vals[4] = {1.0, 5.0, -2.0, 3.0};
  indexedvalue iv[4];
  for (int i = 0; i < 4; ++i) iv[i] = indexedvalue{&vals[i], i};
  qsort(iv, 4, sizeof(indexedvalue), cmp_iv);
  EXPECT_EQ(iv[0].i, 1);
  EXPECT_EQ(iv[3].i, 2);

  // Vertices around p = (0, 0) with V0 = (1, 0); expected signs evaluated by hand from the
  // orientation products.
  point p = {0, 0, 0};
  point v0 = {1, 0, 0}, up = {0, 1, 0}, left = {-1, 0.1, 0}, down = {0, -1, 0};
  indexedpoint ip[4] = {{&p, &v0, &down, 3}, {&p, &v0, &left, 2}, {&p, &v0, &v0, 0}, {&p, &v0, &up, 1}};
  EXPECT_NE(compare_indexedpoints(&ip[0], &ip[1]), 0);
  EXPECT_EQ(compare_indexedpoints(&ip[3], &ip[1]), 1);
  EXPECT_EQ(compare_indexedpoints(&ip[1], &ip[3]), -1);
  EXPECT_EQ(compare_indexedpoints(&ip[2], &ip[2]), 1);  // never 0
}

}  // namespace
