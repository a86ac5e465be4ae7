/* Preloaded into pkunzip by the tests: every close of a regular file under
   the folder named by TAVRO_FAIL_CLOSE_UNDER reports EIO after closing it,
   as a network file system or a diskette does when the data written earlier
   did not reach the disk. With TAVRO_NO_TMPFILE set, files without a name
   cannot be made, as on file systems that lack them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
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

int openat(int dirFd, const char* path, int flags, ...) {
  static int (*real)(int, const char*, int, ...);
  if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
  mode_t mode = 0;
  if (flags & (O_CREAT | __O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = va_arg(ap, mode_t);
    va_end(ap);
  }
  if ((flags & O_TMPFILE) == O_TMPFILE && getenv("TAVRO_NO_TMPFILE")) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return real(dirFd, path, flags, mode);
}
