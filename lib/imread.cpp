#include "imread.h"

// Only CImg's in-process loaders: no external converters (ImageMagick, GraphicsMagick, ...)
// are ever started and nothing is displayed.
#ifndef cimg_display
#define cimg_display 0
#endif
#include <CImg.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace math {
namespace {

// CImg's generic load() hands formats it cannot read itself (and URLs) to external programs;
// here only its built-in readers are reached, chosen by the file's content where it has a
// signature and by the extension otherwise.
// The formats CImg reads itself that carry a signature.
const char* signature(const char* path) {
  char h[16] = {};
  std::FILE* f = std::fopen(path, "rb");
  if (!f) throw cimg_library::CImgIOException("imread: cannot open '%s'", path);
  const std::size_t n = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  if (n >= 2 && h[0] == 'B' && h[1] == 'M') return "bmp";
  if (n >= 3 && h[0] == 'P' && (h[1] == 'f' || h[1] == 'F') && space(h[2])) return "pfm";
  if (n >= 3 && h[0] == 'P' && h[1] >= '1' && h[1] <= '9' && space(h[2])) return "pnm";
  if (n >= 9 && !std::strncmp(h, "#INRIMAGE", 9)) return "inr";
  if (n >= 7 && !std::strncmp(h, "PANDORE", 7)) return "pan";
  return nullptr;
}

template <typename Pixel>
void loadInProcess(cimg_library::CImg<Pixel>& img, const char* path) {
  using cimg_library::CImgIOException;
  const char* type = signature(path);
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  const std::string ext = dot && (!slash || dot > slash) ? dot + 1 : "";
  auto is = [&](const char* e) { return strcasecmp(ext.c_str(), e) == 0; };
  if (type && !std::strcmp(type, "bmp")) {
    img.load_bmp(path);
  } else if (type && !std::strcmp(type, "pnm")) {
    img.load_pnm(path);
  } else if (type && !std::strcmp(type, "pfm")) {
    img.load_pfm(path);
  } else if (type && !std::strcmp(type, "inr")) {
    img.load_inr(path);
  } else if (type && !std::strcmp(type, "pan")) {
    img.load_pandore(path);
  } else if (!type && is("cimg")) {
    img.load_cimg(path);
  } else if (!type && (is("hdr") || is("nii"))) {
    img.load_analyze(path);
  } else if (!type && (is("dlm") || is("csv"))) {
    img.load_dlm(path);
  } else if (!type && (is("asc") || is("txt"))) {
    img.load_ascii(path);
  } else {
    throw CImgIOException("imread: unsupported image format of '%s'", path);
  }
}

template <typename Pixel, typename Matrix>
bool load(const char* path, Matrix& M) {
  cimg_library::CImg<Pixel> img;
  loadInProcess(img, path);
  const int w = img.width(), h = img.height();
  M.resize(h, w);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) M(r, c) = static_cast<typename Matrix::Scalar>(img(c, r, 0, 0));
  return true;
}

}  // namespace

bool imread(const char* path, MatrixUS& M) { return load<unsigned short>(path, M); }
bool imread(const char* path, MatrixD& M) { return load<float>(path, M); }
bool imread(const char* path, MatrixI& M) { return load<unsigned char>(path, M); }

}  // namespace math
