/*
 * Writes and reads synthetic image stacks through the Zq and IM libraries, using the one stream
 * number kTestZqStream. writeZqStack creates a file, sets its pixel sizes, wavelengths and caller
 * header values, then asks the filler for each section and writes it in layout order.
 * readZqSection and setPixelSizes open an existing file on that same stream and close it before
 * returning, while writeBlankPlanes works on a stream the caller already holds.
 */
#include "zq_stack_writer.h"

#include <cstdio>

#include "imsubs_c2.h"
#include "zq_img_io.h"

namespace testsupport {

int writeZqStack(const std::string& path, const ZqStackLayout& s, const ZqSectionFiller& fill,
                 const ZqHeaderSetter& header) {
  const int st = kTestZqStream;
  int status = ZqImgCreate(st, path.c_str(), s.nx, s.ny, s.nz, s.nw, s.nt, s.pixelSize, s.pixelSize,
                           s.pixelSizeZ, s.imageSequence, s.pixelType, 1);
  if (status != 0) {
    std::fprintf(stderr, "writeZqStack: cannot create %s\n", path.c_str());
    return status;
  }
  // Creation turns a pixel size of 0 or less into 1; the setter stores what it is given.
  ZqImgSetPixelSize(st, s.pixelSize, s.pixelSize, s.pixelSizeZ);
  for (int w = 0; w < s.nw && static_cast<size_t>(w) < s.wavelengths.size(); ++w)
    ZqImgSetWavelength(st, w, s.wavelengths[static_cast<size_t>(w)]);
  if (header) header(st);
  std::vector<float> plane(static_cast<size_t>(s.nx) * static_cast<size_t>(s.ny));
  // wavesOutermost swaps the z and w loops, with t always innermost. With nz 2 and nw 3 the order
  // is w0 z0, w0 z1, w1 z0 and so on; otherwise it is z0 w0, z0 w1, z0 w2, z1 w0.
  const int outer = s.wavesOutermost ? s.nw : s.nz, middle = s.wavesOutermost ? s.nz : s.nw;
  for (int i = 0; i < outer && status == 0; ++i)
    for (int j = 0; j < middle && status == 0; ++j)
      for (int t = 0; t < s.nt && status == 0; ++t) {
        const int z = s.wavesOutermost ? j : i, w = s.wavesOutermost ? i : j;
        fill(z, w, t, plane);
        status = ZqImgMoveToZWT(st, z, w, t);
        if (status == 0) status = ZqImgWrite(st, plane.data());
        if (status != 0)
          std::fprintf(stderr, "writeZqStack: cannot write section z %d w %d t %d of %s\n", z, w, t,
                       path.c_str());
      }
  // The close runs even after a failed write, and its status is returned only when every write
  // succeeded.
  const int closed = ZqImgClose(st);
  return status != 0 ? status : closed;
}

bool readZqSection(const std::string& path, int z, int w, int t, std::vector<float>& plane, int& nx,
                   int& ny) {
  const int st = kTestZqStream;
  if (ZqImgOpen(st, path.c_str(), "ro") != 0) return false;
  nx = ZqImgGetNumCols(st);
  ny = ZqImgGetNumRows(st);
  // Only z and w are checked against the header's counts, and the plane is zeroed before the read.
  bool ok = nx > 0 && ny > 0 && z < ZqImgGetNumZ(st) && w < ZqImgGetNumW(st);
  if (ok) {
    plane.assign(static_cast<size_t>(nx) * static_cast<size_t>(ny), 0.f);
    ok = ZqImgMoveToZWT(st, z, w, t) == 0 && ZqImgRead(st, plane.data()) == 0;
  }
  ZqImgClose(st);
  return ok;
}

int setPixelSizes(const std::string& path, float x, float y) {
  const int st = kTestZqStream;
  if (const int status = ZqImgOpen(st, path.c_str(), "rw")) return status;
  // A size of 0 is refused but kept: the callers plant such headers, so the status is not theirs.
  ZqImgSetPixelSize(st, x, y, ZqImgGetPixelSizeZ(st));
  return ZqImgClose(st);
}

int writeBlankPlanes(int stream) {
  int dims[3], sampling[3], start[3];
  if (const int st = IMRtSiz(stream, dims, sampling, start)) return st;
  std::vector<double> plane(static_cast<size_t>(dims[0]) * static_cast<size_t>(dims[1]) + 1, 0.0);
  if (const int st = IMPosn(stream, 0, 0)) return st;
  // dims[2] is taken as the number of sections, and each is written from position 0, 0 with the
  // same zero plane.
  for (int k = 0; k < dims[2]; ++k)
    if (const int st = IMWrSec(stream, plane.data())) return st;
  return 0;
}

}  // namespace testsupport
