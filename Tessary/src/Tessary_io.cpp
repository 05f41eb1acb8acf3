// Tessary_io: motion fields, images and spectra in their file formats, and checked writes.
#include "Tessary_io.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Tessary_fieldOp.h"
#include "Tessary_testHooks.h"
#include "availableMemory.h"
#include "decimalNumber.h"
#include "exitStatus.h"
#include "temporaryFiles.h"

const char* const kImageFormatsRead =
    "PNG (8 or 16 bits), PNM (PBM, PGM, PPM: P1 to P6) or INRIMAGE-4";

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

// True when the whole word is a decimal integer that fits an int (a NUL byte inside it, where
// strtol would stop, makes it none).
bool parseInt(const std::string& w, int& v) {
  if (w.empty() || holdsNul(w)) return false;
  char* end = nullptr;
  errno = 0;
  const long x = std::strtol(w.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE || x < INT_MIN || x > INT_MAX) return false;
  v = static_cast<int>(x);
  return true;
}

// True when the whole word, NUL bytes included, is a real number in decimal notation, or "inf"
// or "nan" (see isNonFiniteWord): those are read as the values they name, which the callers
// refuse.
bool parseReal(const std::string& w, double& v) {
  if (!isDecimalReal(w) && !isNonFiniteWord(w)) return false;
  v = std::strtod(w.c_str(), nullptr);
  return true;
}

// A field file that cannot be read is named, with the reason, on standard error as well as in
// the reader's lines on standard output: "/!\ Impossible to read file NAME: why."
void reportReadFailure(const char* filename, std::string why) {
  while (!why.empty() && (why.back() == '.' || why.back() == '\n')) why.pop_back();
  std::fflush(stdout);
  std::fprintf(stderr, "/!\\ Impossible to read file %s: %s.\n", filename, why.c_str());
}

// The shortest record is four one-character words with their separators ("0 0 0 0\n"), so a
// file of n bytes holds at most n / 7 records. Checking the header against this refuses a
// huge W*H before anything is allocated.
constexpr long long kMinRecordBytes = 7;

// The image library's INRIMAGE reader reads the header of `f` from its start as lines of at
// most 63 characters up to "##}", and takes a size from a line that starts with XDIM, YDIM,
// ZDIM, VDIM or PIXSIZE: the digits after at least one other character, converted by sscanf
// into an int. Three kinds of line give it another size than the one written:
//   "XDIM=-5"              every character before the digits is part of the "=": 5;
//   "XDIM=1099511627776"   digits beyond an int wrap: 0, an image "without pixels";
//   "XDIM=1<NUL>2"         a NUL byte ends the line for sscanf: 1.
// Reads the header as that reader does and returns why the first such size cannot be read, or
// "" when there is none (or the file does not start as an INRIMAGE file: the reader's error).
std::string inrSizeProblem(std::FILE* f) {
  std::rewind(f);
  char item[64];
  if (std::fscanf(f, "%63s", item) != 1 || strncasecmp(item, "#INRIMAGE-4#{", 13)) return "";
  int from = 0, to = 0;
  while (std::fscanf(f, " %n%63[^\n]%n%*c", &from, item, &to) != EOF &&
         std::strncmp(item, "##}", 3)) {
    const std::string line(item, static_cast<std::size_t>(to - from));  // NUL bytes included
    for (const char* key : {"XDIM", "YDIM", "ZDIM", "VDIM", "PIXSIZE"}) {
      const std::size_t keyLength = std::strlen(key);
      if (line.compare(0, keyLength, key)) continue;
      if (holdsNul(line))
        return "its header line '" + shownWord(line, 64) +
               "' holds a NUL byte, which would cut its size short";
      std::size_t digits = keyLength;
      while (digits < line.size() && !std::isdigit(static_cast<unsigned char>(line[digits])))
        ++digits;
      if (digits == keyLength || digits == line.size()) continue;  // the reader takes no size
      std::size_t after = digits;
      long long value = 0;
      for (; after < line.size() && std::isdigit(static_cast<unsigned char>(line[after])); ++after)
        value = std::min<long long>(value * 10 + (line[after] - '0'), 1LL + INT_MAX);
      const std::string given = line.substr(0, after);
      if (line.find('-', keyLength) < digits)
        return "its header gives " + given + ": a size cannot be negative";
      if (value > INT_MAX)
        return "its header gives " + given + ": the size is too large (at most " +
               std::to_string(INT_MAX) + ")";
    }
  }
  return "";
}

// The image library's INRIMAGE reader allocates the image its header announces before reading
// a sample, reads a file whose data end early without complaint (the missing samples stay
// undefined), and refuses an unknown pixel type only after allocating. Reads the header of the
// open file `f` (of `fileSize` bytes) from its start and returns why the file cannot be read as
// announced, or "" when it can; `f` is then back at its start and `planes` (when given) holds
// its number of planes (ZDIM). A malformed header raises the reader's own exception.
std::string inrProblem(std::FILE* f, long long fileSize, int* planes = nullptr) {
  const std::string sizes = inrSizeProblem(f);
  std::rewind(f);
  if (!sizes.empty()) return sizes;
  int opt[8];  // XDIM, YDIM, ZDIM, VDIM, type (0 integer, 1 float), sign, PIXSIZE, byte order
  CImg<float>::_load_inr_header(f, opt, nullptr);  // throws as load_inr would
  const long start = std::ftell(f);
  std::rewind(f);
  if (planes) *planes = opt[2];
  const int bits = opt[6];
  // The sample types the reader knows: integers of 8, 16 or 32 bits, floats of 32 or 64.
  const bool known = (opt[4] == 0 && (bits == 8 || bits == 16 || bits == 32)) ||
                     (opt[4] == 1 && (bits == 32 || bits == 64));
  if (!known)
    return "its samples (TYPE " + std::to_string(opt[4]) + ", PIXSIZE=" + std::to_string(bits) +
           " bits) are of a kind the INRIMAGE reader does not know";
  if (start < 0) return "its header cannot be located";
  // In long double: the product of four ints times 8 is exact there. The reader also
  // allocates one row of XDIM·VDIM samples, even for an image without rows.
  const long double row = (long double)opt[0] * opt[3] * (bits / 8);
  const long double rows = (long double)opt[1] * opt[2];
  const long double needed = row * (rows > 0 ? rows : 1);
  const long long data = fileSize - start;
  if (needed <= (long double)data) return "";
  return "its header announces " + std::to_string(opt[0]) + "x" + std::to_string(opt[1]) + "x" +
         std::to_string(opt[2]) + "x" + std::to_string(opt[3]) + " samples of " +
         std::to_string(bits) + " bits, but it holds only " + std::to_string(data) +
         " bytes of data: it holds fewer samples than its header announces";
}

// A file opened for reading only when it is a regular file (a link to one is followed): a FIFO
// would block the open or feed the reader forever, a device such as /dev/zero never ends.
// The check and the read concern the one open file, so a file swapped in between is never read.
struct RegularFile {
  std::FILE* f = nullptr;
  long long size = 0;
  std::string why;  // why it was not opened, when f is null
  bool special = false;  // it exists but is not a regular file
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  explicit RegularFile(const char* filename) {
    // Non-blocking, so that opening a FIFO returns at once; the flag is cleared after the check.
    const int fd = ::open(filename, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      why = std::strerror(errno);
      return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      special = true;
      why = S_ISDIR(st.st_mode) ? "it is a directory"
                                : "it is not a regular file (a device, a FIFO or a socket)";
      ::close(fd);
      return;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    f = ::fdopen(fd, "rb");
    if (!f) {
      why = std::strerror(errno);
      ::close(fd);
      return;
    }
    size = st.st_size;
  }
  ~RegularFile() {
    if (f) std::fclose(f);
  }
};

// ---- image formats read by loadIm ----

[[noreturn]] void refuseImage(const char* filename, const std::string& why) {
  throw cimg_library::CImgIOException("loadIm(): cannot read file '%s': %s.", filename,
                                      why.c_str());
}

// PNM header (P1 … P6): white-space-separated decimal numbers after the two-byte magic, '#'
// starting a comment up to the end of its line, and one white-space byte after the last number.
struct PnmHeader {
  int type = 0;  // 1 … 6
  long long width = 0, height = 0, maximum = 1;
};

// Next header number of `f`; false when there is none (or it exceeds INT_MAX).
bool pnmNumber(std::FILE* f, long long& v) {
  int c = std::getc(f);
  while (c != EOF && (std::isspace(c) || c == '#')) {
    if (c == '#')
      while (c != EOF && c != '\n') c = std::getc(f);
    c = std::getc(f);
  }
  if (c == EOF || !std::isdigit(c)) return false;
  v = 0;
  for (; c != EOF && std::isdigit(c); c = std::getc(f)) {
    v = v * 10 + (c - '0');
    if (v > INT_MAX) return false;
  }
  // The one white-space byte that ends the number is consumed; anything else is not a number.
  return c != EOF && std::isspace(c);
}

// Reads a PNM image of `fileSize` bytes from `f`, placed after its two-byte magic. The data the
// header announces are checked against what the file holds before anything is allocated: exactly
// for the binary forms, at least two bytes a value for the text forms (one for P1, whose bits
// need no separator). Values are those of the file, none above the header's maximum; P1 and P4
// give 0 for a set bit (black) and 255 for a clear one. Samples above 255 are two bytes, most
// significant first.
CImg<double> readPnm(std::FILE* f, int type, long long fileSize, const char* filename) {
  PnmHeader h;
  h.type = type;
  const bool bitmap = type == 1 || type == 4;
  if (!pnmNumber(f, h.width) || !pnmNumber(f, h.height) || (!bitmap && !pnmNumber(f, h.maximum)))
    refuseImage(filename, "its PNM header must hold the width, the height and (but for P1 and "
                          "P4) the maximum as decimal integers, each followed by white space");
  if (h.maximum < 1 || h.maximum > 65535)
    refuseImage(filename, "its PNM maximum " + std::to_string(h.maximum) +
                              " is outside 1 ... 65535");
  const long start = std::ftell(f);
  const long long available = fileSize - (start < 0 ? fileSize : start);
  const int channels = type == 3 || type == 6 ? 3 : 1;
  const int sampleBytes = h.maximum > 255 ? 2 : 1;
  // In long double: width and height are below 2^31, so the counts stay below 2^65, where a
  // long long would overflow; rounding cannot carry them across the file's size.
  const long double count = (long double)h.width * h.height * channels;
  long double needed;
  if (type == 4)
    needed = (long double)((h.width + 7) / 8) * h.height;
  else if (type >= 5)
    needed = count * sampleBytes;
  else
    needed = type == 1 ? count : 2 * count - 1;
  if (count > 0 && needed > available) {
    char bytes[32];
    std::snprintf(bytes, sizeof bytes, "%.0Lf", needed);
    refuseImage(filename, "its header announces " + std::to_string(h.width) + "x" +
                              std::to_string(h.height) + " pixels, " + bytes +
                              " bytes of data or more, but it holds only " +
                              std::to_string(available) + " bytes after its header");
  }
  if (count == 0) return CImg<double>();
  // Within the file's size (or width × height below 2^62 for one channel): a long long now.
  const long long values = h.width * h.height * channels;
  CImg<double> im(h.width, h.height, 1, channels);
  double* const planes[3] = {im.data(0, 0, 0, 0), channels == 3 ? im.data(0, 0, 0, 1) : nullptr,
                             channels == 3 ? im.data(0, 0, 0, 2) : nullptr};
  const auto store = [&](long long k, double v) { planes[k % channels][k / channels] = v; };
  if (type >= 4) {
    std::vector<unsigned char> raw(static_cast<std::size_t>(needed));
    if (std::fread(raw.data(), 1, raw.size(), f) != raw.size())
      refuseImage(filename, "it cannot be read to the end of its data");
    if (type == 4) {
      const long long rowBytes = (h.width + 7) / 8;
      for (long long y = 0; y < h.height; ++y)
        for (long long x = 0; x < h.width; ++x)
          store(y * h.width + x, raw[y * rowBytes + x / 8] & (0x80 >> (x % 8)) ? 0 : 255);
    } else {
      for (long long k = 0; k < values; ++k) {
        const long long v = sampleBytes == 1 ? raw[k] : raw[2 * k] * 256 + raw[2 * k + 1];
        if (v > h.maximum)
          refuseImage(filename, "value " + std::to_string(k + 1) + " exceeds its maximum " +
                                    std::to_string(h.maximum));
        store(k, (double)v);
      }
    }
  } else {
    for (long long k = 0; k < values; ++k) {
      int c = std::getc(f);
      while (c != EOF && std::isspace(c)) c = std::getc(f);
      long long v = 0;
      bool digits = false;
      // A P1 value is one digit, with or without white space around it.
      for (; c != EOF && std::isdigit(c) && v <= h.maximum; c = std::getc(f)) {
        v = v * 10 + (c - '0');
        digits = true;
        if (type == 1) break;
      }
      if (!digits)
        refuseImage(filename, "it holds " + std::to_string(k) + " of its " +
                                  std::to_string(values) + " values, then " +
                                  (c == EOF ? "ends" : "something that is not a number"));
      if (v > h.maximum)
        refuseImage(filename, "value " + std::to_string(k + 1) + " exceeds its maximum " +
                                  std::to_string(h.maximum));
      if (type != 1 && c != EOF && !std::isspace(c))
        refuseImage(filename, "value " + std::to_string(k + 1) + " is not a whole number");
      store(k, type == 1 ? (v ? 0 : 255) : (double)v);
    }
  }
  return im;
}

// The bytes of compressed image data of the PNG file `f` of `fileSize` bytes: the sum of the
// lengths of its IDAT chunks, as far as the file holds them, found by walking its chunk list
// (length, type, data, CRC) up to IEND. Other chunks (text, private ones) may be of any size
// and hold no rows. `f` is left at its start.
long long pngImageDataBytes(std::FILE* f, long long fileSize) {
  long long total = 0;
  unsigned char chunk[8];  // its length (4 bytes, most significant first) and its type
  if (std::fseek(f, 8, SEEK_SET) == 0)
    while (std::fread(chunk, 1, sizeof chunk, f) == sizeof chunk &&
           std::memcmp(chunk + 4, "IEND", 4)) {
      const long long length = (long long)chunk[0] << 24 | chunk[1] << 16 | chunk[2] << 8 |
                               chunk[3];
      const long here = std::ftell(f);
      if (here < 0) break;
      if (!std::memcmp(chunk + 4, "IDAT", 4)) total += std::min(length, fileSize - here);
      if (std::fseek(f, length + 4, SEEK_CUR) != 0) break;
    }
  std::rewind(f);
  return total;
}

// libpng reports errors by a long jump back to the setjmp of the function that called it. The
// functions below that set one hold nothing with a destructor, so the jump skips none; what
// they allocate is owned by their caller and freed whatever happens.
struct PngHeader {
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0;
  int passes = 1;                // 7 for an interlaced image
  std::size_t fileRowBytes = 0;  // bytes of one row as stored (before the transforms)
  std::size_t rowBytes = 0;      // bytes of one row as read (after the transforms)
  bool grey = false, alpha = false;
  int paletteColours = 0;        // a palette image: the colours of its palette (else 0)
  int indexBits = 0;             // a palette image: the bits of one index (1, 2, 4 or 8)
  // Channels of the image read: grey one, colour three, and one more for alpha.
  int channels() const { return (grey ? 1 : 3) + (alpha ? 1 : 0); }
};

// Reads the header and sets the transforms: palette to RGB, grey of 1, 2 or 4 bits to 8, a
// transparent colour to alpha, grey to RGB and RGB to RGBA, so that every row holds four
// samples a pixel of 8 or 16 bits. False when libpng failed (it has printed why).
bool pngReadHeader(png_structp png, png_infop info, PngHeader* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int interlace = 0;
  png_get_IHDR(png, info, &h->width, &h->height, &h->bitDepth, &h->colourType, &interlace,
               nullptr, nullptr);
  h->fileRowBytes = png_get_rowbytes(png, info);
  h->passes = png_set_interlace_handling(png);
  if (h->colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp palette = nullptr;
    if (!png_get_PLTE(png, info, &palette, &h->paletteColours)) h->paletteColours = 0;
    h->indexBits = h->bitDepth;
    png_set_palette_to_rgb(png);
    h->colourType = PNG_COLOR_TYPE_RGB;
    h->bitDepth = 8;
  }
  if (h->colourType == PNG_COLOR_TYPE_GRAY && h->bitDepth < 8) {
    png_set_expand_gray_1_2_4_to_8(png);
    h->bitDepth = 8;
  }
  if (png_get_valid(png, info, PNG_INFO_tRNS)) {
    png_set_tRNS_to_alpha(png);
    h->colourType |= PNG_COLOR_MASK_ALPHA;
  }
  if (h->colourType == PNG_COLOR_TYPE_GRAY || h->colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_gray_to_rgb(png);
    h->colourType |= PNG_COLOR_MASK_COLOR;
    h->grey = true;
  }
  h->alpha = h->colourType == PNG_COLOR_TYPE_RGB_ALPHA;
  if (h->colourType == PNG_COLOR_TYPE_RGB) png_set_filler(png, 0xffff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  h->rowBytes = png_get_rowbytes(png, info);
  return true;
}

bool pngReadRows(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_image(png, rows);
  png_read_end(png, nullptr);
  return true;
}

// Decodes every row, each pass of an interlaced image, into the one row `row` and reads the
// file to its end, as pngReadRows would: false when libpng failed (it has printed why).
bool pngSkimRows(png_structp png, png_bytep row, const PngHeader* h) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (int pass = 0; pass < h->passes; ++pass)
    for (png_uint_32 y = 0; y < h->height; ++y) png_read_row(png, row, nullptr);
  png_read_end(png, nullptr);
  return true;
}

// Reads the header of a palette image with no transform but the interlace handling, so that
// its rows hold the indices as stored (packed when below 8 bits): sets `rowBytes` to a row's
// bytes. False when libpng failed (it has printed why).
bool pngIndexRowsStart(png_structp png, png_infop info, std::size_t* rowBytes) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  *rowBytes = png_get_rowbytes(png, info);
  return true;
}

// Decodes the indices of every row of the palette image described by `h`, each pass of an
// interlaced image, into the one row `row` (of indices already checked, or 0, where a pass
// leaves the row as it was), and sets `largest` to the largest index used. False when libpng
// failed (it has printed why).
bool pngLargestIndex(png_structp png, png_bytep row, const PngHeader* h, int* largest) {
  if (setjmp(png_jmpbuf(png))) return false;
  const int bits = h->indexBits, mask = (1 << bits) - 1;
  for (int pass = 0; pass < h->passes; ++pass)
    for (png_uint_32 y = 0; y < h->height; ++y) {
      png_read_row(png, row, nullptr);
      for (png_uint_32 x = 0; x < h->width; ++x) {
        const std::size_t bit = (std::size_t)x * bits;  // indices packed from the high bits
        const int index = row[bit / 8] >> (8 - bits - bit % 8) & mask;
        if (index > *largest) *largest = index;
      }
    }
  return true;
}

// A libpng read structure with its info, released with it; `info` is null when there was no
// memory for them.
struct PngReader {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  PngReader() = default;
  PngReader(const PngReader&) = delete;
  PngReader& operator=(const PngReader&) = delete;
  ~PngReader() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Starts the read of the PNG file `f` from its start with `reader`: reads its header and sets
// the transforms (pngReadHeader). A failure refuses the file.
PngHeader pngStart(PngReader& reader, std::FILE* f, const char* filename) {
  if (!reader.info) refuseImage(filename, "no memory for the PNG reader");
  std::rewind(f);
  png_init_io(reader.png, f);
  PngHeader h;
  if (!pngReadHeader(reader.png, reader.info, &h))
    refuseImage(filename, "its PNG header cannot be read");
  return h;
}

// Deflate packs at most 1032 bytes into one: n bytes of compressed image data hold at most
// about 1032·n bytes of rows (each with its filter byte). A header asking for more is refused
// before anything is allocated.
constexpr long double kMaxDeflateRatio = 1032;

constexpr long double kGiB = 1024.0L * 1024 * 1024;

// libpng paints a pixel whose index lies past the end of the palette black, without a word.
// Only a palette of fewer colours than its indices can name (2^bits) can be overrun: the
// indices of such an image, its data known to decode, are read again one row at a time, and a
// pixel past the palette refuses the file. Leaves `f` at its start.
void pngCheckIndices(std::FILE* f, const PngHeader& h, const char* filename) {
  if (h.paletteColours == 0 || h.paletteColours >= (1 << h.indexBits)) return;
  PngReader reader;
  if (!reader.info) refuseImage(filename, "no memory for the PNG reader");
  png_set_error_fn(reader.png, nullptr, nullptr, [](png_structp, png_const_charp) {});
  std::rewind(f);
  png_init_io(reader.png, f);
  std::size_t rowBytes = 0;
  int largest = 0;
  bool read = pngIndexRowsStart(reader.png, reader.info, &rowBytes);
  if (read) {
    std::vector<png_byte> row(rowBytes, 0);
    read = pngLargestIndex(reader.png, row.data(), &h, &largest);
  }
  std::rewind(f);
  if (!read) refuseImage(filename, "its PNG data are damaged or cut short");
  if (largest >= h.paletteColours)
    refuseImage(filename, "its pixels use colour index " + std::to_string(largest) +
                              ", but its palette holds only " + std::to_string(h.paletteColours) +
                              " colours (indices 0 to " + std::to_string(h.paletteColours - 1) +
                              ")");
}

// The first pass over the PNG file `f` (of `fileSize` bytes): reads its header and checks it
// against the compressed image data the file holds and the memory available, then decodes every
// row into one row's buffer. Returns the header; a file that fails is refused, having cost one
// row. So nothing of the image's size is allocated for a damaged or lying file.
PngHeader pngCheck(std::FILE* f, long long fileSize, const char* filename) {
  const long long imageData = pngImageDataBytes(f, fileSize);
  PngReader reader;
  // libpng's warnings are left to the second pass, which prints them once as before; an error
  // is printed (and ends the read) as always.
  if (reader.png)
    png_set_error_fn(reader.png, nullptr, nullptr, [](png_structp, png_const_charp) {});
  const PngHeader h = pngStart(reader, f, filename);
  const std::string pixels = std::to_string(h.width) + "x" + std::to_string(h.height) + " pixels";
  const long double stored = (long double)h.height * (h.fileRowBytes + 1);
  if (stored > kMaxDeflateRatio * imageData + 1024)
    refuseImage(filename, "its header announces " + pixels + ", more than its " +
                              std::to_string(imageData) +
                              " bytes of compressed image data can hold");
  if (h.bitDepth != 8 && h.bitDepth != 16)
    refuseImage(filename, "its PNG samples of " + std::to_string(h.bitDepth) +
                              " bits are not read here (8 or 16 bits are)");
  // The decoded rows (four samples a pixel) and the image of doubles are held together.
  const long double needed = (long double)h.rowBytes * h.height +
                             (long double)h.width * h.height * h.channels() * sizeof(double);
  const long double memory = availableMemory();
  if (memory > 0 && needed > memory) {
    char why[160];
    std::snprintf(why, sizeof why,
                  ": reading it needs about %.1f GiB, more than the %.1f GiB of memory available",
                  (double)(needed / kGiB), (double)(memory / kGiB));
    refuseImage(filename, "its header announces " + pixels + why);
  }
  std::vector<png_byte> row(h.rowBytes);
  if (!pngSkimRows(reader.png, row.data(), &h))
    refuseImage(filename, "its PNG data are damaged or cut short");
  pngCheckIndices(f, h, filename);
  return h;
}

// Reads a PNG image from `f` (at its start) through libpng: grey gives one channel, grey with
// alpha two, colour three, colour with alpha four; samples of 8 or 16 bits keep their values.
// The file is read twice: checked by pngCheck, then decoded into the image.
CImg<double> readPng(std::FILE* f, long long fileSize, const char* filename) {
  const PngHeader h = pngCheck(f, fileSize, filename);
  PngReader reader;
  pngStart(reader, f, filename);
  std::vector<png_byte> data(h.rowBytes * h.height);
  std::vector<png_bytep> rows(h.height);
  for (png_uint_32 y = 0; y < h.height; ++y) rows[y] = data.data() + y * h.rowBytes;
  if (!pngReadRows(reader.png, rows.data()))
    refuseImage(filename, "its PNG data are damaged or cut short");

  const int channels = h.channels();
  CImg<double> im(h.width, h.height, 1, channels);
  const int bytes = h.bitDepth / 8;
  for (png_uint_32 y = 0; y < h.height; ++y)
    for (png_uint_32 x = 0; x < h.width; ++x) {
      // Four samples a pixel in the row: R, G, B, A (grey was copied to R, G and B).
      const png_byte* p = rows[y] + (std::size_t)4 * bytes * x;
      const auto sample = [&](int s) {
        return bytes == 1 ? (double)p[s] : (double)(p[2 * s] * 256 + p[2 * s + 1]);
      };
      im(x, y, 0, 0) = sample(0);
      if (!h.grey) {
        im(x, y, 0, 1) = sample(1);
        im(x, y, 0, 2) = sample(2);
      }
      if (h.alpha) im(x, y, 0, channels - 1) = sample(3);
    }
  return im;
}

// ---- end of image formats ----

// A motion text file read through one open: its first line, then its records. Each step prints
// its progress and, when the file cannot be read, why (see reportReadFailure).
class MotionTextFile {
 public:
  explicit MotionTextFile(const char* filename)
      : name_(filename), file_(filename), words_(file_.f) {}

  // Reads W and H from the first line: positive integers, no more records than the file's size
  // can hold. False when the file cannot be opened or its first line is refused.
  bool readHeader(int& W, int& H) {
    if (!file_.f) {
      if (!file_.special)
        std::printf("Impossible to open file [%s]. Empty field!\n", name_);
      else
        std::printf("/!\\ Impossible to read file %s: %s. Empty field!\n", name_,
                    file_.why.c_str());
      reportReadFailure(name_, file_.why);
      return false;
    }
    std::string w, h;
    const bool read = words_.next(w) && words_.next(h);
    int width = 0, height = 0;
    if (!read || !parseInt(w, width) || !parseInt(h, height) || width <= 0 || height <= 0) {
      const char* why = "its first line must hold the width and the height as positive integers";
      std::printf("/!\\ Impossible to read file %s: %s. Empty field!\n", name_, why);
      reportReadFailure(name_, why);
      return false;
    }
    if (static_cast<long long>(width) * height > file_.size / kMinRecordBytes) {
      const std::string why = "its header asks for " + std::to_string(width) + "x" +
                              std::to_string(height) + " records, more than the file can hold";
      std::printf("/!\\ Impossible to read file %s: %s. Empty field!\n", name_, why.c_str());
      reportReadFailure(name_, why);
      return false;
    }
    W = width;
    H = height;
    headerRead_ = true;
    return true;
  }

  // Reads the W*H records into U and V (element x + W*y), after the first line: the one
  // readHeader read, or else read here and checked against W and H (another size ends the
  // process with status 1). False when the file cannot be opened, ends early, holds a word that
  // is not a number where one is expected, or holds more than W*H records.
  bool readRecords(int W, int H, double* U, double* V) {
    if (!file_.f) {
      // The process goes on: the caller gets the error code, and U and V stay as they were.
      reportReadFailure(name_, file_.why + "; nothing is read");
      return false;
    }
    std::string w, h;
    std::printf("lecture fichier %s: ", name_);
    int fileW = W, fileH = H;
    if (!headerRead_ &&
        (!words_.next(w) || !words_.next(h) || !parseInt(w, fileW) || !parseInt(h, fileH)))
      return fail("its first line must hold the width and the height as integers.");
    std::printf("dimensions ( %dx%d ) ; ", fileW, fileH);
    if (fileW != W || fileH != H) {
      std::printf("Bad dimensions ....\n");
      reportReadFailure(name_, "its first line gives " + std::to_string(fileW) + "x" +
                                   std::to_string(fileH) + ", not the " + std::to_string(W) +
                                   "x" + std::to_string(H) + " expected");
      std::exit(kExitCannotServe);
    }
    std::printf("fields ( ");
    for (int k = 0; k < 4; ++k) {
      if (!words_.next(w)) return fail("it ends before its column line.");
      std::printf("%s ", w.c_str());
    }
    std::printf(")");

    const long n = static_cast<long>(W) * H;
    std::string word[4];
    for (long k = 0; k < n; ++k) {
      int got = 0;
      while (got < 4 && words_.next(word[got])) ++got;
      if (got < 4)
        return failRecords("it ends after " + std::to_string(k) + " of " + std::to_string(n) +
                           " records.");
      int i = 0, j = 0;
      double u = 0, v = 0;
      const bool ok[4] = {parseInt(word[0], i), parseInt(word[1], j), parseReal(word[2], u),
                          parseReal(word[3], v)};
      for (int c = 0; c < 4; ++c)
        if (!ok[c])
          return failRecords("record " + std::to_string(k + 1) + " holds '" +
                             shownWord(word[c]) + "' where a number is expected.");
      U[k] = u;
      V[k] = v;
    }
    // Records beyond the W*H announced belong to another field or a damaged file.
    if (words_.next(w))
      return failRecords("it holds more than the " + std::to_string(n) + " records (" +
                         std::to_string(W) + "x" + std::to_string(H) +
                         ") its first line announces.");
    std::printf(" >> Done !\n");
    return true;
  }

 private:
  // The records are placed by the order of their words, after the first four words that
  // follow the size (the column line). A column line of another count than four words puts
  // every record a word out of step, and the read then fails on a word that is right where it
  // stands, or on the count of the records: when line 2 does not hold four words, the failure
  // names the column line instead of `why`. (A file that reads whole is kept, whatever lines
  // its words are spread over.)
  bool failRecords(const std::string& why) {
    const std::string column = columnLineProblem();
    return fail(column.empty() ? why : column);
  }

  // Why line 2, the column line, does not hold four words; "" when it does. Reads the file
  // again from its start (a regular file).
  std::string columnLineProblem() {
    std::FILE* f = file_.f;
    std::rewind(f);
    int c;
    while ((c = getc_unlocked(f)) != EOF && c != '\n') {
    }
    constexpr int kShown = 6;
    long count = 0;
    std::string shown, word;
    bool inWord = false;
    const auto endWord = [&] {
      if (inWord && count <= kShown) shown += (shown.empty() ? "" : " ") + shownWord(word);
      inWord = false;
    };
    while (c != EOF && (c = getc_unlocked(f)) != EOF && c != '\n') {
      if (std::isspace(c)) {
        endWord();
      } else {
        if (!inWord) {
          ++count;
          word.clear();
          inWord = true;
        }
        if (word.size() < 40) word.push_back(static_cast<char>(c));
      }
    }
    endWord();
    if (count == 4) return "";
    if (count > kShown) shown += " ...";
    return "its column line (line 2) holds " + std::to_string(count) + " word" +
           (count == 1 ? "" : "s") + (count ? " ('" + shown + "')" : std::string()) +
           " where four are expected (#i j U V), which puts every record after it out of step.";
  }

  // Ends the progress line and reports why the read failed.
  bool fail(const std::string& why) {
    std::printf("\n/!\\ Impossible to read file %s: %s\n", name_, why.c_str());
    reportReadFailure(name_, why);
    return false;
  }

  const char* name_;
  RegularFile file_;
  WordReader words_;
  bool headerRead_ = false;
};

}  // namespace

void read_MotionFileHeader(const char* filename, int& W, int& H, int& code) {
  code = MotionTextFile(filename).readHeader(W, H) ? 0 : kMotionReadError;
}

void read_MotionFileData(const char* filename, int W, int H, double* U, double* V, int& code) {
  code = MotionTextFile(filename).readRecords(W, H, U, V) ? 0 : kMotionReadError;
}

CImg<double> read_MotionFile(const char* filename, int& code) {
  MotionTextFile file(filename);
  int W = 0, H = 0;
  code = kMotionReadError;
  if (!file.readHeader(W, H)) return CImg<double>();
  // The header is within what the file can hold: a field that memory cannot hold is no
  // unreadable file, and its exception leaves (as the INRIMAGE reader's does).
  CImg<double> field(W, H, 2, 1, 0.0);
  if (!file.readRecords(W, H, field.data(0, 0, 0), field.data(0, 0, 1))) return CImg<double>();
  code = 0;
  return field;
}

void read_MotionFile(const char* filename, int& W, int& H, double*& U, double*& V, int& code) {
  MotionTextFile file(filename);
  code = kMotionReadError;
  if (!file.readHeader(W, H)) std::exit(code);
  const std::size_t n = static_cast<std::size_t>(W) * static_cast<std::size_t>(H);
  U = new (std::nothrow) double[n]();
  V = new (std::nothrow) double[n]();
  if (!U || !V) {
    std::printf("/!\\ Impossible to read file %s: no memory for a %dx%d field.\n", filename, W, H);
    reportReadFailure(filename, "no memory for a " + std::to_string(W) + "x" +
                                    std::to_string(H) + " field");
    std::exit(kMotionReadError);
  }
  if (!file.readRecords(W, H, U, V)) std::exit(code);
  code = 0;
}

CImg<double> loadMotion(const char* filename) {
  CImg<double> field;
  bool loaded = false;
  if (hasExtension(filename, "motion")) {
    int code = 0;
    field = read_MotionFile(filename, code);
    loaded = code == 0;
  } else if (hasExtension(filename, "inr")) {
    RegularFile file(filename);
    // A file that cannot be opened is the INRIMAGE reader's error, as always.
    if (!file.f && !file.special)
      throw cimg_library::CImgIOException("loadMotion(): cannot open file '%s': %s.", filename,
                                          file.why.c_str());
    const std::string problem = file.f ? inrProblem(file.f, file.size) : file.why;
    if (problem.empty()) {
      field.load_inr(file.f);
      // Two vector components (VDIM=2) are the two channels of one slice: U and V.
      if (field.depth() == 1 && field.spectrum() == 2) field.permute_axes("xycz");
      loaded = !field.is_empty();
      if (!loaded) reportReadFailure(filename, "its header announces no samples");
    } else {
      std::printf("/!\\ Impossible to read file %s: %s.\n", filename, problem.c_str());
      reportReadFailure(filename, problem);
    }
  } else {
    std::printf("/!\\ Unknown extension in file %s. Use .motion or .inr!\n", filename);
    reportReadFailure(filename, "its extension is neither .motion nor .inr");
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
      std::fflush(stdout);
      std::fprintf(stderr, "/!\\ Empty field: nothing to write to %s.\n", filename);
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
  if (hasExtension(filename, "nc")) return CImg<double>();
  if (std::strstr(filename, "://"))
    refuseImage(filename, "it is a network address; images are read from local files only");
  RegularFile file(filename);
  if (!file.f) refuseImage(filename, file.why);
  // The format is the file's own, whatever its name says.
  unsigned char magic[13] = {};
  const std::size_t got = std::fread(magic, 1, sizeof magic, file.f);
  std::rewind(file.f);
  static const unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (got >= 8 && !std::memcmp(magic, kPng, 8)) return readPng(file.f, file.size, filename);
  if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6') {
    std::fseek(file.f, 2, SEEK_SET);
    return readPnm(file.f, magic[1] - '0', file.size, filename);
  }
  if (got == 13 && !std::memcmp(magic, "#INRIMAGE-4#{", 13)) {
    int planes = 1;
    const std::string problem = inrProblem(file.f, file.size, &planes);
    if (!problem.empty()) refuseImage(filename, problem);
    // Two planes are a motion field (U and V), more a volume: neither is one image.
    if (planes > 1)
      refuseImage(filename, "its INRIMAGE header announces " + std::to_string(planes) +
                                " planes (ZDIM=" + std::to_string(planes) +
                                "): it is a field or a volume, and an image has one plane");
    return CImg<double>().load_inr(file.f);
  }
  refuseImage(filename, std::string(got == 0 ? "it is empty" : "its format is not one read here") +
                            "; images are read from " + kImageFormatsRead +
                            " files: convert it to one of them (to PNG, for instance)");
}

namespace {

// ---- files of the checked writes in progress, settled when a signal ends the process ----

// The signals that end the process by default and come from outside it: an interrupt or a
// quit from the terminal, a termination or a hang-up, the two user signals, a timer, a closed
// pipe, a CPU-time limit. While a checked write is in progress (a temporary file exists, or a
// file rewritten in place holds new content that is not yet final), their handler removes
// every temporary file and puts back the earlier content of every file rewritten in place, and
// the signal then takes its earlier course (the process ends as it would have, with a core
// where the signal makes one). SIGKILL cannot be handled.
constexpr int kCleanedSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGUSR1,
                                   SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU};
constexpr std::size_t kCleanedCount = sizeof kCleanedSignals / sizeof kCleanedSignals[0];

// The temporary files in existence: the one of a single write, or one per file of an open
// result set until its commit. Their names sit in fixed arrays that the handler reads without
// allocating; the records change only while the signals are held, so the handler never meets
// one half-made.
constexpr int kMaxTemporaries = 16;
char gTemporaryName[kMaxTemporaries][PATH_MAX + 64];
volatile sig_atomic_t gTemporaryLive[kMaxTemporaries];  // the file exists (cleared when removed)
bool gSlotTaken[kMaxTemporaries];

// The files rewritten in place whose earlier content is held: a file whose directory takes no
// new file (or whose temporary name would be too long for the file system) is written over its
// earlier content, which is kept in memory meanwhile and put back should the write fail, the
// process be ended by one of the signals above or call exit() first, or the result set that
// took the file end without its commit. The new content is written over the earlier one, and
// the file cut to the new length only once the new content is final (at once, or at the
// set's commit), so that putting the earlier content back only rewrites the bytes that
// differ, where the new write had already written: within a file-size limit, and on blocks the
// file already had, which a full disk does not refuse. The handler reads these records without
// allocating; they change only while the signals are held.
constexpr int kMaxHeld = 16;
struct HeldContent {
  int fd;            // the file, open for reading and writing
  const char* data;  // its earlier content
  std::size_t size;
  off_t newLength;   // the length of its new content, once that is complete
};
HeldContent gHeld[kMaxHeld];
volatile sig_atomic_t gHeldLive[kMaxHeld];  // the content is to be put back
bool gHeldTaken[kMaxHeld];

// Records of either kind in existence: the handler is installed while there is one.
int gRecordsTaken = 0;
struct sigaction gEarlierActions[kCleanedCount];
bool gHandlerInstalled[kCleanedCount];

// Writes `n` bytes of `data` at `offset` of `fd`; false on a failure.
bool writeAt(int fd, const char* data, std::size_t n, off_t offset) {
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::pwrite(fd, data + done, n - done, offset + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Puts the earlier content of held file `k` back: compares the file with it block by block and
// rewrites, in each block, only the span from the first to the last byte that differs; then
// cuts the file to its earlier length. True when the file is its earlier self again. Safe in a
// signal handler (the buffer is used by one caller at a time: the others hold the signals).
bool putBackHeld(int k) {
  static char current[1 << 16];
  const HeldContent& h = gHeld[k];
  for (std::size_t at = 0; at < h.size;) {
    const std::size_t want = std::min(sizeof current, h.size - at);
    ssize_t got = ::pread(h.fd, current, want, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // Bytes past the file's end differ too.
    const std::size_t have = static_cast<std::size_t>(got);
    const char* earlier = h.data + at;
    std::size_t first = 0, end = want;
    while (first < have && current[first] == earlier[first]) ++first;
    if (end == have)
      while (end > first && current[end - 1] == earlier[end - 1]) --end;
    if (first < end && !writeAt(h.fd, earlier + first, end - first, static_cast<off_t>(at + first)))
      return false;
    at += want;
  }
  return ::ftruncate(h.fd, static_cast<off_t>(h.size)) == 0;
}

// Removes every temporary file and puts back every held earlier content. Safe in a signal
// handler.
void abandonWrites() {
  const int savedErrno = errno;
  for (int k = 0; k < kMaxTemporaries; ++k)
    if (gTemporaryLive[k]) {
      ::unlink(gTemporaryName[k]);
      gTemporaryLive[k] = 0;
    }
  for (int k = 0; k < kMaxHeld; ++k)
    if (gHeldLive[k]) {
      putBackHeld(k);
      gHeldLive[k] = 0;
    }
  errno = savedErrno;
}

void abandonWritesAndResignal(int sig) {
  abandonWrites();
  for (std::size_t k = 0; k < kCleanedCount; ++k)
    if (kCleanedSignals[k] == sig) ::sigaction(sig, &gEarlierActions[k], nullptr);
  ::raise(sig);  // blocked until the handler returns, then handled as it was before
}

// Holds the cleaned signals back while it lives; one that arrives meanwhile is handled when it
// ends, once the files are settled.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int sig : kCleanedSignals) sigaddset(&held, sig);
    ::sigprocmask(SIG_BLOCK, &held, &before_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &before_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t before_;
};

// Installs the handler for the cleaned signals (a signal the process ignores stays ignored),
// keeping the earlier actions. The writes in progress are also abandoned when the process
// calls exit() during one (a lower unit that ends the run while a set is open).
void installHandlers() {
  static bool atExitRegistered = false;
  if (!atExitRegistered) atExitRegistered = std::atexit(abandonWrites) == 0;
  struct sigaction cleanup {};
  cleanup.sa_handler = abandonWritesAndResignal;
  sigemptyset(&cleanup.sa_mask);
  for (int sig : kCleanedSignals) sigaddset(&cleanup.sa_mask, sig);
  for (std::size_t k = 0; k < kCleanedCount; ++k) {
    ::sigaction(kCleanedSignals[k], nullptr, &gEarlierActions[k]);
    gHandlerInstalled[k] = gEarlierActions[k].sa_handler != SIG_IGN;
    if (gHandlerInstalled[k]) ::sigaction(kCleanedSignals[k], &cleanup, nullptr);
  }
}

// A record of either kind was made or forgotten (with the signals held): the handler comes
// with the first and the earlier actions come back with the last.
void recordTaken() {
  if (gRecordsTaken++ == 0) installHandlers();
}
void recordReleased() {
  if (--gRecordsTaken > 0) return;
  for (std::size_t k = 0; k < kCleanedCount; ++k)
    if (gHandlerInstalled[k]) ::sigaction(kCleanedSignals[k], &gEarlierActions[k], nullptr);
}

// Makes the temporary file from the mkstemp template `name` (which receives its name) and
// records it for the handler, installed with the first such file. Returns the descriptor and
// sets `slot`, or returns -1 when no file could be made or every record is in use.
int makeTemporary(std::string& name, int& slot) {
  const SignalsHeld held;
  slot = -1;
  for (int k = 0; k < kMaxTemporaries && slot < 0; ++k)
    if (!gSlotTaken[k]) slot = k;
  if (slot < 0 || name.size() >= sizeof gTemporaryName[0]) return -1;
  const int fd = ::mkstemp(&name[0]);
  if (fd < 0) {
    slot = -1;
    return -1;
  }
  recordTaken();
  std::memcpy(gTemporaryName[slot], name.c_str(), name.size() + 1);
  gTemporaryLive[slot] = 1;
  gSlotTaken[slot] = true;
  return fd;
}

// Forgets the temporary file of `slot`, which its caller has renamed or removed, with the
// signals held.
void releaseTemporary(int slot) {
  gTemporaryLive[slot] = 0;
  gSlotTaken[slot] = false;
  recordReleased();
}

// Removes the temporary file of `slot` (unless a handler already did) and forgets it.
void dropTemporary(int slot) {
  const SignalsHeld held;
  if (gTemporaryLive[slot]) ::unlink(gTemporaryName[slot]);
  releaseTemporary(slot);
}

// The mkstemp template of the temporary file of a write of `target`: ".NAME.partial-XXXXXX"
// beside it.
std::string temporaryTemplate(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  return dir + "." + base + ".partial-XXXXXX";
}

// Why a file that can only be rewritten in place, and that cannot be read (`err`), is not
// written.
std::string unreadableInPlace(int err) {
  return std::string("it can only be rewritten in place (no file can be made beside it), and it "
                     "cannot be read to keep its earlier content should the write fail (") +
         std::strerror(err) + ")";
}

// Opens the existing regular file `target` for reading and writing and holds its content in
// memory, to be put back should its rewrite in place fail. Returns the record's slot, or -1
// with why the file cannot be rewritten so in `why`.
int holdEarlierContent(const std::string& target, std::string& why) {
  const int fd = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // Writable but not readable: its content could not be kept.
    const int writeOnly = err == EACCES ? ::open(target.c_str(), O_WRONLY | O_CLOEXEC) : -1;
    if (writeOnly >= 0) {
      ::close(writeOnly);
      why = unreadableInPlace(err);
    } else {
      why = std::strerror(err);
    }
    return -1;
  }
  struct stat st;
  char* data = nullptr;
  std::size_t size = 0;
  if (::fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = "it is no longer a regular file";
  } else {
    size = static_cast<std::size_t>(st.st_size);
    data = new (std::nothrow) char[size > 0 ? size : 1];
    if (!data) {
      why = "its earlier content (" + std::to_string(size) +
            " bytes), over which it is rewritten in place as no file can be made beside it, "
            "cannot be held in memory to be put back should the write fail";
    } else {
      std::size_t done = 0;
      while (done < size) {
        const ssize_t n = ::pread(fd, data + done, size - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      if (done != size) why = "its earlier content cannot be read back whole to be kept";
    }
  }
  if (!why.empty()) {
    delete[] data;
    ::close(fd);
    return -1;
  }
  const SignalsHeld held;
  int slot = -1;
  for (int k = 0; k < kMaxHeld && slot < 0; ++k)
    if (!gHeldTaken[k]) slot = k;
  if (slot < 0) {
    why = "too many files are rewritten in place at once";
    delete[] data;
    ::close(fd);
    return -1;
  }
  recordTaken();
  gHeld[slot] = {fd, data, size, -1};
  gHeldTaken[slot] = true;
  gHeldLive[slot] = 1;
  return slot;
}

// Forgets the held content of `slot` (its file keeps what it holds now) and closes the file.
void releaseHeld(int slot) {
  {
    const SignalsHeld held;
    gHeldLive[slot] = 0;
    gHeldTaken[slot] = false;
    recordReleased();
  }
  ::close(gHeld[slot].fd);
  delete[] gHeld[slot].data;
  gHeld[slot] = {-1, nullptr, 0, -1};
}

// Makes the new content of `slot` final: cuts the file to its length and forgets the earlier
// content. False (errno says why) when it cannot be cut.
bool finishHeld(int slot) {
  const SignalsHeld held;
  const bool cut = ::ftruncate(gHeld[slot].fd, gHeld[slot].newLength) == 0;
  const int err = errno;
  releaseHeld(slot);
  errno = err;
  return cut;
}

// Puts the earlier content of `slot` back and forgets it; false when the file could not be
// made its earlier self again (errno says why).
bool putBackAndRelease(int slot) {
  bool whole;
  int err;
  {
    const SignalsHeld held;
    whole = putBackHeld(slot);
    err = errno;
    gHeldLive[slot] = 0;
  }
  releaseHeld(slot);
  errno = err;
  return whole;
}

// The temporary file of one write: removed when the write leaves it behind (a failure, an
// exception), unless it was renamed into place or handed to a result set.
struct Temporary {
  int slot = -1;
  Temporary() = default;
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (slot >= 0) dropTemporary(slot);
  }
};

// The innermost result set open, which takes the files of the checked writes.
ResultFileSet* gOpenSet = nullptr;

// The mode a new file gets from fopen: 0666 less the process's umask.
mode_t newFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// The last failed write of the process, for lastWriteFailure.
WriteFailure& lastFailure() {
  static WriteFailure failure;
  return failure;
}

void recordWriteFailure(const char* filename, const std::string& why) {
  lastFailure().file = filename;
  lastFailure().why = why;
}

// A write that failed after its file was opened, said on standard error as an open failure is;
// standard output is flushed first, so that the two streams keep their order in a terminal.
void reportWriteFailure(const char* filename, const std::string& why) {
  std::fflush(stdout);
  std::fprintf(stderr, "/!\\ Impossible to write file %s: %s.\n", filename, why.c_str());
}

// Links of a chain that are followed: as many as the kernel follows in one path (MAXSYMLINKS);
// a chain with one more counts as a loop, as the kernel refuses it (ELOOP).
constexpr int kMaxLinks = 40;

// The file that writing `filename` makes or replaces: `filename` itself, or, when it is a
// symbolic link, the file at the end of the link's chain. A link in a result directory is
// deliberate, so it keeps its place and the file it names is written, made there when the link
// dangles, as a shell redirect or cp would. A link's content is read from the link's
// directory when it is relative. Empty when the chain does not end (a loop) or a link cannot
// be read.
std::string writeTarget(const std::string& filename) {
  std::string path = filename;
  for (int followed = 0;; ++followed) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    if (followed == kMaxLinks) return "";
    std::vector<char> content(PATH_MAX + 1);
    const ssize_t n = ::readlink(path.c_str(), content.data(), content.size());
    if (n <= 0 || (std::size_t)n >= content.size()) return "";
    const std::string named(content.data(), (std::size_t)n);
    const std::size_t slash = path.rfind('/');
    path = named[0] == '/' || slash == std::string::npos ? named : path.substr(0, slash + 1) + named;
  }
}

const char* const kEndlessLinks = "its chain of symbolic links does not end";

}  // namespace

void (*tessary::testHooks::betweenRenames)() = nullptr;

std::string writeProblem(const std::string& filename) {
  const std::string target = writeTarget(filename);
  if (target.empty()) return kEndlessLinks;
  const auto why = [&](int err) {
    std::string w = std::strerror(err);
    if (target != filename) w += " (it is a symbolic link to '" + target + "')";
    return w;
  };
  // A file made here is removed again; only a file that was not there is made.
  int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::close(fd);
    ::unlink(target.c_str());
    return "";
  }
  if (errno != EEXIST) return why(errno);
  fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return why(errno);
  ::close(fd);
  // A file that can only be rewritten in place must also be readable, to keep its earlier
  // content while it is rewritten.
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return "";
  fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::close(fd);
    return "";
  }
  const int err = errno;
  std::string name = temporaryTemplate(target);
  fd = name.size() < PATH_MAX ? ::mkstemp(&name[0]) : -1;
  if (fd < 0) return unreadableInPlace(err);
  ::close(fd);
  ::unlink(name.c_str());
  return "";
}

const WriteFailure& lastWriteFailure() { return lastFailure(); }

void tessary::abandonCheckedWrites() { abandonWrites(); }

DirectoryLock::DirectoryLock(const std::string& filename) {
  const std::size_t slash = filename.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : filename.substr(0, slash);
  fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return;
  int locked;
  while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

DirectoryLock::~DirectoryLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

ResultFileSet::ResultFileSet() : outer_(gOpenSet) { gOpenSet = this; }

ResultFileSet::~ResultFileSet() {
  for (const Pending& p : pending_) dropTemporary(p.slot);
  // Ended without its commit: the files rewritten in place get their earlier content back.
  for (const Pending& p : rewritten_) putBackAndRelease(p.slot);
  gOpenSet = outer_;
}

std::vector<std::string> ResultFileSet::commit() {
  std::vector<std::string> failed;
  if (outer_) {
    // Inside another set: the files join it, and go in place with its own.
    outer_->pending_.insert(outer_->pending_.end(), pending_.begin(), pending_.end());
    outer_->rewritten_.insert(outer_->rewritten_.end(), rewritten_.begin(), rewritten_.end());
    pending_.clear();
    rewritten_.clear();
    return failed;
  }
  // The files rewritten in place hold their new content already: it becomes final (they are
  // cut to its length) with the renames, under the same held signals.
  std::vector<int> errors(pending_.size(), 0), cutErrors(rewritten_.size(), 0);
  {
    // Runs committing in one directory wait for each other; the signals are held only for
    // the renames, so a run waiting for the lock can still be interrupted (and cleans up).
    std::optional<DirectoryLock> lock;
    if (!pending_.empty()) lock.emplace(pending_.front().name);
    const SignalsHeld held;
    for (std::size_t k = 0; k < pending_.size(); ++k) {
      const int slot = pending_[k].slot;
      if (k > 0 && tessary::testHooks::betweenRenames) tessary::testHooks::betweenRenames();
      if (::rename(gTemporaryName[slot], pending_[k].target.c_str()) != 0) {
        errors[k] = errno;
        ::unlink(gTemporaryName[slot]);
      }
      releaseTemporary(slot);
    }
    for (std::size_t k = 0; k < rewritten_.size(); ++k)
      if (!finishHeld(rewritten_[k].slot)) cutErrors[k] = errno;
  }
  for (std::size_t k = 0; k < pending_.size(); ++k)
    if (errors[k]) {
      reportWriteFailure(pending_[k].name.c_str(), std::string("it cannot replace the earlier "
                                                               "file (") +
                                                       std::strerror(errors[k]) + ")");
      failed.push_back(pending_[k].name);
    }
  for (std::size_t k = 0; k < rewritten_.size(); ++k)
    if (cutErrors[k]) {
      const std::string why = std::string("it cannot be cut to its new length (") +
                              std::strerror(cutErrors[k]) + ")";
      recordWriteFailure(rewritten_[k].name.c_str(), why);
      reportWriteFailure(rewritten_[k].name.c_str(), why);
      failed.push_back(rewritten_[k].name);
    }
  pending_.clear();
  rewritten_.clear();
  return failed;
}

namespace {

// A file that cannot be opened for writing: the reason is kept and said on standard error.
int reportOpenFailure(const char* filename, const std::string& reason) {
  recordWriteFailure(filename, std::string("it cannot be opened (") + reason + ")");
  std::fflush(stdout);
  std::fprintf(stderr, "/!\\ Impossible to open file %s: %s; it is not written.\n", filename,
               reason.c_str());
  return kMotionWriteError;
}

// Runs `write` into `f` and closes it. Returns why the data did not all reach the file, or ""
// when they did; `written` receives the stream's position at the end. An exception other than
// the image library's closes the stream and goes on to the caller.
std::string writeAndClose(std::FILE* f, const std::function<void(std::FILE*)>& write,
                          long& written) {
  std::string why;
  try {
    write(f);
  } catch (const cimg_library::CImgException&) {
    why = "the image writer failed (see its report above)";
  } catch (...) {
    std::fclose(f);
    throw;
  }
  // Buffered data reach the device only now: a full disk or an exceeded file-size limit shows
  // in the flush or the close, never in the writes before them.
  int err = 0;
  if (std::fflush(f) != 0 || std::ferror(f)) err = errno ? errno : EIO;
  written = std::ftell(f);
  if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
  if (why.empty() && err) why = std::string("write error (") + std::strerror(err) + ")";
  return why;
}

// Why a regular file of `size` bytes does not hold what was written: `expectedBytes` when given
// (not negative), else `written`; "" when it does.
std::string sizeProblem(long long size, long long expectedBytes, long written) {
  const long long expected = expectedBytes >= 0 ? expectedBytes : written;
  if (size == expected) return "";
  return "it holds " + std::to_string(size) + " of " + std::to_string(expected) + " bytes";
}

// Rewrites the existing regular file `target` in place, over its earlier content, which is held
// meanwhile (holdEarlierContent) and put back when the write fails. Outside a result set the
// file is then cut to its new length; in one it keeps the earlier content's tail until the
// set's commit cuts it. On success `heldSlot` is the earlier content's record, still held, for
// the caller to release or hand to the set.
int rewriteInPlace(const char* filename, const std::string& target,
                   const std::function<void(std::FILE*)>& write, long long expectedBytes,
                   int& heldSlot) {
  heldSlot = -1;
  std::string why;
  const int slot = holdEarlierContent(target, why);
  if (slot < 0) return reportOpenFailure(filename, why);
  // The stream writes from the start over the earlier content, which it never cuts.
  const int fd = ::dup(gHeld[slot].fd);
  std::FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!f) {
    const int err = errno;
    if (fd >= 0) ::close(fd);
    releaseHeld(slot);
    return reportOpenFailure(filename, std::strerror(err));
  }
  long written = 0;
  try {
    why = writeAndClose(f, write, written);
  } catch (...) {
    putBackAndRelease(slot);
    throw;
  }
  // Checked before the file is cut, so that putting the earlier content back never has to
  // make it longer again.
  gHeld[slot].newLength = written;
  if (why.empty() && expectedBytes >= 0) why = sizeProblem(written, expectedBytes, written);
  if (why.empty() && !gOpenSet && ::ftruncate(gHeld[slot].fd, static_cast<off_t>(written)) != 0)
    why = std::string("it cannot be cut to its new length (") + std::strerror(errno) + ")";
  struct stat done;
  if (!why.empty()) {
  } else if (::fstat(gHeld[slot].fd, &done) != 0) {
    why = std::string("it cannot be measured (") + std::strerror(errno) + ")";
  } else if (gOpenSet ? done.st_size < written : done.st_size != written) {
    why = sizeProblem(done.st_size, written, written);
  }
  if (why.empty()) {
    heldSlot = slot;
    return 0;
  }
  if (putBackAndRelease(slot))
    why += "; its earlier content is put back";
  else
    why += std::string("; its earlier content could not be put back (") + std::strerror(errno) +
           "): the file is damaged";
  recordWriteFailure(filename, why);
  reportWriteFailure(filename, why);
  return kMotionWriteError;
}

}  // namespace

int checkedWrite(const char* filename, const std::function<void(std::FILE*)>& write,
                 long long expectedBytes) {
  // Where the data go: a regular or new target is replaced by a temporary file renamed over it;
  // a link keeps its place, and the file it names (at the end of its chain, made when the link
  // dangles) is the target.
  const std::string target = writeTarget(filename);
  if (target.empty()) {
    recordWriteFailure(filename, kEndlessLinks);
    std::fflush(stdout);
    std::fprintf(stderr, "/!\\ Impossible to open file %s: %s; it is not written.\n", filename,
                 kEndlessLinks);
    return kMotionWriteError;
  }
  struct stat st;
  const bool exists = ::stat(target.c_str(), &st) == 0;
  const bool inPlace = exists && !S_ISREG(st.st_mode);
  const mode_t mode = exists && !inPlace ? (st.st_mode & 07777) : newFileMode();
  std::FILE* f = nullptr;
  std::string partial;
  Temporary temporary;
  if (!inPlace) {
    partial = temporaryTemplate(target);
    if (partial.size() < PATH_MAX) {
      const int fd = makeTemporary(partial, temporary.slot);
      if (fd >= 0) {
        ::fchmod(fd, mode);
        f = ::fdopen(fd, "wb");
        if (!f) {
          ::close(fd);
          dropTemporary(temporary.slot);  // the target is written in place instead
          temporary.slot = -1;
        }
      }
    }
  }
  // A directory that takes no new file may still hold a target that can be rewritten: it is
  // rewritten in place, its earlier content held to be put back should the write fail.
  if (!f && exists && !inPlace) {
    int held = -1;
    const int code = rewriteInPlace(filename, target, write, expectedBytes, held);
    if (held >= 0 && gOpenSet)
      gOpenSet->rewritten_.push_back({filename, target, held});  // final with the set's commit
    else if (held >= 0)
      releaseHeld(held);
    return code;
  }
  // A device or a FIFO is written in place; so is a new file where no temporary file can be
  // made beside it, removed again when it fails, so that no empty or partial file stays behind.
  bool madeInPlace = false;
  if (!f) {
    f = std::fopen(target.c_str(), "wb");
    madeInPlace = f && !exists;
  }
  // The process goes on: the caller gets the error code, and an earlier file stays whole.
  if (!f) return reportOpenFailure(filename, std::strerror(errno));
  const std::string writtenTo = temporary.slot >= 0 ? partial : target;
  long written = 0;
  std::string why = writeAndClose(f, write, written);  // the temporary file goes with `temporary`
  if (why.empty()) {
    // Only a regular file can be measured (a device or a pipe takes what it is given).
    struct stat done;
    if (::stat(writtenTo.c_str(), &done) != 0)
      why = "it is gone after closing";
    else if (S_ISREG(done.st_mode))
      why = sizeProblem(done.st_size, expectedBytes, written);
  }
  if (temporary.slot >= 0 && why.empty()) {
    if (gOpenSet) {
      // Complete: it waits under its temporary name for the commit of the set.
      gOpenSet->pending_.push_back({filename, target, temporary.slot});
      temporary.slot = -1;
      return 0;
    }
    // Complete: the temporary file takes the target's place, with the signals held so that
    // the handler never removes a file that is already the target.
    const SignalsHeld held;
    if (::rename(partial.c_str(), target.c_str()) != 0) {
      why = std::string("it cannot replace the earlier file (") + std::strerror(errno) + ")";
      ::unlink(partial.c_str());
    }
    releaseTemporary(temporary.slot);
    temporary.slot = -1;
  }
  // A failed write's temporary file goes with `temporary`: the earlier file stays whole.
  if (why.empty()) return 0;
  if (madeInPlace) ::unlink(target.c_str());
  recordWriteFailure(filename, why);
  reportWriteFailure(filename, why);
  return kMotionWriteError;
}

bool appendLine(const char* filename, const std::string& line) {
  std::string why;
  const int fd = ::open(filename, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) {
    why = std::strerror(errno);
  } else {
    const ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0)
      why = std::strerror(errno);
    else if ((std::size_t)n != line.size())
      why = "only " + std::to_string(n) + " of " + std::to_string(line.size()) + " bytes written";
    if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
  }
  if (why.empty()) return true;
  recordWriteFailure(filename, why);
  std::fflush(stdout);
  std::fprintf(stderr, "/!\\ Impossible to append to %s: %s.\n", filename, why.c_str());
  return false;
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

std::string notGrey(const CImg<double>& im) {
  // The first pixel of channel c whose value is not `keep(x, y, z)`.
  int fx = 0, fy = 0;
  const auto firstPixelOff = [&](int c, auto keep) {
    cimg_forXYZ(im, x, y, z) if (!keep(im(x, y, z, c), x, y, z)) {
      fx = x;
      fy = y;
      return true;
    }
    return false;
  };
  const auto asChannel0 = [&im](double v, int x, int y, int z) {
    const double g = im(x, y, z, 0);
    return v == g || (std::isnan(v) && std::isnan(g));
  };
  const auto at = [&] { return " at x=" + std::to_string(fx) + ", y=" + std::to_string(fy); };
  const int channels = im.spectrum();
  for (int c = 1; c < channels; ++c) {
    if (!firstPixelOff(c, asChannel0)) continue;  // equal to the first: adds nothing
    if (c < channels - 1 || (channels != 2 && channels != 4))
      return "its channel " + std::to_string(c) + " differs from channel 0" + at();
    // The last channel of grey or RGB plus alpha: opaque at the top of its sample range.
    const double opaque = im.get_shared_channel(c).max() > 255 ? 65535 : 255;
    const auto isOpaque = [opaque](double v, int, int, int) { return v == opaque; };
    if (firstPixelOff(c, isOpaque))
      return "its alpha channel (channel " + std::to_string(c) + ") is not fully opaque" + at();
  }
  return "";
}

int writeFieldSpectrum(const char* filename, const CImg<double>& UV, double smooth) {
  const double twoPi = 6.283185307179586, timeStep = 0.1;
  const CImg<double> psd = isotropicPSD(UV, smooth, twoPi / UV.width(), timeStep);
  int err = 0;
  write_Spectrum(filename, psd.width(), psd.data(), err);
  return err;
}

std::FILE* openRegularFile(const char* filename, std::string& why) {
  RegularFile file(filename);
  why = file.why;
  std::FILE* f = file.f;
  file.f = nullptr;  // handed to the caller
  return f;
}
