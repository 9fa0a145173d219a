// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Reliability tests: preloaded into talvorin, tears a write as a kill does that lands while the
// kernel copies it. Every write(2) and pwrite(2) to an ordinary file is counted from 1. With
// TALVORIN_TEAR_LOG=PATH, each is listed there as "N COUNT OFFSET CUTS PATH", CUTS being the
// places inside each send line that the write holds ("SP " at the start of a line): after
// its first bytes and after the first byte past " < ", comma-separated, or "-". With
// TALVORIN_TEAR_AT=N and TALVORIN_TEAR_KEEP=K, write N puts out its first K bytes only, and the
// process then dies of SIGKILL.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

static long writes;

// Counts a write to an ordinary file; true when it is the one to tear.
// Writes the places inside the send lines of the bytes to `out`.
static void ListCuts(FILE* out, const char* bytes, size_t count) {
  int listed = 0;
  for (size_t at = 0; at + 3 <= count; ++at) {
    if ((at > 0 && bytes[at - 1] != '\n') || memcmp(bytes + at, "SP ", 3) != 0) continue;
    const char* end = memchr(bytes + at, '\n', count - at);
    const size_t line = end ? (size_t)(end - (bytes + at)) : count - at;
    const char* arrow = memmem(bytes + at, line, " < ", 3);
    fprintf(out, "%s%zu", listed++ ? "," : "", at + 5);
    if (arrow) fprintf(out, ",%zu", (size_t)(arrow - bytes) + 4);
  }
  if (!listed) fputc('-', out);
}

static int Torn(int fd, const void* bytes, size_t count, off_t offset, size_t* keep) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  ++writes;
  const char* log = getenv("TALVORIN_TEAR_LOG");
  if (log) {
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    path[n > 0 ? n : 0] = '\0';
    if (offset < 0) {
      offset = (fcntl(fd, F_GETFL) & O_APPEND) ? info.st_size : lseek(fd, 0, SEEK_CUR);
    }
    FILE* out = fopen(log, "a");
    if (out) {
      fprintf(out, "%ld %zu %lld ", writes, count, (long long)offset);
      ListCuts(out, bytes, count);
      fprintf(out, " %s\n", path);
      fclose(out);
    }
  }
  const char* at = getenv("TALVORIN_TEAR_AT");
  const char* kept = getenv("TALVORIN_TEAR_KEEP");
  if (!at || !kept || atol(at) != writes) return 0;
  *keep = (size_t)atol(kept);
  if (*keep > count) *keep = count;
  return 1;
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  size_t keep;
  if (Torn(fd, bytes, count, -1, &keep)) {
    if (keep > 0) real(fd, bytes, keep);
    raise(SIGKILL);
  }
  return real(fd, bytes, count);
}

static ssize_t Pwrite(const char* name, int fd, const void* bytes, size_t count, off_t offset) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t(*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, name);
  size_t keep;
  if (Torn(fd, bytes, count, offset, &keep)) {
    if (keep > 0) real(fd, bytes, keep, offset);
    raise(SIGKILL);
  }
  return real(fd, bytes, count, offset);
}

ssize_t pwrite(int fd, const void* bytes, size_t count, off_t offset) {
  return Pwrite("pwrite", fd, bytes, count, offset);
}

ssize_t pwrite64(int fd, const void* bytes, size_t count, off_t offset) {
  return Pwrite("pwrite64", fd, bytes, count, offset);
}
