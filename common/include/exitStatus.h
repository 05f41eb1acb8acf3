// Exit statuses of both programs and of the library calls that end the process, named once.
#ifndef WAVFLOW_EXIT_STATUS_H
#define WAVFLOW_EXIT_STATUS_H

constexpr int kExitSuccess = 0;       // a normal run, or the help alone
constexpr int kExitCannotServe = 1;   // a request a unit cannot serve: unsupported wavelet size,
                                      // grey depth or image shape
constexpr int kExitInputOutput = 2;   // an input that cannot be read (file or option value) or
                                      // an output that cannot be written
constexpr int kExitOutOfMemory = 2;   // memory ran out: like an input too large to read, the run
                                      // cannot be completed with what it was given
constexpr int kExitSizeMismatch = 3;  // the dense matrix product's inner dimensions differ

#endif
