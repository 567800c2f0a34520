#include "align_progress.h"

#include <cstdint>
#include <cstdio>
#include <string>

void AlignProgress::update(int w, int nWaves, int z, int nz, int nt) {
  if (statusFile() == nullptr) return;
  char message[96];
  std::snprintf(message, sizeof message, "Wavelength: %d Z: %d of %d", w + 1, z + 1, nz);
  // 64-bit products: the same values as int products for every real stack, and no overflow.
  showDone(message, static_cast<int64_t>(nWaves) * nz * nt);
}
