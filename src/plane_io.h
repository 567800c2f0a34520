#pragma once
// Whole-plane transfers of the alignment: a plane of a stream read or written in one go.
#include <stdexcept>
#include <string>

#include "common.h"
#include "plane_buffer.h"
#include "zq_stream.h"

// A section of an image stream that could not be positioned, read or written; the driver turns it
// into one line naming the file, the plane and the reason: the library's, or with status 0 what
// the transfer refused (`refused`).
struct PlaneTransferError : std::runtime_error {
  PlaneTransferError(const char* action, int stream, int z, int w, int t, int p, int status,
                     const char* refused = nullptr);
  const char* action;  // "position", "read" or "write"
  int stream, z, w, t, p;
  int status;          // the image library's status, 0 when the transfer was refused before it
  std::string reason;  // the library's text for status, or what was refused
};

// The plane type of an image file's own pixels (numeric::kFilePixelTypes): floats for complex
// pixels and codes the table does not hold.
math::PixelType filePixelType(int dataType);

// Reads plane (z, w, t, p) of a stream into plane, a plane of floats (NaN and infinite
// pixels become 0), holding the image library's lock (ZqStream::locked) for the library calls
// alone; the stream's geometry and pixel type are those it was opened with.
// A plane that cannot be positioned or read throws PlaneTransferError, also (status 0) when plane
// holds fewer pixels than the stream's planes.
void readPlane(ZqStream& stream, int z, int w, int t, int p, math::PlaneBuffer& plane);
// Reads plane (z, w, t, p) of a stream as the file's own pixels, unconverted, into plane, a plane of
// that type (filePixelType); NaN and infinite pixels of floating-point types become 0. Throws
// PlaneTransferError as readPlane, also (status 0) for complex pixels, whose raw pairs no plane
// holds.
void readRawPlane(ZqStream& stream, int z, int w, int t, int p, math::PlaneBuffer& plane);
// Writes plane (z, w, t, p) of a stream and sets the minimum, maximum and mean of the section's
// record to those of the pixels written (writeSectionStats); the rest of the record stays as
// writeZqFile set it. A plane of the stream's own pixel type is written as it is; a plane of
// floats into a stream of another type is converted by the image library (an integer pixel
// clamped and truncated, a complex pixel given an imaginary part of 0). Throws
// PlaneTransferError as readPlane, also (status 0) for a plane of any other type or too few
// pixels.
void writePlane(ZqStream& stream, int z, int w, int t, int p, const math::PlaneBuffer& plane);
