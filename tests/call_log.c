/* Preload library for the command-line tests: logs the program's directory locks and renames,
   one line per call, to the file named by CALL_LOG_FILE (nothing is logged when it is unset),
   so that a test can see in which order a run takes its locks and puts its files in place.
   The calls themselves go on unchanged.
     flock FD OP RESULT PATH   every flock() (PATH: what FD is open on)
     close FD                  a close() of a descriptor that flock() locked: the lock ends
     rename OLD NEW RESULT     every rename()                                                 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <unistd.h>

enum { kMaxLocked = 64 };
static int gLocked[kMaxLocked];
static int gLockedCount = 0;

static void logLine(const char* line) {
  const char* name = getenv("CALL_LOG_FILE");
  if (!name) return;
  const int fd = open(name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const size_t n = strlen(line);
  if (write(fd, line, n) != (ssize_t)n) {
    /* a log that cannot take its line makes the test fail on what is missing */
  }
  static int (*realClose)(int) = NULL;
  if (!realClose) realClose = (int (*)(int))dlsym(RTLD_NEXT, "close");
  realClose(fd);
}

int flock(int fd, int op) {
  static int (*real)(int, int) = NULL;
  if (!real) real = (int (*)(int, int))dlsym(RTLD_NEXT, "flock");
  const int result = real(fd, op);
  const int err = errno;
  char path[4096] = "?", link[64], line[4300];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n > 0) path[n] = '\0';
  snprintf(line, sizeof line, "flock %d %d %d %s\n", fd, op, result, path);
  logLine(line);
  if (result == 0 && (op & LOCK_EX) && gLockedCount < kMaxLocked) gLocked[gLockedCount++] = fd;
  errno = err;
  return result;
}

int close(int fd) {
  static int (*real)(int) = NULL;
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  for (int k = 0; k < gLockedCount; ++k)
    if (gLocked[k] == fd) {
      gLocked[k] = gLocked[--gLockedCount];
      char line[64];
      snprintf(line, sizeof line, "close %d\n", fd);
      logLine(line);
      break;
    }
  return real(fd);
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*) = NULL;
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  const int result = real(from, to);
  const int err = errno;
  char line[8300];
  snprintf(line, sizeof line, "rename %s %s %d\n", from, to, result);
  logLine(line);
  errno = err;
  return result;
}
