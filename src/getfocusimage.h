#pragma once
// Best-focus plane selection of one wavelength of an open calibration image.
#include "common.h"
#include "mathtypes.h"
#include "zq_stream.h"

// Normalised variance: population variance divided by the mean. NaN for a plane of mean 0 or an
// empty plane, 0 for a constant plane of non-zero mean.
double getVar(const math::MatrixD& plane);

// The plane of a focus selection that could not be read, and the image library's status.
struct FocusReadFailure {
  int z = -1;
  int status = 0;
};

// Scores every Z plane of wavelength index `wave` of image (info: its record) at time point 0 with
// getVar and returns the sharpest in `plane` (numCols x numRows, file pixel order) and its index in
// `bestZ`. Planes are read as the alignment reads them (readPlane: NaN pixels become 0). Returns 0
// when a plane was chosen; 1 when none scored above 0 (a constant plane never does) or the wave
// does not exist; 2 when a plane could not be positioned or read (that plane and the status go
// to `failure` when given). On 1 and 2 `plane` is left as passed and bestZ = -1.
int getfocusimage(ZqStream& image, int wave, const ZqFileInfo& info, math::MatrixD& plane,
                  int& bestZ, FocusReadFailure* failure = nullptr);
