// Whole-section write and read of 1024x1024 planes through the image file library, per pixel
// type (conversion on: floats in, floats out).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imsubs_c2.h"

namespace {

constexpr int kN = 1024;
constexpr int kPlanes = 8;

std::string tempName() {
  char buf[] = "/tmp/corvane_bench_XXXXXX";
  const int fd = mkstemp(buf);
  if (fd >= 0) close(fd);
  return buf;
}

// Writes kPlanes copies of plane as a new file of the given pixel type.
void writeFile(const std::string& path, int type, std::vector<float>& plane) {
  IMOpen(1, const_cast<char*>(path.c_str()), const_cast<char*>("new"));
  IMCrHdr3(1, kN, kN, kPlanes, 1, 1, 1, 2, type);
  IMPosn(1, 0, 0);  // the new header moved the first pixel
  for (int z = 0; z < kPlanes; ++z) IMWrSec(1, plane.data());
  IMWrHdr2(1, 1);
  IMClose(1);
}

void BM_WriteSections(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const std::string path = tempName();
  std::vector<float> plane(kN * kN);
  for (size_t k = 0; k < plane.size(); ++k) plane[k] = static_cast<float>(k % 70000) - 100.0f;
  for (auto _ : state) writeFile(path, type, plane);
  state.SetItemsProcessed(state.iterations() * kPlanes * kN * kN);
  unlink(path.c_str());
}

void BM_ReadSections(benchmark::State& state) {
  const int type = static_cast<int>(state.range(0));
  const std::string path = tempName();
  std::vector<float> plane(kN * kN, 3.0f);
  writeFile(path, type, plane);
  for (auto _ : state) {
    IMOpen(1, const_cast<char*>(path.c_str()), const_cast<char*>("ro"));
    for (int z = 0; z < kPlanes; ++z) IMRdSec(1, plane.data());
    IMClose(1);
    benchmark::DoNotOptimize(plane.data());
  }
  state.SetItemsProcessed(state.iterations() * kPlanes * kN * kN);
  unlink(path.c_str());
}

BENCHMARK(BM_WriteSections)->Arg(0)->Arg(1)->Arg(2)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadSections)->Arg(0)->Arg(1)->Arg(2)->Arg(6)->Arg(7)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
