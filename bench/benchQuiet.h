// Benchmarks of the estimator: its console output silenced while it is measured.
#ifndef BENCH_QUIET_H
#define BENCH_QUIET_H

#include <iostream>
#include <sstream>

// Standard output silenced while the estimator prints its progress marks.
class Quiet {
 public:
  Quiet() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~Quiet() { std::cout.rdbuf(old_); }

 private:
  std::ostringstream sink_;
  std::streambuf* old_;
};

#endif
