// What a piece of code prints on standard output, for the tests that check it.
#ifndef TESTS_STDOUT_UTIL_H
#define TESTS_STDOUT_UTIL_H

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>

namespace testutil {

// Runs f with standard output captured and returns what it printed, C stream (printf)
// included; an exception of f ends the capture and goes on.
inline std::string stdoutOf(const std::function<void()>& f) {
  testing::internal::CaptureStdout();
  try {
    f();
  } catch (...) {
    std::fflush(stdout);
    testing::internal::GetCapturedStdout();
    throw;
  }
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

}  // namespace testutil

#endif
