// `cmake --install` of this build: what it puts under the prefix, and the installed programs
// running away from the source and build trees.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>

#include "cimg_config.h"
#include "cli_util.h"

namespace {

namespace fs = std::filesystem;
using cimg_library::CImg;

// The regular files under `dir`, as paths relative to it.
std::set<std::string> filesUnder(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

// A 32×32 pair of blurred random particles, the second moved one pixel to the right.
void writePair(const cli::TempDir& dir) {
  CImg<double> im(32, 32, 1, 1, 0.0);
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> at(0, 31);
  for (int k = 0; k < 32 * 32 / 12; ++k) im(at(gen), at(gen)) = 255;
  im.blur(1.2f).normalize(0, 255);
  CImg<unsigned char>(im).save((dir / "i0.pgm").c_str());
  CImg<unsigned char>(im.get_shift(1, 0, 0, 0, 2)).save((dir / "i1.pgm").c_str());
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Install, PutsTheProgramsAndCoefficientFilesUnderThePrefix) {
  cli::TempDir tmp;
  const fs::path prefix = tmp / "prefix";
  const cli::Result install = cli::run(std::string("'") + CMAKE_EXE + "' --install '" + BUILD_DIR +
                                           "' --prefix '" + prefix.string() + "'",
                                       tmp.path());
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  // The two programs and every coefficient file, and nothing else: no library, test,
  // benchmark or fuzz target.
  const fs::path coefDir = prefix / "share" / "wavflow" / "vectorsNew";
  std::set<std::string> expected = {"bin/wavflow", "bin/zovuzevov"};
  const fs::path shipped = fs::path(SOURCE_DIR) / "vectorsNew";
  for (const std::string& name : filesUnder(shipped))
    expected.insert("share/wavflow/vectorsNew/" + name);
  EXPECT_GT(expected.size(), 100u);
  EXPECT_EQ(filesUnder(prefix), expected);
  for (const std::string& name : filesUnder(shipped))
    EXPECT_EQ(cli::slurp(coefDir / name), cli::slurp(shipped / name)) << name;

  // The installed wavflow keeps Debian's serial OpenBLAS: the default libopenblas.so.0 is the
  // threaded build.
  const std::string wavflow = (prefix / "bin" / "wavflow").string();
  const cli::Result libs = cli::run("LD_TRACE_LOADED_OBJECTS=1 '" + wavflow + "'", tmp.path());
  EXPECT_TRUE(contains(libs.out, "/openblas-serial/libopenblas.so")) << libs.out;

  // A run that reads coefficient files, from the installed directory, gives the field of the
  // build's program with the source tree's files, bit for bit.
  const std::string reads = " -i0 i0.pgm -i1 i1.pgm -div0 0 -r 1 -a 1 -out ./";
  cli::TempDir installed, built;
  writePair(installed);
  writePair(built);
  const cli::Result r =
      cli::run("'" + wavflow + "'" + reads + " -coef '" + coefDir.string() + "/'", installed.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const cli::Result b = cli::run(std::string("'") + WAVFLOW_EXE + "'" + reads + " -coef '" +
                                     shipped.string() + "/'",
                                 built.path());
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_EQ(cli::slurp(installed / "UV.motion"), cli::slurp(built / "UV.motion"));

  // The default run reads no coefficient file, so it needs no -coef; the installed zovuzevov
  // reads its result. The pair is a synthetic one moved by a random field: the estimate of the
  // pure translation above can be uniform, which has no spectrum to fit.
  const cli::Result d =
      cli::run("'" + wavflow + "' -i0 i0.pgm -i1 i0.pgm -fac 0.3 -out d_", installed.path());
  ASSERT_EQ(d.status, 0) << d.out << d.err;
  const cli::Result z = cli::run("'" + (prefix / "bin" / "zovuzevov").string() +
                                     "' -uv d_UV.motion -out z_",
                                 installed.path());
  EXPECT_EQ(z.status, 0) << z.out << z.err;
  EXPECT_TRUE(fs::exists(installed / "z_spectrumSlopeFactor.txt"));
}

}  // namespace
