// Shared by the fuzz targets of the file readers: every reader takes a file name, so each
// input is written to a file of the wanted extension in a private temporary directory.
#ifndef TESTS_FUZZ_UTIL_H
#define TESTS_FUZZ_UTIL_H

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzz {

// Writes `size` bytes to "<temporary directory>/input<extension>" and returns that name.
inline std::string writeInput(const uint8_t* data, size_t size, const char* extension) {
  // In memory where there is /dev/shm: a file is written and read back for every input.
  static const std::string dir = [] {
    char shm[] = "/dev/shm/wavflow-fuzz-XXXXXX";
    char tmp[] = "/tmp/wavflow-fuzz-XXXXXX";
    const char* made = mkdtemp(shm);
    if (!made) made = mkdtemp(tmp);
    if (!made) std::abort();
    static std::string removed;
    removed = made;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(removed, ec);
    });
    return std::string(made);
  }();
  const std::string name = dir + "/input" + extension;
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return name;
}

// Takes the first byte of the input as a small parameter (0 when the input is empty).
inline unsigned takeByte(const uint8_t*& data, size_t& size) {
  if (!size) return 0;
  --size;
  return *data++;
}

}  // namespace fuzz

#endif
