// Tessary_io: motion-field, spectrum and image files.
#ifndef TESSARY_IO_H
#define TESSARY_IO_H

#include <cstdio>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "cimg_config.h"

using cimg_library::CImg;
using cimg_library::CImgList;

// ---- field and spectrum files ----
//
// Three file formats shared by wavflow and zovuzevov:
//
// Motion text file (".motion"), lines ended by '\n':
//   W H                       two decimal integers, one blank between them
//   #i<TAB>j<TAB>U<TAB>V      column line: the reader skips any four words here
//   i<TAB>j<TAB>U<TAB>V       one record per pixel, row i = 0..H-1 outer, column j = 0..W-1 inner,
//                             U and V as "%.6f"; the reader places records by their order in
//                             the file and ignores the indices; numbers are decimal ("0x10" is
//                             refused, so is a word with a NUL byte inside; "inf" and "nan"
//                             are read as such); no record follows the W*H announced
//
// INRIMAGE field file (".inr"): INRIMAGE-4 written and read by the image library; a 256-byte
//   header (XDIM=W, YDIM=H, ZDIM=2, VDIM=1, TYPE=float, PIXSIZE=32 bits, CPU=decm) and then the
//   U slice and the V slice as single-precision floats, row by row: 256 + 8*W*H bytes.
//
// Spectrum text file, lines ended by '\n':
//   #kMax=n                   n is the number of data lines
//   #k<TAB>E(k)                the column line: wavenumber k and energy E(k)
//   k<TAB>E                   n lines: wavenumber and energy of each spectrum column; the first
//                             number in default notation, every later one as "%.15e"
//
// The functions report on standard output and return (or fill) an int code, 0 meaning success.
// A field that cannot be read is also named, with the reason, in one line on standard error:
// "/!\ Impossible to read file NAME: why."; a file that cannot be written is named there
// alone (checkedWrite, appendLine), before the caller's own line on standard output. Only
// the image library's own exceptions leave them (INRIMAGE reader and writer, image loader, a
// field or image that memory cannot hold).

// Read failures of the motion text readers (file missing, bad header, truncated or non-numeric
// records): the code they set, and the exit value of the array form of read_MotionFile.
constexpr int kMotionReadError = -1;
// Save failures: unknown extension, and a file that cannot be opened or written.
constexpr int kMotionUnknownExtension = 1;
constexpr int kMotionWriteError = 2;

// Motion field read from `filename`, by its extension ("motion" or "inr", any case).
// Returns W×H×2 (U in slice 0, V in slice 1, pixels), or an empty image when it cannot be read.
CImg<double> loadMotion(const char* filename);

// Writes `field` (W×H×2: U in slice 0, V in slice 1, pixels) to `filename`, by its extension.
// Returns 0, kMotionUnknownExtension (nothing written) or kMotionWriteError.
int saveMotion(const char* filename, const CImg<double>& field);

// Reads a motion text file, through one open, into a new W×H×2 field. `code` is set to 0, or to
// kMotionReadError with an empty field when the file cannot be opened or is malformed. A field
// that memory cannot hold raises the image library's exception.
CImg<double> read_MotionFile(const char* filename, int& code);

// Array form: sets W and H and allocates U and V (W*H doubles each, element x + W*y; the
// caller releases them with delete[]). Sets `code` to 0; on any error the process exits with
// the error code as its value (kMotionReadError gives status 255).
void read_MotionFile(const char* filename, int& W, int& H, double*& U, double*& V, int& code);

// Reads W and H from the first line of a motion text file. `code` is set to 0, or to
// kMotionReadError when the file cannot be opened, is not a regular file (a FIFO, a device: the
// readers of motion files read nothing else), or W, H are not positive integers that the file is
// long enough to hold.
void read_MotionFileHeader(const char* filename, int& W, int& H, int& code);

// Reads the W*H records of a motion text file into U and V (W*H elements each, element
// x + W*y). `code` is set to 0, or to kMotionReadError when the file cannot be opened, ends
// early, holds a word that is not a number where one is expected, or holds more than W*H
// records (U and V are then partly filled). A header other than W H ends the process with
// status 1.
void read_MotionFileData(const char* filename, int W, int H, double* U, double* V, int& code);

// Writes `filename` through `write`, which receives the open stream and must not close it, then
// checks the file once it is closed: no write error on the way or when the data reach the
// device (a full disk shows only then), and, for a regular file, exactly the bytes written
// (`expectedBytes` when given, else what `write` put into the stream). An exception of the
// image library raised by `write` is a failure too. The data go to a temporary file in the
// target's directory (".NAME.partial-XXXXXX"), renamed over the target only once complete and
// checked, so that a failed write, or one interrupted by a signal that ends the process
// (SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGXCPU), leaves an
// earlier file whole and no temporary file behind (after SIGKILL the temporary file stays); a
// target that exists and is not a regular file (a device, a FIFO, a link to one) is written in
// place. Where no temporary file can be made beside an existing regular target (a directory
// that takes no new file, a name too long for one) the target is rewritten in place, its
// earlier content held in memory meanwhile and put back when the write fails or such a signal
// ends the process (in a ResultFileSet: until the set's commit); a target that cannot then be
// read is not written. A symbolic link keeps its place: the file at the end of its chain is
// the target, made there when the link dangles (as a shell redirect would); a chain of more
// links than the kernel follows (40) is a file that cannot be opened. No failure leaves a
// file that was not there before. While a ResultFileSet is open the complete file waits under
// its temporary name for the set's commit. A file that cannot be opened prints "/!\ Impossible
// to open file NAME: why; it is not written." on standard error, any other failure
// "/!\ Impossible to write file NAME: why." there too, after standard output is flushed. The
// process goes on in either case.
// Returns 0 or kMotionWriteError.
int checkedWrite(const char* filename, const std::function<void(std::FILE*)>& write,
                 long long expectedBytes = -1);

// Why checkedWrite could not write `filename`, tried without changing anything: the file it
// would write (at the end of a link's chain) is opened for appending when it exists, else made
// and removed again; an existing regular file that cannot be read must have a temporary file
// made (and removed) beside it, as it could not be rewritten in place. Empty when it can be
// written; else the system's reason, followed for a link by the file it names.
std::string writeProblem(const std::string& filename);

// An exclusive lock (flock) on the directory of `filename` while it lives, so that processes
// putting result sets into one directory do it one after the other. Where no lock can be had
// (the directory cannot be opened, a file system without flock) it does nothing.
class DirectoryLock {
 public:
  explicit DirectoryLock(const std::string& filename);
  ~DirectoryLock();
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int fd_ = -1;
};

// Result files that replace their earlier versions together. While a set is open, every
// checked write (and so every writer of this header) leaves its complete, checked file under
// its temporary name; commit() then renames them all into place with the cleaned signals held
// and a DirectoryLock on the directory of the first one, so that an interruption leaves every
// earlier file or every new one, and runs committing sets of the same names at the same time
// never mix their files. A write that fails is reported at once, as always, and takes no part
// in the commit. A set that ends without a commit (an exception, an early return) removes its
// temporary files: the earlier files stay. A device or a FIFO is written at once; a regular
// file rewritten in place (checkedWrite) holds its new content at once, and gets its earlier
// content back when the set ends without its commit (its commit cuts it to its new length).
// Sets nest: the innermost open one takes the files, and its commit hands them to the set
// around it, so that they go in place with that set's own.
class ResultFileSet {
 public:
  ResultFileSet();
  ~ResultFileSet();
  ResultFileSet(const ResultFileSet&) = delete;
  ResultFileSet& operator=(const ResultFileSet&) = delete;

  // Puts every file of the set in place (inside another set: hands them to it). Returns the
  // names (as given to checkedWrite) of those that could not replace their earlier file, each
  // reported on standard error as checkedWrite reports a failure; empty when all did.
  std::vector<std::string> commit();

 private:
  friend int checkedWrite(const char*, const std::function<void(std::FILE*)>&, long long);
  struct Pending {
    std::string name;    // as given to checkedWrite
    std::string target;  // the file it replaces (the file a link names)
    int slot;            // its temporary file, as the signal handler knows it
  };
  std::vector<Pending> pending_;
  std::vector<Pending> rewritten_;  // rewritten in place; slot: the held earlier content
  ResultFileSet* outer_;
};

// Appends `line` to `filename` (created when missing) in one write, so that runs appending to one
// file at once never mix their lines. Returns false, after "/!\ Impossible to append to NAME:
// why." on standard error, when the file cannot be opened or the line not written whole.
bool appendLine(const char* filename, const std::string& line);

// The last write of the process that failed in checkedWrite or appendLine: the file and why
// (the reason their line on standard error gives); both empty before any failure. A program
// whose run ends on a failed write repeats the reason in its own words from it.
struct WriteFailure {
  std::string file;
  std::string why;
};
const WriteFailure& lastWriteFailure();

// Writes a motion text file from U and V (W*H elements each, element x + W*y).
// Sets `code` to kMotionWriteError when the file cannot be opened or written; else leaves it.
template <typename T>
void write_MotionFile(const char* filename, int W, int H, T* U, T* V, int& code) {
  const int err = checkedWrite(filename, [&](std::FILE* f) {
    std::fprintf(f, "%d %d\n#i\tj\tU\tV\n", W, H);
    for (int i = 0; i < H; ++i)
      for (int j = 0; j < W; ++j) {
        const long k = (long)i * W + j;
        std::fprintf(f, "%d\t%d\t%.6f\t%.6f\n", i, j, (double)U[k], (double)V[k]);
      }
  });
  if (err != 0) code = err;
}

// Writes a spectrum text file of `dx` data lines from U: the `dx` wavenumbers U[0..dx-1]
// followed by the `dx` energies U[dx..2*dx-1] (row 0 then row 1 of an isotropic power spectrum
// of width dx). Sets `err` to kMotionWriteError when the file cannot be opened or written and
// leaves it unchanged otherwise, so callers set it to 0 first.
template <typename T>
void write_Spectrum(const char* filename, int dx, T* U, int& err) {
  const int code = checkedWrite(filename, [&](std::FILE* f) {
    std::fprintf(f, "#kMax=%d\n#k\tE(k)\n", dx);
    // The first wavenumber keeps the default notation (six significant digits); every number
    // after it is scientific with 15 digits.
    for (int i = 0; i < dx; ++i) {
      if (i == 0)
        std::fprintf(f, "%g", (double)U[i]);
      else
        std::fprintf(f, "%.15e", (double)U[i]);
      std::fprintf(f, "\t%.15e\n", (double)U[dx + i]);
    }
  });
  if (code != 0) err = code;
}

// Opens `filename` for reading only when it is a regular file (a link to one is followed),
// checked on the open file itself, so a FIFO or a device is never read and a file swapped in
// between is never read unchecked. Returns the stream (close it with fclose), or null with
// the reason in `why`.
std::FILE* openRegularFile(const char* filename, std::string& why);

// Writes the isotropic power spectrum of the square field UV (N×N×2) as a spectrum text
// file of one line per ring: isotropicPSD(UV, smooth, 2π/N, 0.1), the wavenumbers in cycles
// per field width. The one writer of every spectrum file of both programs. Returns 0, or
// kMotionWriteError after the message of checkedWrite.
int writeFieldSpectrum(const char* filename, const CImg<double>& UV, double smooth = 0);

// The first value of `im` that is not a finite number, in x, y, z, c order of the image's
// layout (x fastest): sets the four coordinates and returns true; false when all are finite.
bool findNonFinite(const CImg<double>& im, int& x, int& y, int& z, int& c);

// Why `im` is not a grey image, so that reading its first channel alone would lose part of
// the picture: "its channel C differs from channel 0 at x=X, y=Y" (the first such pixel), or,
// for the last channel of an image of 2 or 4 channels (grey or RGB plus alpha, as PNG stores
// them), "its alpha channel (channel C) is not fully opaque at x=X, y=Y". Empty when the image
// is grey: every channel equals the first, but such a last channel may instead be fully opaque
// (255 everywhere, or 65535 for 16-bit samples), which adds nothing to the picture. Values
// that are both not a number count as equal.
std::string notGrey(const CImg<double>& im);

// Image read from `filename` by the format its first bytes show, whatever its name says: PNG
// (8- or 16-bit samples, through libpng), PNM (P1 to P6) or INRIMAGE-4 of one plane; an empty
// image, without a message, for the extension "nc" (any case). No other program is ever started
// to convert a file. The file must be a regular file (a link to one is followed), opened once,
// and what its header announces is checked against its size (for PNG, against its compressed
// image data and the memory available) before anything is allocated. Any other format, a
// network address ("scheme://..."), a special file, an image that cannot be read in full, whose
// header asks for more than the file holds, or that holds values above its stated maximum (PNM),
// pixels whose colour index lies past its palette (PNG) or several planes (INRIMAGE, also a size
// the header gives negative, beyond an int or with a NUL byte) raises CImgIOException naming the
// file.
extern const char* const kImageFormatsRead;  // the formats above, for messages
CImg<double> loadIm(const char* filename);

// ---- end of field and spectrum files ----

// ---- legacy readers ----

// aUV text field: one record "i j u v" per grid point (the two integers are
// ignored), column by column (x outer, row inner) over a Wf×Hf grid whose rows
// count from the bottom and whose v points up. Returns the W×H×2 window with
// top-left corner (x0, y0) of the grid turned to the system's orientation (rows
// from the top, V downward); window parts outside the grid are 0. A file that
// cannot be opened gives a zero field and a message; a short or unreadable file
// leaves the missing values 0 and says how many records were read (a record whose
// last number runs into anything but white space, a NUL byte say, is unreadable).
CImg<double> read_aUVFile(const char* name,     // file name
                          int W, int H,         // window size, pixels (> 0)
                          int Wf, int Hf,       // grid size stated by the caller
                          int x0, int y0);      // window corner in the turned grid

// Raw grey image behind a PGM-style header (magic line, '#' comment lines, the
// line "W0 H0", the line with the maximum 255 (bytes) or 1023 (16-bit samples in
// machine order)), cropped to the w×h window at (x0, y0). The samples start
// right after the maximum line. Another maximum ends the process with status 1,
// as it always has. A file that cannot be opened, a malformed header, a file
// shorter than its header says or a window outside the image get a message on
// standard error and an empty image.
CImg<short> read_pgm(const char* name, int w, int h, int x0, int y0);

// The header of such a file as read_pgm reads it: the image size, the maximum (any value;
// read_pgm accepts 255 and 1023 only) and the offset of the first sample. Returns null
// when the header is accepted, else why it is refused. `f` is left after the header.
struct PgmHeader {
  long width = 0, height = 0, maximum = 0, dataStart = 0;
};
const char* read_pgmHeader(std::FILE* f, PgmHeader& header);

// Lidar grid: W·H single-precision values in machine order, column by column.
// Fills data[x + W·y] (row-major) and sets `code`: 0 success, 1 the file cannot
// be opened (data untouched), 2 the file holds fewer than W·H values (the
// missing elements are 0, with a message).
void read_lidar(const char* name, double* data, int W, int H, int& code);

// ---- end of legacy readers ----

#endif
