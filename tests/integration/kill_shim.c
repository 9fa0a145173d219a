// Talvorin, automatic request server for packet-radio BBSs. Licensed under the MIT licence.
// Integration tests: preloaded into talvorin, kills it as a reboot or the OOM killer would.
// With TALVORIN_TEST_KILL_AT=N, the Nth write(2) of the process to a file whose name ends in
// ".OUT" puts out the first half of its bytes, and then the process dies of SIGKILL; with
// TALVORIN_TEST_KILL_ON=TEXT, the first such write whose bytes hold TEXT does.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int reply_writes;

static int IsReplyFile(int fd) {
  char link[64];
  char path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = readlink(link, path, sizeof path - 1);
  if (length < 4) return 0;
  path[length] = '\0';
  return strcmp(path + length - 4, ".OUT") == 0;
}

ssize_t write(int fd, const void* bytes, size_t count) {
  static ssize_t (*real_write)(int, const void*, size_t);
  if (!real_write) real_write = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  const char* at = getenv("TALVORIN_TEST_KILL_AT");
  const char* on = getenv("TALVORIN_TEST_KILL_ON");
  if ((at || on) && count > 1 && IsReplyFile(fd) &&
      (at ? ++reply_writes == atoi(at) : memmem(bytes, count, on, strlen(on)) != NULL)) {
    real_write(fd, bytes, count / 2);
    raise(SIGKILL);
  }
  return real_write(fd, bytes, count);
}
