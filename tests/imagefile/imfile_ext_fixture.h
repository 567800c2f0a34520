#pragma once
// A stream on a fresh temporary file, closed on scope exit; for extended header and field tests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "im_internal.h"
#include "imsubs_c2.h"
#include "temp_file.h"

namespace testsupport {

// Bytes an open stream's header claims for its file: header, extended header, every section.
inline long long claimedFileBytes(int id) {
  const IMSUBS_STREAM* s = gsStreams[id];
  return 1024LL + s->iExtendedHdrSize +
         static_cast<long long>(s->iNumSecs) * s->iNumX * s->iNumY * s->iBytesPerPixel;
}

// A file whose header was written but none of its planes is incomplete and refused for reading;
// this gives it the blank (zero) planes a writer of empty sections would have stored.
inline void padToClaimedSize(const std::string& path, long long bytes) {
  if (static_cast<long long>(readFileBytes(path).size()) < bytes) {
    ASSERT_EQ(truncate(path.c_str(), bytes), 0);
  }
}

class ScratchStream {
 public:
  // Opens `id` as a new file; with nz > 0 also creates a header of nz x nw x nt x np 4x4 planes
  // (image sequence ZWTP), which gives a type 4 extended header with 3 field blocks.
  explicit ScratchStream(int id, int nz = 0, int nw = 1, int nt = 1, int np = 1)
      : id_(id), file_(".dv") {
    EXPECT_EQ(IMOpen(id_, const_cast<char*>(file_.c_str()), const_cast<char*>("new")), 0);
    if (nz > 0) {
      EXPECT_EQ(IMCrHdr3(id_, 4, 4, nz, nw, nt, np, 2, 6), 0);
    }
  }
  ~ScratchStream() { close(); }
  ScratchStream(const ScratchStream&) = delete;
  ScratchStream& operator=(const ScratchStream&) = delete;

  int id() const { return id_; }
  const int& rid() const { return id_; }  // for the by-pointer twins
  const std::string& path() const { return file_.path(); }
  IMSUBS_STREAM* rec() const { return gsStreams[id_]; }
  void close() {
    if (open_) IMClose(id_);
    open_ = false;
  }
  // Writes header and extended header, closes, and opens the file again with `attrib`.
  void writeAndReopen(const char* attrib = "ro") {
    EXPECT_EQ(IMWrHdr2(id_, 1), 0);
    const long long bytes = claimedFileBytes(id_);
    close();
    padToClaimedSize(file_.path(), bytes);
    EXPECT_EQ(IMOpen(id_, const_cast<char*>(file_.c_str()), const_cast<char*>(attrib)), 0);
    open_ = true;
  }

 private:
  int id_;
  TempFile file_;
  bool open_ = true;
};

}  // namespace testsupport
