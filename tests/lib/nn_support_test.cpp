// Hash table, int stack and circle records of the natural-neighbour library.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "nn.h"
#include "nn_internal.h"

namespace {

// Inserting a key that is already present hands back the previous data pointer and keeps one
// entry, while ninsertions counts both calls; the element the test reads from table[7] for key 7
// in a 10-bucket table carries id 1 after the replacing call.
TEST(NnHash, ReinsertReplacesDataAndStampsTheElement) {
  hashtable* t = ht_create_i1(10);
  int key = 7;
  int a = 1, b = 2;
  EXPECT_EQ(ht_insert(t, &key, &a), nullptr);
  EXPECT_EQ(ht_insert(t, &key, &b), &a);
  EXPECT_EQ(ht_getnentries(t), 1);
  EXPECT_EQ(t->ninsertions, 2);
  EXPECT_EQ(t->table[7]->id, 1);
  EXPECT_EQ(ht_find(t, &key), &b);
  ht_destroy(t);
}

// With a single bucket all three keys share one chain, so the filled-bucket count stays 1 until
// the last entry is deleted. Removing the chain's head must leave the two older entries reachable.
TEST(NnHash, DeleteInOneBucketKeepsChainAndFilledCount) {
  hashtable* t = ht_create_i1(1);
  int keys[3] = {1, 2, 3};
  int data[3];
  for (int i = 0; i < 3; ++i) ht_insert(t, &keys[i], &data[i]);
  EXPECT_EQ(ht_getnfilled(t), 1);
  // Key 3 was inserted last and is the head of the chain.
  EXPECT_EQ(ht_delete(t, &keys[2]), &data[2]);
  EXPECT_EQ(ht_getnfilled(t), 1);
  EXPECT_EQ(ht_getnentries(t), 2);
  EXPECT_EQ(ht_find(t, &keys[0]), &data[0]);
  EXPECT_EQ(ht_find(t, &keys[1]), &data[1]);
  int absent = 9;
  // Deleting a key that is not there returns null and leaves both counts unchanged.
  EXPECT_EQ(ht_delete(t, &absent), nullptr);
  EXPECT_EQ(ht_delete(t, &keys[0]), &data[0]);
  EXPECT_EQ(ht_delete(t, &keys[1]), &data[1]);
  EXPECT_EQ(ht_getnfilled(t), 0);
  EXPECT_EQ(ht_getnentries(t), 0);
  EXPECT_EQ(ht_find(t, &keys[1]), nullptr);
  ht_destroy(t);
}

// A size of zero or below yields no table at all, and destroying null is a no-op.
TEST(NnHash, CreateRejectsEmptyTableAndDestroyAcceptsNull) {
  EXPECT_EQ(ht_create_i2(0), nullptr);
  EXPECT_EQ(ht_create_d2(-3), nullptr);
  ht_destroy(nullptr);
}

TEST(NnHash, KeyHashValues) {
  int i2[2] = {1, 2};
  // 131073 is 0x20001. The expected values pin each hash function to exact results, so any change
  // to the hashing shows up here.
  EXPECT_EQ(i2hash(i2), 131073u);
  double d0[2] = {0.0, 0.0};
  EXPECT_EQ(d2hash(d0), 0u);
  // 1.0 = 0x3FF0000000000000, 2.0 = 0x4000000000000000; 7 * 0x40000000 wraps to 0xC0000000.
  double d12[2] = {1.0, 2.0};
  EXPECT_EQ(d2hash(d12), 0xFFF00000u);
  double one = 1.0;
  // 0x3FF00000 is the upper 32 bits of the bit pattern of 1.0.
  EXPECT_EQ(d1hash(&one), 0x3FF00000u);
  // -0.0 equals 0.0 as a key, so it hashes as 0.0 in either half of a key.
  double signed_zeros[][2] = {{-0.0, 0.0}, {0.0, -0.0}, {-0.0, -0.0}};
  for (auto& k : signed_zeros) EXPECT_EQ(d2hash(k), 0u);
  double minus_one_zero[2] = {1.0, -0.0}, one_zero[2] = {1.0, 0.0};
  EXPECT_EQ(d2hash(minus_one_zero), d2hash(one_zero));
  double nz = -0.0;
  EXPECT_EQ(d1hash(&nz), 0u);
  int neg = -1;
  // An int key of -1 hashes to its bits read as unsigned.
  EXPECT_EQ(i1hash(&neg), 0xFFFFFFFFu);
  // "ab": (0 ^ 0x6261) << 1 = 0xC4C2, then (0xC4C2 ^ 0x62) << 1 = 0x18940.
  char ab[] = "ab";
  EXPECT_EQ(strhash(ab), 0x18940u);
  char empty[] = "";
  // The empty string hashes to 0, because the loop does not run.
  EXPECT_EQ(strhash(empty), 0u);
}

// Double-pair keys compare half by half, so the same two values in swapped order are a different
// key.
TEST(NnHash, KeyKindsCompareByValue) {
  hashtable* t2 = ht_create_d2(5);
  double k[2] = {0.5, -2.0};
  int data = 0;
  ht_insert(t2, k, &data);
  double same[2] = {0.5, -2.0};
  double other[2] = {-2.0, 0.5};
  EXPECT_EQ(ht_find(t2, same), &data);
  EXPECT_EQ(ht_find(t2, other), nullptr);
  // A key stored with 0.0 is found with -0.0 and the other way round, whatever the table size.
  for (int size : {1, 5, 7, 31, 1024}) {
    hashtable* tz = ht_create_d2(size);
    double stored[2] = {0.0, 3.0}, stored_neg[2] = {2.0, -0.0};
    int a = 1, b = 2;
    ht_insert(tz, stored, &a);
    ht_insert(tz, stored_neg, &b);
    double probe[2] = {-0.0, 3.0}, probe_pos[2] = {2.0, 0.0};
    EXPECT_EQ(ht_find(tz, probe), &a) << size;
    EXPECT_EQ(ht_find(tz, probe_pos), &b) << size;
    ht_destroy(tz);
  }
  double nan2[2] = {NAN, 0.0};
  ht_insert(t2, nan2, &data);
  EXPECT_EQ(ht_find(t2, nan2), nullptr);  // NaN is never equal, not even to itself
  ht_destroy(t2);

  // The string table keeps its own copy of the key, so changing the caller's buffer after
  // insertion affects neither lookup.
  hashtable* ts = ht_create_str(3);
  char key[] = "alpha";
  ht_insert(ts, key, &data);
  key[0] = 'A';  // the table holds its own copy
  char probe[] = "alpha";
  EXPECT_EQ(ht_find(ts, probe), &data);
  EXPECT_EQ(ht_find(ts, key), nullptr);
  ht_destroy(ts);
}

TEST(NnHash, ProcessVisitsEveryEntry) {
  hashtable* t = ht_create_i2(4);
  std::vector<int> values(20);
  for (int i = 0; i < 20; ++i) {
    int k[2] = {i, -i};
    values[static_cast<size_t>(i)] = i;
    ht_insert(t, k, &values[static_cast<size_t>(i)]);
  }
  // The sum is static because a capture-free lambda is needed to convert to a plain function
  // pointer.
  static int sum;
  sum = 0;
  ht_process(t, [](void* d) { sum += *static_cast<int*>(d); });
  // ht_process hands each entry's data to the callback once, so the total is 0 + 1 + ... + 19 =
  // 190.
  EXPECT_EQ(sum, 190);
  // The bucket count stays at its creation value even with 20 entries, since the table never
  // resizes.
  EXPECT_EQ(ht_getsize(t), 4);
  ht_destroy(t);
}

// The stack starts with 50 slots and doubles only on the 51st push. Pops return the most recent
// push first, and reset empties the stack without shrinking its storage.
TEST(NnIStack, GrowsByDoublingAndKeepsOrder) {
  istack* s = istack_create();
  EXPECT_EQ(s->nallocated, 50);
  for (int i = 0; i < 50; ++i) istack_push(s, i);
  EXPECT_EQ(s->nallocated, 50);
  istack_push(s, 50);
  EXPECT_EQ(s->nallocated, 100);
  EXPECT_EQ(istack_getnentries(s), 51);
  EXPECT_EQ(istack_getentries(s)[50], 50);
  EXPECT_EQ(istack_contains(s, 17), 1);
  EXPECT_EQ(istack_contains(s, 51), 0);
  EXPECT_EQ(istack_pop(s), 50);
  EXPECT_EQ(istack_pop(s), 49);
  istack_reset(s);
  EXPECT_EQ(istack_getnentries(s), 0);
  EXPECT_EQ(s->nallocated, 100);
  istack_destroy(s);
  istack_destroy(nullptr);
}

TEST(NnCircle, BuildCases) {
  circle c;
  point a = {0, 0, 0}, b = {2, 0, 0}, d = {0, 2, 0};
  EXPECT_EQ(circle_build1(&c, &a, &b, &d), 1);
  EXPECT_DOUBLE_EQ(c.x, 1.0);
  EXPECT_DOUBLE_EQ(c.y, 1.0);
  // The radius is compared exactly with the double nearest to sqrt(2), the distance from (1, 1) to
  // each vertex.
  EXPECT_EQ(c.r, 1.4142135623730951);

  point l1 = {1, 1, 0}, l2 = {2, 2, 0};
  // For collinear points both builders return 0 and set the centre and radius to NaN.
  EXPECT_EQ(circle_build1(&c, &a, &l1, &l2), 0);
  EXPECT_TRUE(std::isnan(c.x) && std::isnan(c.y) && std::isnan(c.r));
  EXPECT_EQ(circle_build2(&c, &a, &l1, &l2), 0);
  EXPECT_TRUE(std::isnan(c.x) && std::isnan(c.y) && std::isnan(c.r));

  // Nearly collinear: beyond the radius limit the centre is dropped, the status stays 1.
  point n1 = {1, 0, 0}, n2 = {2, 1e-9, 0};
  EXPECT_EQ(circle_build2(&c, &a, &n1, &n2), 1);
  EXPECT_TRUE(std::isnan(c.x) && std::isnan(c.y));
  EXPECT_FALSE(std::isnan(c.r));
  EXPECT_EQ(circle_build1(&c, &a, &n1, &n2), 1);
  EXPECT_FALSE(std::isnan(c.x));

  // On a well-shaped triangle build2 finds the same centre as build1.
  EXPECT_EQ(circle_build2(&c, &a, &b, &d), 1);
  EXPECT_DOUBLE_EQ(c.x, 1.0);
}

TEST(NnCircle, ContainsBoundaryAndNaN) {
  circle c = {0, 0, 5};
  point on = {3, 4, 0}, in = {1, 1, 0}, out = {3, 4.000001, 0}, nan = {NAN, 0, 0};
  // (3, 4) lies at distance exactly 5, so a point on the circle counts as contained. A NaN point
  // or a NaN centre is never contained.
  EXPECT_EQ(circle_contains(&c, &on), 1);
  EXPECT_EQ(circle_contains(&c, &in), 1);
  EXPECT_EQ(circle_contains(&c, &out), 0);
  EXPECT_EQ(circle_contains(&c, &nan), 0);
  circle cn = {NAN, 0, 5};
  EXPECT_EQ(circle_contains(&cn, &in), 0);
  // Squaring distances of about 1e200 would overflow a double. far lies at about 1.414e199 and
  // beyond at about 1.005e200, so the test checks that the decision still holds at this scale.
  circle huge = {0, 0, 1e200};
  point far = {1e199, 1e199, 0}, beyond = {1e200, 1e199, 0};
  EXPECT_EQ(circle_contains(&huge, &far), 1);
  EXPECT_EQ(circle_contains(&huge, &beyond), 0);
}

// The squared-distance shortcut must never disagree with the hypot comparison, also for points
// within a few ulps of the circle.
TEST(NnCircle, ContainsAgreesWithHypotNearTheBoundary) {
  // A nonzero --gtest_random_seed takes precedence over the fixed fallback, and the seed is
  // printed so a failure can be rerun.
  unsigned seed = ::testing::GTEST_FLAG(random_seed) ? ::testing::GTEST_FLAG(random_seed) : 12345u;
  std::printf("seed %u (--gtest_random_seed=N)\n", seed);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::uniform_int_distribution<int> ulps(-8, 8);
  int disagreements = 0;
  for (int i = 0; i < 200000; ++i) {
    // The scale ranges from 1e-6 to 1e6, and the radius is 0.5 to 2.5 times the scale.
    const double scale = std::pow(10.0, 6 * u(rng));
    circle c = {u(rng) * scale, u(rng) * scale, (u(rng) + 1.5) * scale};
    const double a = u(rng) * M_PI;
    double rr = c.r;
    // rr moves up to 8 ulps away from r, one nextafter step for each unit as k counts toward zero.
    for (int k = ulps(rng); k != 0; k += (k > 0 ? -1 : 1)) rr = std::nextafter(rr, k > 0 ? DBL_MAX : 0);
    // Every third case uses a relative change of up to 1e-12 instead.
    if (i % 3 == 0) rr = c.r * (1 + 1e-12 * u(rng));
    point p = {c.x + rr * std::cos(a), c.y + rr * std::sin(a), 0};
    const int expected = std::hypot(c.x - p.x, c.y - p.y) <= c.r;
    disagreements += circle_contains(&c, &p) != expected;
  }
  EXPECT_EQ(disagreements, 0);
}

// The centre-only form used by the interpolation must decide the radius limit exactly as
// circle_build2 does, also right at the limit.
TEST(NnCircle, CentreOnlyFormAgreesWithBuild2) {
  unsigned seed = ::testing::GTEST_FLAG(random_seed) ? ::testing::GTEST_FLAG(random_seed) : 999u;
  std::printf("seed %u (--gtest_random_seed=N)\n", seed);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int mismatches = 0, beyond = 0;
  for (int i = 0; i < 200000; ++i) {
    point p0 = {u(rng) * 100, u(rng) * 100, 0};
    point p1 = {p0.x + u(rng), p0.y + u(rng), 0};
    // p2 close to the line p0-p1, at offsets around the radius limit.
    const double t = 3 * u(rng);
    // The offset magnitude lies between 1e-10 and 1e-6, with alternating sign, measured
    // perpendicular to p0-p1 and scaled by its length.
    const double off = std::pow(10.0, -6 - 4 * std::fabs(u(rng))) * (i % 2 ? 1 : -1);
    point p2 = {p0.x + t * (p1.x - p0.x) - off * (p1.y - p0.y), p0.y + t * (p1.y - p0.y) + off * (p1.x - p0.x), 0};
    // Every seventh p2 lies on the line, up to rounding.
    if (i % 7 == 0) p2 = {p0.x + t * (p1.x - p0.x), p0.y + t * (p1.y - p0.y), 0};
    circle c;
    const int s1 = circle_build2(&c, &p0, &p1, &p2);
    double cx, cy;
    const int s2 = nn_detail::circle_build2_centre(&cx, &cy, &p0, &p1, &p2);
    // Both NaN counts as a match, because NaN never equals itself.
    const bool same = s1 == s2 && ((std::isnan(c.x) && std::isnan(cx)) || c.x == cx) &&
                      ((std::isnan(c.y) && std::isnan(cy)) || c.y == cy);
    mismatches += !same;
    // This counts cases where build2 drops the centre but returns 1, so more than 1000 cases must
    // reach the radius limit.
    beyond += s1 == 1 && std::isnan(c.x);
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_GT(beyond, 1000);
}

}  // namespace
