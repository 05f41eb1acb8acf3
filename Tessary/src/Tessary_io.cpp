#include "Tessary_io.h"

// ---- field and spectrum files ----

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

namespace {

using cimg_library::cimg::split_filename;

bool hasExtension(const char* filename, const char* ext) {
  return !cimg_library::cimg::strcasecmp(split_filename(filename), ext);
}

// White-space-separated words of a text file, read one at a time.
class WordReader {
 public:
  explicit WordReader(std::FILE* f) : f_(f) {}

  // Next word into `w`; false at the end of the file. A word longer than kMaxWord is cut to
  // kMaxWord characters and marked with a trailing '~', so that its cut digits are never
  // taken for a (smaller) number.
  bool next(std::string& w) {
    w.clear();
    int c;
    while ((c = getc_unlocked(f_)) != EOF && std::isspace(c)) {
    }
    if (c == EOF) return false;
    bool cut = false;
    do {
      if (w.size() < kMaxWord)
        w.push_back(static_cast<char>(c));
      else
        cut = true;
    } while ((c = getc_unlocked(f_)) != EOF && !std::isspace(c));
    if (cut) w.push_back('~');
    return true;
  }

 private:
  // Longer than any value write_MotionFile prints: "%.6f" of the most negative double has 317
  // characters.
  static constexpr std::size_t kMaxWord = 400;
  std::FILE* f_;
};

// True when the whole word is a decimal integer that fits an int.
bool parseInt(const std::string& w, int& v) {
  if (w.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long x = std::strtol(w.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

// True when the whole word is a real number.
bool parseReal(const std::string& w, double& v) {
  if (w.empty()) return false;
  char* end = nullptr;
  v = std::strtod(w.c_str(), &end);
  return *end == '\0';
}

// A word as it may be shown in a message: at most 32 characters, control bytes as '?'.
std::string printable(const std::string& w) {
  std::string s = w.substr(0, 32);
  for (char& c : s)
    if (!std::isprint(static_cast<unsigned char>(c))) c = '?';
  if (w.size() > 32) s += "...";
  return s;
}

// The shortest record is four one-character words with their separators ("0 0 0 0\n"), so a
// file of n bytes holds at most n / 7 records. Checking the header against this refuses a
// huge W*H before anything is allocated. Streams without a size (pipes) get a fixed ceiling.
constexpr long long kMinRecordBytes = 7;
constexpr long long kMaxRecordsUnsized = 1LL << 28;

bool recordsFit(const char* filename, long long records) {
  struct stat st;
  if (stat(filename, &st) == 0 && S_ISREG(st.st_mode))
    return records <= static_cast<long long>(st.st_size) / kMinRecordBytes;
  return records <= kMaxRecordsUnsized;
}

// The image library's INRIMAGE reader allocates the image its header announces before reading
// a sample, reads a file whose data end early without complaint (the missing samples stay
// undefined), and refuses an unknown pixel type only after allocating. Returns why the file
// cannot be read as announced, or "" when it can; also "" when the file cannot be opened, which
// the library's reader then reports. A malformed header raises the reader's own exception.
std::string inrProblem(const char* filename) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(filename, "rb"), std::fclose);
  if (!f) return "";
  int opt[8];  // XDIM, YDIM, ZDIM, VDIM, type (0 integer, 1 float), sign, PIXSIZE, byte order
  CImg<float>::_load_inr_header(f.get(), opt, nullptr);  // throws as load_inr would
  const int bits = opt[6];
  // The sample types the reader knows: integers of 8, 16 or 32 bits, floats of 32 or 64.
  const bool known = (opt[4] == 0 && (bits == 8 || bits == 16 || bits == 32)) ||
                     (opt[4] == 1 && (bits == 32 || bits == 64));
  if (!known)
    return "its samples (TYPE " + std::to_string(opt[4]) + ", PIXSIZE=" + std::to_string(bits) +
           " bits) are of a kind the INRIMAGE reader does not know";
  const long start = std::ftell(f.get());
  if (start < 0 || std::fseek(f.get(), 0, SEEK_END) != 0) return "";
  const long end = std::ftell(f.get());
  // In long double: the product of four ints times 8 is exact there. The reader also
  // allocates one row of XDIM·VDIM samples, even for an image without rows.
  const long double row = (long double)opt[0] * opt[3] * (bits / 8);
  const long double rows = (long double)opt[1] * opt[2];
  const long double needed = row * (rows > 0 ? rows : 1);
  if (needed <= (long double)(end - start)) return "";
  return "its header announces " + std::to_string(opt[0]) + "x" + std::to_string(opt[1]) + "x" +
         std::to_string(opt[2]) + "x" + std::to_string(opt[3]) + " samples of " +
         std::to_string(bits) + " bits, but it holds only " + std::to_string(end - start) +
         " bytes of data: it holds fewer samples than its header announces";
}

}  // namespace

void read_MotionFileHeader(const char* filename, int& W, int& H, int& code) {
  code = 0;
  std::FILE* f = std::fopen(filename, "r");
  if (!f) {
    std::printf("Impossible to open file [%s]. Empty field!\n", filename);
    code = kMotionReadError;
    return;
  }
  WordReader words(f);
  std::string w, h;
  const bool read = words.next(w) && words.next(h);
  std::fclose(f);
  int width = 0, height = 0;
  if (!read || !parseInt(w, width) || !parseInt(h, height) || width <= 0 || height <= 0) {
    std::printf("/!\\ Impossible to read file %s: its first line must hold the width and the "
                "height as positive integers. Empty field!\n",
                filename);
    code = kMotionReadError;
    return;
  }
  if (!recordsFit(filename, static_cast<long long>(width) * height)) {
    std::printf("/!\\ Impossible to read file %s: its header asks for %dx%d records, more than "
                "the file can hold. Empty field!\n",
                filename, width, height);
    code = kMotionReadError;
    return;
  }
  W = width;
  H = height;
}

void read_MotionFileData(const char* filename, int W, int H, double* U, double* V, int& code) {
  code = 0;
  std::FILE* f = std::fopen(filename, "r");
  if (!f) {
    std::printf("Impossible to open file %s. Exit !\n", filename);
    code = kMotionReadError;
    return;
  }
  WordReader words(f);
  std::string w, h;
  // Ends the progress line and reports why the read failed.
  const auto fail = [&](const std::string& why) {
    std::printf("\n/!\\ Impossible to read file %s: %s\n", filename, why.c_str());
    std::fflush(stdout);
    std::fclose(f);
    code = kMotionReadError;
  };

  std::printf("lecture fichier %s: ", filename);
  int fileW = 0, fileH = 0;
  if (!words.next(w) || !words.next(h) || !parseInt(w, fileW) || !parseInt(h, fileH)) {
    fail("its first line must hold the width and the height as integers.");
    return;
  }
  std::printf("dimensions ( %dx%d ) ; ", fileW, fileH);
  if (fileW != W || fileH != H) {
    std::printf("Bad dimensions ....\n");
    std::fflush(stdout);
    std::exit(1);
  }
  std::printf("fields ( ");
  for (int k = 0; k < 4; ++k) {
    if (!words.next(w)) {
      fail("it ends before its column line.");
      return;
    }
    std::printf("%s ", w.c_str());
  }
  std::printf(")");

  const long n = static_cast<long>(W) * H;
  std::string word[4];
  for (long k = 0; k < n; ++k) {
    int got = 0;
    while (got < 4 && words.next(word[got])) ++got;
    if (got < 4) {
      fail("it ends after " + std::to_string(k) + " of " + std::to_string(n) + " records.");
      return;
    }
    int i = 0, j = 0;
    double u = 0, v = 0;
    const bool ok[4] = {parseInt(word[0], i), parseInt(word[1], j), parseReal(word[2], u),
                        parseReal(word[3], v)};
    for (int c = 0; c < 4; ++c)
      if (!ok[c]) {
        fail("record " + std::to_string(k + 1) + " holds '" + printable(word[c]) +
             "' where a number is expected.");
        return;
      }
    U[k] = u;
    V[k] = v;
  }
  std::fclose(f);
  std::printf(" >> Done !\n");
}

CImg<double> read_MotionFile(const char* filename, int& code) {
  CImg<double> field;
  int W = 0, H = 0;
  read_MotionFileHeader(filename, W, H, code);
  if (code != 0) return field;
  try {
    field.assign(W, H, 2, 1, 0.0);
  } catch (const cimg_library::CImgException&) {
    std::printf("/!\\ Impossible to read file %s: no memory for a %dx%d field. Empty field!\n",
                filename, W, H);
    code = kMotionReadError;
    return CImg<double>();
  }
  read_MotionFileData(filename, W, H, field.data(0, 0, 0), field.data(0, 0, 1), code);
  if (code != 0) field.assign();
  return field;
}

void read_MotionFile(const char* filename, int& W, int& H, double*& U, double*& V, int& code) {
  read_MotionFileHeader(filename, W, H, code);
  if (code != 0) std::exit(code);
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  U = new (std::nothrow) double[n]();
  V = new (std::nothrow) double[n]();
  if (!U || !V) {
    std::printf("/!\\ Impossible to read file %s: no memory for a %dx%d field.\n", filename, W, H);
    std::exit(kMotionReadError);
  }
  read_MotionFileData(filename, W, H, U, V, code);
  if (code != 0) std::exit(code);
}

CImg<double> loadMotion(const char* filename) {
  CImg<double> field;
  bool loaded = false;
  if (hasExtension(filename, "motion")) {
    int code = 0;
    field = read_MotionFile(filename, code);
    loaded = code == 0;
  } else if (hasExtension(filename, "inr")) {
    const std::string problem = inrProblem(filename);
    if (problem.empty()) {
      field.load_inr(filename);
      // Two vector components (VDIM=2) are the two channels of one slice: U and V.
      if (field.depth() == 1 && field.spectrum() == 2) field.permute_axes("xycz");
      loaded = !field.is_empty();
    } else {
      std::printf("/!\\ Impossible to read file %s: %s.\n", filename, problem.c_str());
    }
  } else {
    std::printf("/!\\ Unknown extension in file %s. Use .motion or .inr!\n", filename);
  }
  if (!loaded) std::printf("/!\\ Impossible to load %s, empty field returned...\n", filename);
  std::fflush(stdout);
  return field;
}

int saveMotion(const char* filename, const CImg<double>& field) {
  int code = 0;
  if (hasExtension(filename, "motion")) {
    // Shared views: the slices are written in place, without a copy.
    const CImg<double> U = field.get_shared_slice(0), V = field.get_shared_slice(1);
    write_MotionFile(filename, field.width(), field.height(), U.data(), V.data(), code);
  } else if (hasExtension(filename, "inr")) {
    // The image library writes an empty image as a 0-byte file without complaint.
    if (field.is_empty()) {
      std::printf("/!\\ Empty field: nothing to write to %s.\n", filename);
      code = kMotionWriteError;
    } else {
      // The INRIMAGE header must say "float": the file holds single-precision samples.
      constexpr long long kInrHeaderBytes = 256;
      const CImg<float> samples(field);
      code = checkedWrite(
          filename, [&](std::FILE* f) { samples.save_inr(f); },
          kInrHeaderBytes + (long long)samples.size() * (long long)sizeof(float));
    }
  } else {
    std::printf("/!\\ Unknown extension in file %s. Use .motion or .inr!\n", filename);
    code = kMotionUnknownExtension;
  }
  if (code != 0) std::printf("/!\\ Impossible to save %s ... Sorry about that ^_^.\n", filename);
  std::fflush(stdout);
  return code;
}

CImg<double> loadIm(const char* filename) {
  CImg<double> im;
  if (hasExtension(filename, "nc")) return im;
  if (hasExtension(filename, "inr")) {
    const std::string problem = inrProblem(filename);
    if (!problem.empty())
      throw cimg_library::CImgIOException("loadIm(): cannot read file '%s': %s.", filename,
                                          problem.c_str());
  }
  im.load(filename);
  return im;
}

int checkedWrite(const char* filename, const std::function<void(std::FILE*)>& write,
                 long long expectedBytes) {
  std::FILE* f = std::fopen(filename, "wb");
  if (!f) {
    std::printf("Impossible to open file %s. Exit !\n", filename);
    std::fflush(stdout);
    return kMotionWriteError;
  }
  std::string why;
  try {
    write(f);
  } catch (const cimg_library::CImgException&) {
    why = "the image writer failed (see its report above)";
  }
  // Buffered data reach the device only now: a full disk or an exceeded file-size limit shows
  // in the flush or the close, never in the writes before them.
  int err = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) err = errno ? errno : EIO;
  const long written = std::ftell(f);
  if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
  if (why.empty() && err) why = std::string("write error (") + std::strerror(err) + ")";
  if (why.empty()) {
    // Only a regular file can be measured (a device or a pipe takes what it is given).
    struct stat st;
    const long long expected = expectedBytes >= 0 ? expectedBytes : written;
    if (stat(filename, &st) != 0)
      why = "it is gone after closing";
    else if (S_ISREG(st.st_mode) && (long long)st.st_size != expected)
      why = "it holds " + std::to_string((long long)st.st_size) + " of " +
            std::to_string(expected) + " bytes";
  }
  if (why.empty()) return 0;
  std::printf("/!\\ Impossible to write file %s: %s.\n", filename, why.c_str());
  std::fflush(stdout);
  return kMotionWriteError;
}

bool findNonFinite(const CImg<double>& im, int& x, int& y, int& z, int& c) {
  cimg_forXYZC(im, i, j, k, l) if (!std::isfinite(im(i, j, k, l))) {
    x = i;
    y = j;
    z = k;
    c = l;
    return true;
  }
  return false;
}

// ---- end of field and spectrum files ----

// ---- legacy readers ----

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

CImg<double> read_aUVFile(const char* name, int W, int H, int Wf, int Hf, int x0, int y0) {
  if (W <= 0 || H <= 0) {
    std::cerr << "read_aUVFile: window " << W << "x" << H << " for file " << name
              << " is empty; nothing read." << std::endl;
    return CImg<double>();
  }
  CImg<double> field(W, H, 2, 1, 0.0);
  std::ifstream file(name);
  if (!file) {
    std::cout << "\t\t/!\\ file not found, 0-filled image returned." << std::endl;
    return field;
  }
  if (Wf <= 0 || Hf <= 0) {
    std::cerr << "read_aUVFile: grid " << Wf << "x" << Hf << " for file " << name
              << " is empty; 0-filled image returned." << std::endl;
    return field;
  }
  // Records come column by column, rows from the bottom. Grid row r from the
  // bottom is row Hf − 1 − r from the top; only records inside the window are
  // kept, so no grid-sized buffer is needed.
  const long long expected = (long long)Wf * Hf;
  long long read = 0;
  bool complete = true;
  for (int x = 0; x < Wf && complete; ++x)
    for (int r = 0; r < Hf; ++r) {
      double i, j, u, v;  // i and j are ignored; read as reals so "1.0" parses too
      if (!(file >> i >> j >> u >> v)) {
        complete = false;
        break;
      }
      ++read;
      const int wx = x - x0, wy = Hf - 1 - r - y0;
      if (wx >= 0 && wx < W && wy >= 0 && wy < H) {
        field(wx, wy, 0) = u;
        field(wx, wy, 1) = -v;
      }
    }
  if (!complete) {
    std::cout << "\t\t/!\\ file " << name << ": only " << read << " of " << expected
              << " records could be read; the missing values are 0." << std::endl;
    return field;
  }
  std::cout << "file " << name << " successfully loaded." << std::endl;
  return field;
}

namespace {

// Reads one header line (without its end) of at most 999 characters; false at
// end of file or on a longer line.
bool readHeaderLine(std::FILE* f, std::string& line) {
  line.clear();
  int ch;
  while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
    if (line.size() >= 999) return false;
    line.push_back((char)ch);
  }
  return ch != EOF || !line.empty();
}

// Splits a header line into whole decimal integers; false if any word is not one.
bool parseIntegers(const std::string& line, std::vector<long>& values) {
  values.clear();
  const char* p = line.c_str();
  while (true) {
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (!*p) return true;
    char* end;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno ||
        (*end && *end != ' ' && *end != '\t' && *end != '\r'))
      return false;
    values.push_back(v);
    p = end;
  }
}

}  // namespace

CImg<short> read_pgm(const char* name, int w, int h, int x0, int y0) {
  std::FILE* f = std::fopen(name, "rb");
  if (!f) {
    std::fprintf(stderr, "read_pgm: cannot open file %s; empty image returned.\n", name);
    return CImg<short>();
  }
  auto refuse = [&](const char* why) {
    std::fprintf(stderr, "read_pgm: file %s: %s; empty image returned.\n", name, why);
    std::fclose(f);
    return CImg<short>();
  };

  // Magic line (not checked), then any number of '#' comment lines.
  std::string line;
  readHeaderLine(f, line);
  int ch;
  while ((ch = std::fgetc(f)) == '#')
    while ((ch = std::fgetc(f)) != EOF && ch != '\n') {}
  if (ch != EOF) std::ungetc(ch, f);

  // "W0 H0", then the maximum on its own line (or as a third number on the same
  // line). The samples start right after that line end, whatever byte follows.
  std::vector<long> values;
  if (!readHeaderLine(f, line) || !parseIntegers(line, values) ||
      (values.size() != 2 && values.size() != 3))
    return refuse("malformed dimension line");
  const long W0 = values[0], H0 = values[1];
  if (W0 <= 0 || H0 <= 0 || W0 > 32767 || H0 > 32767)
    return refuse("image dimensions must be between 1 and 32767");
  long maxValue;
  if (values.size() == 3) {
    maxValue = values[2];
  } else {
    if (!readHeaderLine(f, line) || !parseIntegers(line, values) || values.size() != 1)
      return refuse("malformed maximum line");
    maxValue = values[0];
  }
  if (maxValue != 255 && maxValue != 1023) {
    std::printf("Can't read images %s Kresmory problem def=%d (255 ou 1023)!", name, (int)maxValue);
    std::fclose(f);
    std::exit(1);
  }
  const long bytesPerSample = maxValue == 255 ? 1 : 2;
  const long dataStart = std::ftell(f);
  if (dataStart < 0 || std::fseek(f, 0, SEEK_END) != 0) return refuse("cannot seek in the file");
  const long fileSize = std::ftell(f);
  if (fileSize - dataStart < (long)(W0 * H0 * bytesPerSample))
    return refuse("the file is shorter than its header says");
  if (w <= 0 || h <= 0 || x0 < 0 || y0 < 0 || (long)x0 + w > W0 || (long)y0 + h > H0)
    return refuse("the window lies outside the image");

  CImg<short> res(w, h);
  std::vector<unsigned char> row((size_t)w * bytesPerSample);
  for (int j = 0; j < h; ++j) {
    const long offset = dataStart + (((long)y0 + j) * W0 + x0) * bytesPerSample;
    if (std::fseek(f, offset, SEEK_SET) != 0 || std::fread(row.data(), 1, row.size(), f) != row.size())
      return refuse("read error");
    for (int i = 0; i < w; ++i) {
      if (bytesPerSample == 1) {
        res(i, j) = row[i];
      } else {
        std::uint16_t v;
        std::memcpy(&v, &row[2 * (size_t)i], 2);
        res(i, j) = (short)v;
      }
    }
  }
  std::fclose(f);
  return res;
}

void read_lidar(const char* name, double* data, int W, int H, int& code) {
  code = 0;
  std::FILE* f = std::fopen(name, "rb");
  if (!f) {
    std::cerr << "Impossible d'ouvrir le fichier " << name << std::endl;
    code = 1;
    return;
  }
  std::cout << "lecture fichier " << name << std::endl;
  if (W > 0 && H > 0) {
    const size_t n = (size_t)W * H;
    std::vector<float> values(n, 0.f);
    const size_t got = std::fread(values.data(), sizeof(float), n, f);
    // Column by column in the file: value i is (x, y) = (i / H, i % H).
    for (size_t i = 0; i < n; ++i) data[(i / H) + (size_t)W * (i % H)] = values[i];
    if (got < n) {
      std::cerr << "read_lidar: file " << name << " holds only " << got << " of " << n
                << " values; the missing elements are 0." << std::endl;
      code = 2;
    }
  }
  std::fclose(f);
}

// ---- end of legacy readers ----
