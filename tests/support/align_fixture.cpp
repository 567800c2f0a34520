#include "align_fixture.h"

#include "im_stream.h"
#include "zq_img_io.h"

namespace alignsupport {

namespace {
const int kFixtureStream = 41;
}

double sectionValue(int k, int z, int w, int t) {
  return 0.25 * k + 1.0 + 10.0 * z + 100.0 * w + 1000.0 * t;
}

bool writeStack(const std::string& path, const StackSpec& s, const PixelFn& fn) {
  const int st = kFixtureStream;
  if (ZqImgCreate(st, path.c_str(), s.nx, s.ny, s.nz, s.nw, s.nt, s.pixelSize, s.pixelSize,
                  2.0 * s.pixelSize, 2, s.dataType, 1) != 0)
    return false;
  // Set again after creation: the create call replaces sizes of 0 or less by 1.
  ZqImgSetPixelSize(st, s.pixelSize, s.pixelSize, 2.0 * s.pixelSize);
  ZqImgSetOrigin(st, 1.5, -2.5, 3.25);
  ZqImgSetLensID(st, 10612);
  ZqImgSetTimeStamp(st, 1.6e9);
  for (int w = 0; w < s.nw; ++w) {
    if (static_cast<size_t>(w) < s.wavelengths.size())
      ZqImgSetWavelength(st, w, s.wavelengths[static_cast<size_t>(w)]);
    ZqImgSetIntenStats(st, w, 3.0 + w, 4000.0 + w, 77.5 + w);
    ZqImgSetDisplay(st, w, 20.0 + w, 3000.0 + w, 1.5);
  }
  using Setter = int (*)(int, int, int, int, double);
  const Setter setters[10] = {ZqImgSetMin,
                              ZqImgSetMax,
                              ZqImgSetMean,
                              ZqImgSetPosX,
                              ZqImgSetPosY,
                              ZqImgSetPosZ,
                              ZqImgSetTime,
                              ZqImgSetExpTime,
                              ZqImgSetExcitationWavelength,
                              ZqImgSetEmissionWavelength};
  std::vector<float> plane(static_cast<size_t>(s.nx) * static_cast<size_t>(s.ny));
  bool ok = true;
  for (int z = 0; z < s.nz; ++z)
    for (int w = 0; w < s.nw; ++w)
      for (int t = 0; t < s.nt; ++t) {
        for (int k = 0; k < 10; ++k) setters[k](st, z, w, t, sectionValue(k, z, w, t));
        for (int r = 0; r < s.ny; ++r)
          for (int c = 0; c < s.nx; ++c)
            plane[static_cast<size_t>(r) * static_cast<size_t>(s.nx) + static_cast<size_t>(c)] =
                fn(z, w, t, r, c);
        ok = ok && ZqImgMoveToZWT(st, z, w, t) == 0 && ZqImgWrite(st, plane.data()) == 0;
      }
  return ZqImgClose(st) == 0 && ok;
}

std::vector<float> readSection(const std::string& path, int z, int w, int t) {
  const int st = kFixtureStream;
  if (ZqImgOpen(st, path.c_str(), "ro") != 0) return {};
  std::vector<float> plane(static_cast<size_t>(ZqImgGetNumCols(st)) *
                           static_cast<size_t>(ZqImgGetNumRows(st)));
  if (ZqImgMoveToZWT(st, z, w, t) != 0 || ZqImgRead(st, plane.data()) != 0) plane.clear();
  IMClose(st);
  return plane;
}

std::vector<std::vector<float>> readAllSections(const std::string& path) {
  const int st = kFixtureStream;
  std::vector<std::vector<float>> all;
  if (ZqImgOpen(st, path.c_str(), "ro") != 0) return all;
  const size_t count =
      static_cast<size_t>(ZqImgGetNumCols(st)) * static_cast<size_t>(ZqImgGetNumRows(st));
  const int nz = ZqImgGetNumZ(st), nw = ZqImgGetNumW(st), nt = ZqImgGetNumT(st);
  for (int z = 0; z < nz; ++z)
    for (int w = 0; w < nw; ++w)
      for (int t = 0; t < nt; ++t) {
        std::vector<float> plane(count);
        if (ZqImgMoveToZWT(st, z, w, t) != 0 || ZqImgRead(st, plane.data()) != 0) plane.clear();
        all.push_back(std::move(plane));
      }
  IMClose(st);
  return all;
}

}  // namespace alignsupport
