/*
 * Builds the default output path from the input path and reference wavelength.
 */
#include "align_naming.h"

#include "path_identity.h"

std::string alignDefaultOutputName(const char* input, int refChannel) {
  return dropFromFileName(input, 3) + "_" + std::to_string(refChannel) + "_dewarp.zq";
}
