// Legacy readers: aUV text fields, raw grey images behind a PGM-style header,
// lidar float grids.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Tessary_io.h"
#include "cli_util.h"

namespace {

// Writes the bytes unchanged in binary mode, so embedded NUL bytes and sample bytes above 127
// reach the file as given. Callers must build the string with its full length for NULs to survive.
void writeFile(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// Builds a "P5" header from the magic line, the optional comment lines (each carrying its own line
// end) and the dimension text, with one newline before the samples. For example, pgmHeader("4
// 2\n255") gives "P5\n4 2\n255\n".
std::string pgmHeader(const std::string& dims, const std::string& comments = "") {
  return "P5\n" + comments + dims + "\n";
}

}  // namespace

TEST(ReadAUVFile, TurnsBottomUpGridToTopDown) {
  cli::TempDir dir;
  // Records (x, y, u, v) column by column, rows counted from the bottom.
  writeFile(dir / "f.aUV",
            "0 0 1.5 10\n"
            "0 1 2.5 20\n"
            "1 0 3.5 30\n"
            "1 1 4.5 40\n");
  // The reader reports its status on standard output. Capturing it keeps the test log quiet and
  // lets the success line be checked.
  testing::internal::CaptureStdout();
  // Across these tests the first two numbers set the output width and height, and the last two
  // shift the window over the grid. Here the window covers the whole 2×2 grid.
  const CImg<double> uv = read_aUVFile((dir / "f.aUV").c_str(), 2, 2, 2, 2, 0, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(uv.width(), 2);
  ASSERT_EQ(uv.height(), 2);
  // Slice 0 holds U and slice 1 holds V.
  ASSERT_EQ(uv.depth(), 2);
  // U(x, y) = u of grid point (x, 1 − y); V = −v of it.
  EXPECT_EQ(uv(0, 0, 0), 2.5);
  // Pixel (0, 1) is grid point (0, 1 − 1 = 0), whose record "0 0 1.5 10" gives u = 1.5.
  EXPECT_EQ(uv(0, 1, 0), 1.5);
  EXPECT_EQ(uv(1, 0, 0), 4.5);
  EXPECT_EQ(uv(1, 1, 0), 3.5);
  // Pixel (0, 0) is grid point (0, 1), whose record has v = 20, so the V slice holds −20.
  EXPECT_EQ(uv(0, 0, 1), -20);
  EXPECT_EQ(uv(0, 1, 1), -10);
  EXPECT_EQ(uv(1, 0, 1), -40);
  EXPECT_EQ(uv(1, 1, 1), -30);
  // The success line names the path exactly as it was passed.
  EXPECT_NE(out.find("file " + (dir / "f.aUV").string() + " successfully loaded.\n"),
            std::string::npos);
}

TEST(ReadAUVFile, WindowBeyondTheGridIsZero) {
  cli::TempDir dir;
  writeFile(dir / "f.aUV", "0 0 1 0\n0 1 2 0\n1 0 3 0\n1 1 4 0\n");
  testing::internal::CaptureStdout();
  // A 3×3 window over a 2×2 grid: the pixels past the grid's last row and column stay 0.
  const CImg<double> big = read_aUVFile((dir / "f.aUV").c_str(), 3, 3, 2, 2, 0, 0);
  // Origin x = 1 moves the window one column right. Pixel (0, 0) then shows turned row 0, column
  // 1, which is 4, and window column 1 lies past the grid, so it reads 0.
  const CImg<double> shifted = read_aUVFile((dir / "f.aUV").c_str(), 2, 2, 2, 2, 1, 0);
  testing::internal::GetCapturedStdout();
  // Turned grid: row 0 = (2, 4), row 1 = (1, 3).
  const double expectedBig[3][3] = {{2, 4, 0}, {1, 3, 0}, {0, 0, 0}};
  // Checks all nine pixels and names the coordinates of any mismatch.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(big(x, y, 0), expectedBig[y][x]) << x << "," << y;
  EXPECT_EQ(shifted(0, 0, 0), 4);
  EXPECT_EQ(shifted(0, 1, 0), 3);
  EXPECT_EQ(shifted(1, 0, 0), 0);
  EXPECT_EQ(shifted(1, 1, 0), 0);
}

TEST(ReadAUVFile, MissingOrShortFileGivesZerosAndSaysSo) {
  cli::TempDir dir;
  testing::internal::CaptureStdout();
  // With the file missing, the result still has the window's 3×2 size with two slices, all zero.
  const CImg<double> missing = read_aUVFile((dir / "none.aUV").c_str(), 3, 2, 3, 2, 0, 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Checked as the whole output, so nothing else may be printed.
  EXPECT_EQ(out, "\t\t/!\\ file not found, 0-filled image returned.\n");
  ASSERT_TRUE(missing.is_sameXYZC(3, 2, 2, 1));
  // A sum of absolute values of 0 proves every element is zero, whatever its sign.
  EXPECT_EQ(missing.get_abs().sum(), 0);

  // Three of four records, the third one cut off by text where a number belongs.
  writeFile(dir / "short.aUV", "0 0 1 5\n0 1 2 6\n1 0 x 7\n");
  testing::internal::CaptureStdout();
  // Parsing stops at "x", leaving records (0,0,u=1) and (0,1,u=2). Once turned, pixel (0,0) is
  // grid (0,1), giving 2, and pixel (0,1) is grid (0,0), giving 1. Column 1 never arrived, so it
  // stays 0.
  const CImg<double> partial = read_aUVFile((dir / "short.aUV").c_str(), 2, 2, 2, 2, 0, 0);
  out = testing::internal::GetCapturedStdout();
  // The count compares records read with the grid's 2·2 = 4 points.
  EXPECT_NE(out.find("only 2 of 4 records"), std::string::npos) << out;
  EXPECT_EQ(out.find("successfully loaded"), std::string::npos);
  EXPECT_EQ(partial(0, 0, 0), 2);
  EXPECT_EQ(partial(0, 1, 0), 1);
  EXPECT_EQ(partial(1, 0, 0), 0);
  EXPECT_EQ(partial(1, 1, 0), 0);
  // The V of pixel (0, 0) is −v of record "0 1 2 6", which is −6.
  EXPECT_EQ(partial(0, 0, 1), -6);
}

// A NUL byte ends a number for the stream: a record whose number holds one is not read (its
// values stay 0), as no record after it, wherever the NUL stands, the last record included.
TEST(ReadAUVFile, ANulByteInsideANumberEndsTheRecordsRead) {
  using namespace std::string_literals;
  cli::TempDir dir;
  // Each case pairs the file text, with a NUL spliced into one number, with the number of records
  // the reader must report.
  const struct {
    std::string text;
    int read;  // records read before the damaged one
  } cases[] = {
      {"0 0 1 5\n0 1 2 6\n1 0 3 -3.05\0e-38\n1 1 4 8\n"s, 2},
      {"0 0 1 5\n0 1 2 6\n1 0 3.0\0" "1 7\n1 1 4 8\n"s, 2},
      {"0 0 1 5\n0 1 2 6\n1 0 3 7\n1 1 4 8\0e-38\n"s, 3},
  };
  // The same file name is rewritten for each case, so no earlier content carries over.
  for (const auto& c : cases) {
    writeFile(dir / "nul.aUV", c.text);
    testing::internal::CaptureStdout();
    const CImg<double> uv = read_aUVFile((dir / "nul.aUV").c_str(), 2, 2, 2, 2, 0, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The reported count must match the case: 2 when the NUL falls in record 3, 3 when it falls in
    // the last one.
    EXPECT_NE(out.find("only " + std::to_string(c.read) + " of 4 records"), std::string::npos)
        << c.read << ": " << out;
    // Record 3 is grid point (1, 0), pixel (1, 1) once turned; record 4 is pixel (1, 0).
    EXPECT_EQ(uv(1, 1, 1), c.read > 2 ? -7 : 0) << c.read;
    // Record 4 is never counted in any case, even when only its exponent follows the NUL, so its V
    // stays 0.
    EXPECT_EQ(uv(1, 0, 1), 0) << c.read;
  }
}

TEST(ReadPgm, SkipsCommentsAndKeepsWhitespaceSampleBytes) {
  cli::TempDir dir;
  // 4×2 image whose first samples are 10 ('\n') and 32 (' ').
  const std::string samples = {10, 32, 9, (char)200, 1, 2, 3, (char)255};
  // Two comment lines, the second just "#", sit between the magic line and the dimensions.
  writeFile(dir / "a.pgm", pgmHeader("4 2\n255", "# made by hand\n#\n") + samples);
  // The arguments after the path are window width, height, x0 and y0. Here the window spans the
  // whole 4×2 image.
  const CImg<short> all = read_pgm((dir / "a.pgm").c_str(), 4, 2, 0, 0);
  ASSERT_TRUE(all.is_sameXY(4, 2));
  const short expected[8] = {10, 32, 9, 200, 1, 2, 3, 255};
  // Samples come back in raster order, including bytes that are whitespace characters in text.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(all[i], expected[i]) << i;

  // A 2×1 window at (2, 1) takes row 1, columns 2 and 3: samples 4 + 2 = 6 and 7, which are 3 and
  // 255.
  const CImg<short> window = read_pgm((dir / "a.pgm").c_str(), 2, 1, 2, 1);
  ASSERT_TRUE(window.is_sameXY(2, 1));
  EXPECT_EQ(window(0, 0), 3);
  EXPECT_EQ(window(1, 0), 255);

  // The maximum may also stand on the dimension line.
  writeFile(dir / "b.pgm", pgmHeader("4 2 255") + samples);
  // The maximum on the dimension line yields the same image as on its own line.
  EXPECT_EQ(read_pgm((dir / "b.pgm").c_str(), 4, 2, 0, 0), all);
}

TEST(ReadPgm, ReadsTenBitSamples) {
  cli::TempDir dir;
  const std::uint16_t values[6] = {0, 1023, 10, 32, 512, 7};
  // The bytes are the host's in-memory layout of each 16-bit value, two bytes per sample.
  std::string samples(reinterpret_cast<const char*>(values), sizeof values);
  writeFile(dir / "a.pgm", pgmHeader("3 2\n1023") + samples);
  // A 2×2 window at x0 = 1 takes row 0, columns 1–2 (1023, 10) and row 1, columns 1–2 (values 4
  // and 5: 512, 7).
  const CImg<short> im = read_pgm((dir / "a.pgm").c_str(), 2, 2, 1, 0);
  ASSERT_TRUE(im.is_sameXY(2, 2));
  EXPECT_EQ(im(0, 0), 1023);
  EXPECT_EQ(im(1, 0), 10);
  EXPECT_EQ(im(0, 1), 512);
  EXPECT_EQ(im(1, 1), 7);
}

TEST(ReadPgm, OtherMaximumEndsTheProcess) {
  cli::TempDir dir;
  // Eight zero bytes give four samples at two bytes each, so only the maximum 4095 is at issue.
  writeFile(dir / "a.pgm", pgmHeader("2 2\n4095") + std::string(8, '\0'));
  // Kept as a std::string so the pointer handed over inside the death-test child stays valid.
  const std::string name = (dir / "a.pgm").string();
  // The message goes to standard output, without a line end; the child sends
  // that stream to standard error so the death test can read it.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        read_pgm(name.c_str(), 2, 2, 0, 0);
      },
      testing::ExitedWithCode(1), "Can't read images .*a\\.pgm Kresmory problem def=4095 \\(255 ou 1023\\)!$");
}

TEST(ReadPgm, RefusesWhatItCannotReadSafely) {
  cli::TempDir dir;
  // Each case holds a label for failure messages, the file bytes and the window arguments.
  // "shorter than its header" needs 30000·30000 bytes but has 8. "one sample short" needs 3·3·2 =
  // 18 bytes but has 17.
  struct Case {
    const char* what;
    std::string content;
    int w, h, x0, y0;
  } cases[] = {
      {"dimensions not numbers", pgmHeader("four 2\n255") + std::string(8, 'a'), 1, 1, 0, 0},
      {"zero width", pgmHeader("0 2\n255") + std::string(8, 'a'), 1, 1, 0, 0},
      {"negative height", pgmHeader("2 -2\n255") + std::string(8, 'a'), 1, 1, 0, 0},
      {"too large for a short", pgmHeader("40000 2\n255") + std::string(8, 'a'), 1, 1, 0, 0},
      {"maximum not a number", pgmHeader("2 2\nmax") + std::string(8, 'a'), 1, 1, 0, 0},
      // A NUL byte would end a line for strtol: "4 2<NUL>0" read as 4 2, "255<NUL>0" as 255.
      {"NUL inside the height", pgmHeader(std::string("4 2\0" "0\n255", 9)) + std::string(8, 'a'), 1, 1, 0, 0},
      {"NUL inside the maximum", pgmHeader(std::string("4 2\n255\0" "0", 9)) + std::string(8, 'a'), 1, 1, 0, 0},
      {"shorter than its header", pgmHeader("30000 30000\n255") + std::string(8, 'a'), 1, 1, 0, 0},
      {"one sample short", pgmHeader("3 3\n1023") + std::string(17, 'a'), 1, 1, 0, 0},
      {"window to the right", pgmHeader("4 4\n255") + std::string(16, 'a'), 2, 2, 3, 0},
      {"window below", pgmHeader("4 4\n255") + std::string(16, 'a'), 4, 5, 0, 0},
      {"window negative corner", pgmHeader("4 4\n255") + std::string(16, 'a'), 2, 2, -1, 0},
      {"empty file", "", 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    writeFile(dir / "bad.pgm", c.content);
    // Refusals are reported on standard error, which is captured for every case.
    testing::internal::CaptureStderr();
    const CImg<short> im = read_pgm((dir / "bad.pgm").c_str(), c.w, c.h, c.x0, c.y0);
    const std::string err = testing::internal::GetCapturedStderr();
    // Every refused input must give an empty image rather than a partly filled one.
    EXPECT_TRUE(im.is_empty()) << c.what;
    // The message must name the offending file.
    EXPECT_NE(err.find((dir / "bad.pgm").string()), std::string::npos) << c.what << ": " << err;
  }
  testing::internal::CaptureStderr();
  EXPECT_TRUE(read_pgm((dir / "none.pgm").c_str(), 1, 1, 0, 0).is_empty());
  // A file that cannot be opened is reported with "cannot open".
  EXPECT_NE(testing::internal::GetCapturedStderr().find("cannot open"), std::string::npos);
}

TEST(ReadLidar, ColumnMajorFileToRowMajorArray) {
  cli::TempDir dir;
  // The file holds the six floats in the order 1 to 6.
  const float values[6] = {1, 2, 3, 4, 5, 6};
  writeFile(dir / "g.bin", std::string(reinterpret_cast<const char*>(values), sizeof values));
  double data[6];
  int code = -1;
  testing::internal::CaptureStdout();
  // Called with 2 and 3 as the grid sizes. The result code is written through the last argument.
  read_lidar((dir / "g.bin").c_str(), data, 2, 3, code);
  // Success prints exactly one line naming the file.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lecture fichier " + (dir / "g.bin").string() + "\n");
  EXPECT_EQ(code, 0);
  // The trace fits data[r·2 + c] = file[c·3 + r]. For example, data[1] = file[3] = 4 and data[2] =
  // file[1] = 2.
  const double expected[6] = {1, 4, 2, 5, 3, 6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(data[i], expected[i]) << i;
}

TEST(ReadLidar, MissingAndShortFiles) {
  cli::TempDir dir;
  // The 9s show that a missing file leaves the array untouched.
  double data[6] = {9, 9, 9, 9, 9, 9};
  int code = -1;
  testing::internal::CaptureStderr();
  read_lidar((dir / "none.bin").c_str(), data, 2, 3, code);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Impossible d'ouvrir le fichier " + (dir / "none.bin").string() + "\n");
  // Code 1 marks a file that could not be opened.
  EXPECT_EQ(code, 1);
  for (double d : data) EXPECT_EQ(d, 9);

  // Four of six values, the last one cut in half: the missing elements are 0.
  const float values[5] = {1, 2, 3, 4, 5};
  // 18 bytes hold four whole floats and two bytes of the fifth. The partial value does not count.
  writeFile(dir / "short.bin", std::string(reinterpret_cast<const char*>(values), 18));
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  read_lidar((dir / "short.bin").c_str(), data, 2, 3, code);
  testing::internal::GetCapturedStdout();
  // Only complete values are counted: 4 of the 2·3 = 6 expected.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("4 of 6 values"), std::string::npos);
  // Code 2 marks a short file.
  EXPECT_EQ(code, 2);
  // Elements mapping to file indices 4 and 5 (data[3] and data[5]) are set to 0, overwriting the
  // earlier 9s.
  const double expected[6] = {1, 4, 2, 0, 3, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(data[i], expected[i]) << i;
}
