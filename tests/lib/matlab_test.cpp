/*
 * Tests math::matwrite, matread, matdump and the stream listing of MatlabFile against MAT-file
 * bytes built by the matfixture helpers. Write tests call matwrite, let inspect split the file
 * into header, first tag and inflated array element, and compare that element with an expected
 * byte string. Read tests write fixture bytes or a matwrite output, then check which MatlabFile
 * map each variable lands in, with stdout and stderr captured to pin the exact messages.
 * Single-variable matwrite writes NAME.mat in the working directory, so those tests first switch
 * into a temporary directory with ScopedChdir. Two tests exchange files with an external numerics
 * oracle and are skipped without it.
 */
#include "matlab.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "matlab_fixture.h"
#include "numerics_oracle.h"
#include "temp_file.h"

namespace {

using math::MatlabFile;
using math::MatrixD;
using math::MatrixI;
using math::VectorD;
using math::VectorI;
using namespace matfixture;

// Pieces of a written file as inspect splits it; only size is set when the file is shorter than
// 136 bytes.
struct Written {
  std::string header;   // the 128 header bytes
  std::uint32_t type;   // tag of the first element
  // Byte count from the first tag; for a compressed element it is the length of the zlib stream
  // that starts at offset 136.
  std::uint32_t count;
  std::string element;  // the decompressed array element
  std::size_t size;     // the whole file
};

// Copies the header and the first 8-byte tag, with its fields in host byte order, then inflates
// count bytes after the tag with room for 1 MiB plus 64 bytes. A file under 136 bytes yields zeros
// and empty strings, and a stream that fails to inflate leaves element empty, so either case makes
// the later element comparisons fail instead of reading out of bounds.
Written inspect(const std::string& path) {
  const std::string f = testsupport::readFileBytes(path);
  Written w{};
  w.size = f.size();
  if (f.size() < 136) return w;
  w.header = f.substr(0, 128);
  std::memcpy(&w.type, f.data() + 128, 4);
  std::memcpy(&w.count, f.data() + 132, 4);
  w.element = zlibUncompress(f.substr(136, w.count), 1 << 20);
  return w;
}

// A 2x3 double written alone must give one compressed element (type 15) that fills the rest of the
// file exactly.
TEST(Matwrite, WorkedExampleByteForByte) {
  testsupport::TempDir dir;
  ScopedChdir cd(dir.path());
  MatrixD X(2, 3);
  X << 1.5, -2, 3.25, 4, 5e-300, 6e100;
  ASSERT_TRUE(math::matwrite("X", X));
  const Written w = inspect(dir.path() + "/X.mat");
  ASSERT_EQ(w.type, 15u);
  EXPECT_EQ(w.size, 136u + w.count);

  // Expected miMATRIX element: tag 14 with a 104-byte body made of the flags element (type 6,
  // class byte 6), the dims element (type 5, values 2 and 3), the name as a full-form type-1
  // element of 1 byte padded to 8, and a type-9 data tag of 48 bytes. 16 + 16 + 16 + 8 + 48 = 104,
  // and the 8-byte tag brings it to the 112 asserted below.
  std::string want = u32(14) + u32(104) + u32(6) + u32(8) + std::string{6, 0, 0, 0} + u32(0) +
                     u32(5) + u32(8) + u32(2) + u32(3) + u32(1) + u32(1) + "X" +
                     std::string(7, '\0') + u32(9) + u32(48);
  // Values follow column by column, so X(1,0) comes second.
  for (double v : {X(0, 0), X(1, 0), X(0, 1), X(1, 1), X(0, 2), X(1, 2)}) want += raw(v);
  ASSERT_EQ(want.size(), 112u);
  EXPECT_EQ(w.element, want);

  EXPECT_EQ(w.header.substr(116), (std::string{0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x01, 'I', 'M'}));
  const std::string prefix = "MATLAB 5.0 MAT-file, Platform: GLNXA64, Created on: ";
  EXPECT_EQ(w.header.substr(0, prefix.size()), prefix);
  // c_str stops at the first NUL, so text is the written description without the zero fill after
  // it; at least 20 characters must follow the prefix.
  const std::string text = w.header.c_str();
  ASSERT_GT(text.size(), prefix.size() + 20);
  EXPECT_EQ(text.back(), '\n');  // asctime's own line end
}

// One name and the bytes its full-form element takes: the length rounded up to a multiple of 8.
struct NameCase {
  const char* name;
  std::uint32_t nameBytes;
};
// Exactly 8 characters, one over (9 rounds to 16), and short names (1 or 2 round to 8).
constexpr NameCase kNames[] = {{"ABCDEFGH", 8}, {"ABCDEFGHI", 16}, {"a", 8}, {"ab", 8}};

// In the inflated element, offset 4 holds the miMATRIX body size and offset 44 the name's byte
// count, because 8 tag bytes + 16 flags + 16 dims put the name tag at 40. The body is 48 fixed
// bytes (flags, dims, name tag, data tag) plus the padded name plus 32 bytes for four doubles; for
// ABCDEFGHI that is 48 + 16 + 32 = 96.
TEST(Matwrite, NamesArePaddedToEightBytes) {
  testsupport::TempDir dir;
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.name);
    MatlabFile f;
    f.matrixD[c.name] = MatrixD::Ones(2, 2);
    const std::string path = dir.path() + "/n.mat";
    ASSERT_TRUE(math::matwrite(path.c_str(), f));
    const Written w = inspect(path);
    std::uint32_t arrayCount, nameLen;
    std::memcpy(&arrayCount, w.element.data() + 4, 4);
    std::memcpy(&nameLen, w.element.data() + 44, 4);
    EXPECT_EQ(nameLen, std::strlen(c.name));
    EXPECT_EQ(arrayCount, 48 + c.nameBytes + 32);
    EXPECT_EQ(w.element.substr(48, std::strlen(c.name)), c.name);
  }
}

// An empty vector is written as a 1 x 0 array and reads back as nothing, not as one value.
TEST(Matread, EmptyVectorHoldsNoValue) {
  testsupport::TempDir dir;
  ScopedChdir cd(dir.path());
  ASSERT_TRUE(math::matwrite("e", VectorD(0)));
  MatlabFile in;
  ASSERT_TRUE(math::matread((dir.path() + "/e.mat").c_str(), in));
  EXPECT_EQ(in.vectorD.count("e"), 0u);
  EXPECT_EQ(in.dvals.count("e"), 0u);
}

// A three-element int vector becomes a 1x3 array whose class byte is still 6 while its data
// element is type 5. Twelve value bytes are padded by 4 zero bytes, so the body is 16 + 16 + 16 +
// 8 + 16 = 72.
TEST(Matwrite, IntVectorIsOneRowWithPadding) {
  testsupport::TempDir dir;
  ScopedChdir cd(dir.path());
  VectorI v(3);
  v << 7, -8, 9;
  ASSERT_TRUE(math::matwrite("v", v));
  const Written w = inspect(dir.path() + "/v.mat");
  const std::string want = u32(14) + u32(72) + u32(6) + u32(8) + std::string{6, 0, 0, 0} + u32(0) +
                           u32(5) + u32(8) + u32(1) + u32(3) + u32(1) + u32(1) + "v" +
                           std::string(7, '\0') + u32(5) + u32(12) + raw<std::int32_t>(7) +
                           raw<std::int32_t>(-8) + raw<std::int32_t>(9) + u32(0);
  EXPECT_EQ(w.element, want);
}

// The message for a failed open is compared exactly.
TEST(Matwrite, UnwritableTargetsReportFalse) {
  MatlabFile f;
  f.matrixD["A"] = MatrixD::Ones(4, 4);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(math::matwrite("/nonexistent-dir/a.mat", f));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not open /nonexistent-dir/a.mat for writing\n");
  // Buffered writes to a full device fail late, at close: still false.
  if (access("/dev/full", W_OK) == 0) {
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(math::matwrite("/dev/full", f));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Could not write /dev/full"),
              std::string::npos);
  }
}

// A variable without a name makes a file no reader loads: refused with a message, and no file
// is created (".mat" for a single variable) or truncated (a container's file).
TEST(Matwrite, EmptyNamesAreRefused) {
  // kept.mat holds known bytes, so the container case can show that the file was neither opened
  // nor truncated.
  testsupport::TempDir dir;
  ScopedChdir cd(dir.path());
  const std::string kept = dir.path() + "/kept.mat";
  testsupport::writeFileBytes(kept, "previous contents");
  struct Case {
    const char* what;
    std::function<bool()> write;
  };
  const Case cases[] = {
      {"double matrix", [] { return math::matwrite("", MatrixD(MatrixD::Ones(2, 2))); }},
      {"int matrix", [] { return math::matwrite("", MatrixI(MatrixI::Ones(2, 2))); }},
      {"double vector", [] { return math::matwrite("", VectorD(VectorD::Ones(3))); }},
      {"int vector", [] { return math::matwrite("", VectorI(VectorI::Ones(3))); }},
      {"null name", [] { return math::matwrite(nullptr, VectorI(VectorI::Ones(3))); }},
      {"container entry",
       [&] {
         MatlabFile f;
         f.matrixD["A"] = MatrixD::Ones(2, 2);
         f.vectorI[""] = VectorI::Ones(3);
         return math::matwrite(kept.c_str(), f);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(c.write());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Could not write a variable without a name\n");
    // access returns nonzero when the file is absent, which is the file a single-variable write
    // with an empty name would have produced.
    EXPECT_NE(access((dir.path() + "/.mat").c_str(), F_OK), 0);
    EXPECT_EQ(testsupport::readFileBytes(kept), "previous contents");
  }
}

// One file holding every stored kind, read back into a MatlabFile that already has an entry.
TEST(Matread, RoundTripsEveryKind) {
  testsupport::TempDir dir;
  MatlabFile out;
  out.matrixD["D"] = (MatrixD(3, 2) << 1, 2, 3, 4, 5, std::nan("")).finished();
  out.matrixI["I"] = (MatrixI(2, 3) << 1, -2, 3, 2147483647, -2147483647 - 1, 0).finished();
  out.vectorD["vd"] = (VectorD(4) << 0.5, 1.5, 2.5, 3.5).finished();
  out.vectorI["vi"] = (VectorI(3) << 1, 2, 3).finished();
  out.matrixD["one"] = (MatrixD(1, 1) << 42.5).finished();
  out.matrixD["row"] = (MatrixD(1, 3) << 1, 2, 3).finished();
  out.matrixD["col"] = (MatrixD(3, 1) << 4, 5, 6).finished();
  out.matrixI["empty"] = MatrixI(0, 3);
  out.dvals["ignored"] = 1.0;
  const std::string path = dir.path() + "/all.mat";
  ASSERT_TRUE(math::matwrite(path.c_str(), out));

  MatlabFile in;
  in.matrixD["D"] = MatrixD::Zero(1, 1);  // replaced
  ASSERT_TRUE(math::matread(path.c_str(), in));
  // Only D stays a matrix. The 1x1 double becomes a scalar in dvals, and the 1x3 and 3x1 doubles
  // both become vectors, so a row and a column read back alike.
  ASSERT_EQ(in.matrixD.size(), 1u);
  // NaN never equals itself, so the first two rows are compared whole and the last row value by
  // value.
  EXPECT_EQ(in.matrixD["D"].topRows(2), out.matrixD["D"].topRows(2));
  EXPECT_EQ(in.matrixD["D"](2, 0), 5.0);
  EXPECT_TRUE(std::isnan(in.matrixD["D"](2, 1)));
  // Covers the int32 extremes 2147483647 and -2147483648.
  EXPECT_EQ(in.matrixI["I"], out.matrixI["I"]);
  EXPECT_EQ(in.vectorD["vd"], out.vectorD["vd"]);
  EXPECT_EQ(in.vectorI["vi"], out.vectorI["vi"]);
  EXPECT_EQ(in.dvals["one"], 42.5);
  EXPECT_EQ(in.vectorD["row"], (VectorD(3) << 1, 2, 3).finished());
  EXPECT_EQ(in.vectorD["col"], (VectorD(3) << 4, 5, 6).finished());
  EXPECT_EQ(in.matrixI.count("empty"), 0u);  // no elements, nothing stored
  // dvals passed to matwrite are not written, so ignored does not come back.
  EXPECT_EQ(in.dvals.count("ignored"), 0u);
  EXPECT_TRUE(in.ivals.empty());
}

// One header text with its endian characters, the expected matread result and the exact stderr
// text.
struct HeaderCase {
  std::string text;
  char e0, e1;
  bool ok;
  std::string err;
};

TEST(Matread, HeaderChecks) {
  testsupport::TempDir dir;
  // The same valid 1x1 double s follows every header, so the header alone decides the outcome.
  const std::string body = compressed(array(6, 1, 1, "s", element(9, raw(2.0))));
  const HeaderCase cases[] = {
      {"matlab 5.0 MAT-file lower case", 'I', 'M', true, ""},
      {"MATLAB 7.3 MAT-file", 'I', 'M', false,
       "Invalid header MATLAB 7.3 MAT-file only matlab 5.0 format supported\n"},
      {"MATLAB 5.0 swapped", 'M', 'I', true,
       "Invalid header MATLAB 5.0 swapped only support native format.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.path() + "/h.mat";
    testsupport::writeFileBytes(path, header(c.text, c.e0, c.e1) + body);
    MatlabFile f;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(math::matread(path.c_str(), f), c.ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.err);
    EXPECT_EQ(f.dvals.count("s"), c.ok ? 1u : 0u);
  }
  MatlabFile f;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(math::matread((dir.path() + "/missing.mat").c_str(), f));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not open " + dir.path() + "/missing.mat for reading\n");
  // A 100-byte file, shorter than the 128-byte header, fails with a read error.
  testsupport::writeFileBytes(dir.path() + "/short.mat", header().substr(0, 100));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(math::matread((dir.path() + "/short.mat").c_str(), f));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Could not read " + dir.path() + "/short.mat read error\n");
}

// The variables here use storage types other than double, small elements, mixed and unknown data
// types, and a non-double class. matread must still succeed, report the unusual ones and store the
// rest.
TEST(Matread, StorageTypesAndSmallElements) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/t.mat";
  const std::string singles = raw(1.5f) + raw(-2.25f) + raw(3.0f);
  const std::string file =
      header() +
      compressed(array(6, 1, 1, "u8", smallElement(2, std::string(1, static_cast<char>(200))))) +
      compressed(array(6, 1, 3, "f", element(7, singles))) +
      compressed(array(6, 2, 2, "i16", element(3, raw<std::int16_t>(-1) + raw<std::int16_t>(2) +
                                                      raw<std::int16_t>(-3) + raw<std::int16_t>(4)))) +
      // Two data elements: the fill goes on with the second.
      compressed(array(6, 1, 4, "two", element(9, raw(1.0) + raw(2.0)) + element(5, raw(3) + raw(4)))) +
      compressed(array(6, 1, 1, "odd", element(8, raw(1.0)))) +
      compressed(array(6, 3, 1, "odd3", element(11, std::string(24, '\1')))) +
      compressed(array(2, 1, 1, "cell", element(9, raw(1.0)))) +
      u32(3) + u32(8) + raw(1.0);  // a top-level element of another type
  testsupport::writeFileBytes(path, file);
  MatlabFile f;
  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  // The top-level tag of type 3 is reported on stdout without failing the read; unknown data types
  // inside a variable are reported on stderr.
  ASSERT_TRUE(math::matread(path.c_str(), f));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Invalid type: 3\n");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Unknown type 8 for variable\nUnknown type 11 for variable\n");
  // A one-byte small element of type 2 is widened, so 200 reads as the scalar 200.
  EXPECT_EQ(f.dvals["u8"], 200.0);
  // The type-7 floats land in vectorI with their fractions dropped: 1.5 gives 1 and -2.25 gives
  // -2.
  EXPECT_EQ(f.vectorI["f"], (VectorI(3) << 1, -2, 3).finished());
  // int16 values fill the 2x2 column by column, so -1, 2, -3, 4 give the rows (-1, -3) and (2, 4).
  EXPECT_EQ(f.matrixI["i16"], (MatrixI(2, 2) << -1, -3, 2, 4).finished());
  EXPECT_EQ(f.vectorD["two"], (VectorD(4) << 1, 2, 3, 4).finished());
  // A variable whose only data element has an unknown type still becomes a scalar, and its value
  // is NaN.
  EXPECT_TRUE(std::isnan(f.dvals["odd"]));
  EXPECT_EQ(f.vectorI.count("odd3"), 0u);  // data of an unknown type hold no values
  // Class 2 is not read as a numeric array, so cell is not stored.
  EXPECT_EQ(f.dvals.count("cell"), 0u);
}

// Sections come in a fixed order and each has a heading even when empty; matrices print rows x
// columns, vectors their length and scalars their value.
TEST(Matread, StreamListing) {
  MatlabFile f;
  f.matrixI["A"] = MatrixI::Zero(3, 4);
  f.matrixD["B"] = MatrixD::Zero(2, 5);
  f.vectorD["v"] = VectorD::Zero(7);
  f.dvals["s"] = 2.5;
  f.ivals["i"] = 3;
  std::ostringstream os;
  os << f;
  EXPECT_EQ(os.str(),
            "= matrixD =\nB, size: 2x5\n= matrixI =\nA, size: 3x4\n= vectorD =\nv: 7\n"
            "= vectorI =\n= dvals =\ns: 2.5\n= ivals =\ni: 3\n");
}

// One compressed 1x1 double is followed by an uncompressed type-3 tag with no data. The element is
// 72 bytes (tag 8 + flags 16 + dims 16 + name 16 + data 16), so its tag reports 64. The dump
// prints the first 64 bytes of the element, counted from its tag, as six zero-padded decimal
// digits, eight to a line, and then reports the type-3 tag as invalid.
TEST(Matdump, ListsTheElementBytes) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/d.mat";
  const std::string el = array(6, 1, 1, "s", element(9, raw(0.0)));
  testsupport::writeFileBytes(path, header("MATLAB 5.0 dump") + compressed(el) + u32(3) + u32(0));
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(math::matdump(path.c_str()));
  const std::string out = ::testing::internal::GetCapturedStdout();
  std::string want = "Desc: MATLAB 5.0 dump\nEndian: IM\nvhead.type: 15\nvhead.length: " +
                     std::to_string(zlibCompress(el).size()) + "\nUncompressed size: 72\n" +
                     "head.type: 14\nhead.length: 64\n===========================\n";
  for (std::size_t i = 0; i < 64; ++i) {
    char b[16];
    std::snprintf(b, sizeof b, " %06d", static_cast<unsigned char>(el[i]));
    want += b;
    if (i % 8 == 7) want += "\n";
  }
  want += "===========================\nvhead.type: 3\nvhead.length: 0\nInvalid type: 3\n";
  EXPECT_EQ(out, want);
}

// The oracle's loadmat output gives each variable a name line, then its rows, columns and values,
// which are collected into got.
TEST(Matread, ScipyReadsWhatWeWrite) {
  SKIP_WITHOUT_NUMERICS_ORACLE();
  testsupport::TempDir dir;
  MatlabFile out;
  out.matrixD["D"] = (MatrixD(2, 3) << 1.5, -2, 3, 4, 5, 6e-300).finished();
  out.matrixI["I"] = (MatrixI(3, 2) << 1, -2, 3, 4, 5, 6).finished();
  out.vectorD["vd"] = (VectorD(3) << 0.25, 0.5, 0.75).finished();
  out.vectorI["vi"] = (VectorI(5) << 1, 2, 3, 4, 5).finished();
  const std::string path = dir.path() + "/w.mat";
  ASSERT_TRUE(math::matwrite(path.c_str(), out));
  ASSERT_TRUE(testsupport::runNumericsOracle({"loadmat", path, dir.path() + "/o"}));
  std::istringstream text(testsupport::readFileBytes(dir.path() + "/o"));
  std::string name;
  std::map<std::string, MatrixD> got;
  while (std::getline(text, name)) {
    int r, c;
    text >> r >> c;
    MatrixD M(r, c);
    // Values fill M in its storage order.
    for (Eigen::Index i = 0; i < M.size(); ++i) text >> M.data()[i];
    // Skips the rest of the value line so the next getline reads a name.
    text.ignore(1 << 20, '\n');
    got[name] = M;
  }
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got["D"], out.matrixD["D"]);
  // Integers come back as doubles and vectors as single rows, hence the casts and transposes.
  EXPECT_EQ(got["I"], out.matrixI["I"].cast<double>());
  EXPECT_EQ(got["vd"], out.vectorD["vd"].transpose());
  EXPECT_EQ(got["vi"], out.vectorI["vi"].cast<double>().transpose());
}

TEST(Matread, ReadsWhatScipyWrites) {
  SKIP_WITHOUT_NUMERICS_ORACLE();
  testsupport::TempDir dir;
  const MatrixD D = (MatrixD(3, 4) << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12.5).finished();
  const MatrixD V = (MatrixD(1, 5) << 1, 2, 3, 4, 5).finished();
  testsupport::writeMatrixText(dir.path() + "/d", D);
  testsupport::writeMatrixText(dir.path() + "/v", V);
  testsupport::writeMatrixText(dir.path() + "/s", (MatrixD(1, 1) << -7.25).finished());
  const std::string path = dir.path() + "/s.mat";
  // Each variable is a name, with an optional suffix, followed by the text file holding its
  // values; the same 3x4 table feeds plane and ints.
  ASSERT_TRUE(testsupport::runNumericsOracle({"savemat", path, "plane", dir.path() + "/d",
                                              "vec:row", dir.path() + "/v", "scalar",
                                              dir.path() + "/s", "ints:i4", dir.path() + "/d"}));
  MatlabFile f;
  ASSERT_TRUE(math::matread(path.c_str(), f));
  EXPECT_EQ(f.matrixD["plane"], D);
  // The 1x5 row reads back as a vector, compared with V transposed.
  EXPECT_EQ(f.vectorD["vec"], V.transpose());
  EXPECT_EQ(f.dvals["scalar"], -7.25);
  // int32 arrays are of another class than double: not read.
  EXPECT_EQ(f.matrixI.count("ints"), 0u);
}

}  // namespace
