/* Preload library for the command-line tests: time() returns the number of seconds given in
   FIXED_CLOCK_SECONDS (0 when unset), so that a synthesis seeded from the clock draws the same
   field on every run. Only time() is replaced; the run-time clock (gettimeofday) is untouched. */
#include <stdlib.h>
#include <time.h>

time_t time(time_t* t) {
  const char* v = getenv("FIXED_CLOCK_SECONDS");
  const time_t s = v ? (time_t)atoll(v) : 0;
  if (t) *t = s;
  return s;
}
