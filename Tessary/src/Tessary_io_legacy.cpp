// Tessary_io: the legacy readers (aUV fields, PGM images, lidar files).
#include "Tessary_io.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "exitStatus.h"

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
      // The stream ends a number at the first byte that cannot continue it: the record's
      // last number must be followed by white space or the end of the file, or "-3.05\0e-38"
      // would be read as -3.05 (within a record, the next number fails on such bytes).
      if (!(file >> i >> j >> u >> v) ||
          (file.peek() != std::char_traits<char>::eof() && !std::isspace(file.peek()))) {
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

// Splits a header line into whole decimal integers; false if any word is not one. A NUL
// byte, where strtol would end the line ("64 48\00" read as 64 48), makes the line none.
bool parseIntegers(const std::string& line, std::vector<long>& values) {
  values.clear();
  if (line.find('\0') != std::string::npos) return false;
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

const char* read_pgmHeader(std::FILE* f, PgmHeader& header) {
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
    return "malformed dimension line";
  header.width = values[0];
  header.height = values[1];
  if (header.width <= 0 || header.height <= 0 || header.width > 32767 || header.height > 32767)
    return "image dimensions must be between 1 and 32767";
  if (values.size() == 3) {
    header.maximum = values[2];
  } else {
    if (!readHeaderLine(f, line) || !parseIntegers(line, values) || values.size() != 1)
      return "malformed maximum line";
    header.maximum = values[0];
  }
  header.dataStart = std::ftell(f);
  if (header.dataStart < 0) return "cannot seek in the file";
  return nullptr;
}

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

  PgmHeader header;
  if (const char* why = read_pgmHeader(f, header)) return refuse(why);
  const long W0 = header.width, H0 = header.height, maxValue = header.maximum;
  if (maxValue != 255 && maxValue != 1023) {
    std::printf("Can't read images %s Kresmory problem def=%d (255 ou 1023)!", name, (int)maxValue);
    std::fclose(f);
    std::exit(kExitCannotServe);
  }
  const long bytesPerSample = maxValue == 255 ? 1 : 2;
  const long dataStart = header.dataStart;
  if (std::fseek(f, 0, SEEK_END) != 0) return refuse("cannot seek in the file");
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
