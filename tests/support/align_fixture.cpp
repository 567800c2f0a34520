/*
 * Builds and reads back test image stacks through the Zq library on the tests' stream, and makes
 * small landmark maps and affine matrices for the alignment tests. writeStack copies a StackSetup
 * into a layout and gives writeZqStack two callbacks: one sets file-wide header values, the other
 * fills each section's ten slot values and its pixels. readAllSections opens and closes the file
 * itself on kTestZqStream. runAlign runs the driver with stdout captured and reports a failure as
 * the program's main does.
 */
#include "align_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <iostream>
#include <utility>

#include "align4c.h"
#include "status_file.h"
#include "zq_img_io.h"
#include "zq_stack_writer.h"

namespace alignsupport {

using testsupport::kTestZqStream;

// Each term is a multiple of 0.25 with a distinct weight, so values differ across slots and
// sections; for example k = 2, z = 1, w = 0, t = 0 gives 0.5 + 1 + 10 = 11.5.
double sectionValue(int k, int z, int w, int t) {
  return 0.25 * k + 1.0 + 10.0 * z + 100.0 * w + 1000.0 * t;
}

StackSetup squareStack(int n, int nz, std::vector<double> wavelengths, int dataType) {
  StackSetup s;
  s.nx = s.ny = n;
  s.nz = nz;
  s.nw = static_cast<int>(wavelengths.size());
  s.dataType = dataType;
  s.wavelengths = std::move(wavelengths);
  return s;
}

bool writeStack(const std::string& path, const StackSetup& s, const PixelFn& fn) {
  testsupport::ZqStackLayout layout;
  layout.nx = s.nx;
  layout.ny = s.ny;
  layout.nz = s.nz;
  layout.nw = s.nw;
  layout.nt = s.nt;
  layout.pixelSize = s.pixelSize;
  layout.pixelSizeZ = 2.0 * s.pixelSize;
  layout.imageSequence = 2;
  layout.pixelType = s.dataType;
  layout.wavelengths = s.wavelengths;
  const auto header = [&s](int st) {
    ZqImgSetOrigin(st, 1.5, -2.5, 3.25);
    ZqImgSetLensID(st, 10612);
    ZqImgSetTimeStamp(st, 1.6e9);
    for (int w = 0; w < s.nw; ++w) {
      ZqImgSetIntenStats(st, w, 3.0 + w, 4000.0 + w, 77.5 + w);
      ZqImgSetDisplay(st, w, 20.0 + w, 3000.0 + w, 1.5);
    }
  };
  using Setter = int (*)(int, int, int, int, double);
  // The array order is the slot number k of sectionValue; reordering it would store each value in
  // another field and break tests that compare with sectionValue.
  static const Setter setters[10] = {ZqImgSetMin,
                                     ZqImgSetMax,
                                     ZqImgSetMean,
                                     ZqImgSetPosX,
                                     ZqImgSetPosY,
                                     ZqImgSetPosZ,
                                     ZqImgSetTime,
                                     ZqImgSetExpTime,
                                     ZqImgSetExcitationWavelength,
                                     ZqImgSetEmissionWavelength};
  // Pixels go to index r * nx + c, with size_t casts so the product cannot overflow int; the plane
  // must hold at least ny * nx values.
  const auto fill = [&s, &fn](int z, int w, int t, std::vector<float>& plane) {
    for (int k = 0; k < 10; ++k) setters[k](kTestZqStream, z, w, t, sectionValue(k, z, w, t));
    for (int r = 0; r < s.ny; ++r)
      for (int c = 0; c < s.nx; ++c)
        plane[static_cast<size_t>(r) * static_cast<size_t>(s.nx) + static_cast<size_t>(c)] =
            fn(z, w, t, r, c);
  };
  // Any nonzero status from writeZqStack becomes false.
  return testsupport::writeZqStack(path, layout, fill, header) == 0;
}

std::vector<float> readSection(const std::string& path, int z, int w, int t) {
  std::vector<float> plane;
  int nx = 0, ny = 0;
  // A failed read clears the plane, so an empty result always means the section could not be read,
  // even if part of it was filled.
  if (!testsupport::readZqSection(path, z, w, t, plane, nx, ny)) plane.clear();
  return plane;
}

std::vector<std::vector<float>> readAllSections(const std::string& path) {
  const int st = kTestZqStream;
  std::vector<std::vector<float>> all;
  // An unopenable file gives an empty list rather than sections of zeros.
  if (ZqImgOpen(st, path.c_str(), "ro") != 0) return all;
  const size_t count =
      static_cast<size_t>(ZqImgGetNumCols(st)) * static_cast<size_t>(ZqImgGetNumRows(st));
  const int nz = ZqImgGetNumZ(st), nw = ZqImgGetNumW(st), nt = ZqImgGetNumT(st);
  for (int z = 0; z < nz; ++z)
    for (int w = 0; w < nw; ++w)
      for (int t = 0; t < nt; ++t) {
        std::vector<float> plane(count);
        // A failed section stays as an empty vector, so positions still follow (z * nw + w) * nt +
        // t; with nw = 2 and nt = 1, section z = 1, w = 0 is at index 2.
        if (ZqImgMoveToZWT(st, z, w, t) != 0 || ZqImgRead(st, plane.data()) != 0) plane.clear();
        all.push_back(std::move(plane));
      }
  ZqImgClose(st);
  return all;
}

DataMap gridFieldMap(int n, double bend) {
  DataMap map;
  map.ref_channel = 528;
  map.mapSize = n;
  map.mapPixelSize = 65;
  WarpCorrection e;
  const int m = 25;
  e.refPoints.resize(2, m);
  e.warpedPoints.resize(2, m);
  for (int k = 0; k < m; ++k) {
    // k / 5 picks the lattice row and k % 5 the column, spaced (n - 5) / 4 apart; for n = 65 the
    // rows run from 2.3 to 62.3 before the small jitter.
    const double r = 2.3 + (n - 5.0) * (k / 5) / 4.0 + 0.17 * (k % 3);
    const double c = 1.9 + (n - 5.0) * (k % 5) / 4.0 + 0.13 * (k % 4);
    e.refPoints(0, k) = r;
    e.refPoints(1, k) = c;
    // With bend nonzero the row shift depends on sin(0.4 c), so the channel map is no longer
    // affine.
    e.warpedPoints(0, k) = 0.998 * r + 0.021 * c + 0.37 + bend * std::sin(0.4 * c);
    e.warpedPoints(1, k) = -0.017 * r + 1.003 * c - 0.61;
  }
  map.maps.push_back(e);
  map.channels.push_back(612);
  return map;
}

math::MatrixD lattice(double lo, double hi, double step) {
  std::vector<double> r, c;
  int k = 0;
  // k counts every point across all rows, so the jitter pattern does not restart on each row.
  for (double i = lo; i <= hi; i += step)
    for (double j = lo; j <= hi; j += step, ++k) {
      r.push_back(i + 0.13 * (k % 3));
      c.push_back(j + 0.11 * (k % 4));
    }
  math::MatrixD m(2, static_cast<Eigen::Index>(r.size()));
  for (size_t k2 = 0; k2 < r.size(); ++k2) {
    m(0, static_cast<Eigen::Index>(k2)) = r[k2];
    m(1, static_cast<Eigen::Index>(k2)) = c[k2];
  }
  return m;
}

math::MatrixD affine(double a, double b, double tx, double c, double d, double ty) {
  math::MatrixD A(3, 3);
  A << a, b, tx, c, d, ty, 0, 0, 1;
  return A;
}

// The third row of ones makes the points homogeneous; because A's last row is 0 0 1 it stays 1, so
// dropping it needs no division.
math::MatrixD throughInverse(const math::MatrixD& A, const math::MatrixD& ref) {
  math::MatrixD h(3, ref.cols());
  h.topRows(2) = ref;
  h.row(2).setOnes();
  return (A.inverse() * h).topRows(2);
}

DataMap oneEntryMap(int mapSize, int mapPixelSize, const math::MatrixD& ref,
                    const math::MatrixD& warped, int refWave, int channel) {
  DataMap m;
  m.ref_channel = refWave;
  m.mapSize = mapSize;
  m.mapPixelSize = mapPixelSize;
  WarpCorrection e;
  e.refPoints = ref;
  e.warpedPoints = warped;
  m.maps.push_back(e);
  m.channels.push_back(channel);
  return m;
}

AlignRun runAlign(const std::string& in, const char* out, const std::string& map, unsigned row,
                  unsigned col, const char* status) {
  // Capturing starts before the call, so r.out holds both the driver's own output and a failure
  // reason printed below.
  testing::internal::CaptureStdout();
  AlignRun r;
  const RunOutcome outcome = align4c(in.c_str(), out, map.c_str(), row, col, status);
  // As the program's main reports a failure: its reason on the console and in the status file.
  if (outcome.failed()) {
    std::cout << outcome.reason << std::endl;
    updateStatus(status, ("Alignment failed: " + outcome.reason).c_str(), 0.0);
  }
  r.result = outcome.failed() ? 0 : 1;
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

bool exists(const std::string& path) {
  struct stat st;
  // True for any existing path, file or directory.
  return stat(path.c_str(), &st) == 0;
}

}  // namespace alignsupport
