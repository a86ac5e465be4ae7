/* Preloaded into pkunzip by the tests: every close of a regular file under
   the folder named by TAVRO_FAIL_CLOSE_UNDER reports EIO after closing it,
   as a network file system or a diskette does when the data written earlier
   did not reach the disk. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int underFolder(int fd, const char* folder) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  size_t len = strlen(folder);
  return strncmp(path, folder, len) == 0 && path[len] == '/';
}

int close(int fd) {
  static int (*real)(int);
  if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  const char* folder = getenv("TAVRO_FAIL_CLOSE_UNDER");
  int fails = folder && *folder && underFolder(fd, folder);
  int rc = real(fd);
  if (rc == 0 && fails) {
    errno = EIO;
    return -1;
  }
  return rc;
}
