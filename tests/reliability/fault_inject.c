// A preload library that makes one chosen file call of the program fail, so
// that the tests can reach every error path of reading and rewriting.
//
// Environment (read once, at the first intercepted call):
//   TWF_CALL        open | read | write | pwrite | fsync | fchmod | chmod |
//                   fsetxattr | close | rename | ftruncate: which calls are
//                   counted (read: also pread; rename: also renameat and
//                   renameat2)
//   TWF_PATH        count only calls whose path (for descriptors: the file
//                   the descriptor names; for a path relative to a folder
//                   descriptor: the full path) contains this text
//   TWF_OPEN_WRITE  "1": count only opens that ask for write access
//   TWF_NTH         the counted call that is hit (1 = first); 0 counts only
//   TWF_ERRNO       ENOSPC, EIO, ENOENT, EACCES, EINVAL or a number
//   TWF_ACTION      fail: the call fails with TWF_ERRNO;
//                   short: a read or write moves half its bytes (all of a
//                   single byte), the next counted call fails;
//                   stall: a line "stalled" is reported, then the call waits
//                   until the file TWF_RELEASE exists (at most a minute)
//                   and runs (for signals mid-write, or changes meanwhile)
//   TWF_REPORT      file to which "injected <call> <n> <path>" is appended
//                   for every failure made ("shortened ..." for a short
//                   transfer) and "calls <count>" when the process exits
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <unistd.h>

static int configured;
static const char* wantCall = "";
static const char* wantPath;
static int openWriteOnly;
static long nth;
static int faultErrno = EIO;
static enum { kFail, kShort, kStall } action = kFail;
static const char* reportPath;
static const char* releasePath;
static long counted;
static long failNext = -1;  // the counted call that fails after a short write

static void Configure(void) {
  if (configured) return;
  configured = 1;
  const char* v;
  if ((v = getenv("TWF_CALL"))) wantCall = v;
  if ((v = getenv("TWF_PATH")) && *v) wantPath = v;
  if ((v = getenv("TWF_OPEN_WRITE"))) openWriteOnly = strcmp(v, "1") == 0;
  if ((v = getenv("TWF_NTH"))) nth = strtol(v, NULL, 10);
  if ((v = getenv("TWF_ERRNO"))) {
    if (strcmp(v, "ENOSPC") == 0) faultErrno = ENOSPC;
    else if (strcmp(v, "EIO") == 0) faultErrno = EIO;
    else if (strcmp(v, "ENOENT") == 0) faultErrno = ENOENT;
    else if (strcmp(v, "EACCES") == 0) faultErrno = EACCES;
    else if (strcmp(v, "EINVAL") == 0) faultErrno = EINVAL;
    else faultErrno = (int)strtol(v, NULL, 10);
  }
  if ((v = getenv("TWF_ACTION"))) {
    if (strcmp(v, "short") == 0) action = kShort;
    else if (strcmp(v, "stall") == 0) action = kStall;
  }
  if ((v = getenv("TWF_REPORT")) && *v) reportPath = v;
  if ((v = getenv("TWF_RELEASE")) && *v) releasePath = v;
}

// Raw system calls: the report must not pass through the intercepted write.
static void Report(const char* line) {
  if (!reportPath) return;
  int fd = (int)syscall(SYS_openat, AT_FDCWD, reportPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  syscall(SYS_write, fd, line, strlen(line));
  syscall(SYS_close, fd);
}

__attribute__((destructor)) static void ReportCount(void) {
  if (!configured || !*wantCall) return;
  char line[64];
  snprintf(line, sizeof line, "calls %ld\n", counted);
  Report(line);
}

static int PathMatches(const char* path) { return !wantPath || (path && strstr(path, wantPath)); }

// A name relative to a folder descriptor, as the full path it names, so that
// TWF_PATH matches calls made through *at() as it matches plain ones.
static const char* AtPath(int dirfd, const char* path, char* buf, size_t size) {
  if (!path || path[0] == '/' || dirfd == AT_FDCWD) return path;
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
  ssize_t n = readlink(link, buf, size - 1);
  if (n < 0) return path;
  buf[n] = '\0';
  snprintf(buf + n, size - (size_t)n, "/%s", path);
  return buf;
}

static int FdMatches(int fd) {
  if (!wantPath) return 1;
  char link[64], target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return 0;
  target[n] = '\0';
  return strstr(target, wantPath) != NULL;
}

enum Verdict { kPass, kInject, kShorten };

// Counts a call that passed the filters and says what to do with it.
static enum Verdict Decide(const char* call, const char* what) {
  ++counted;
  int hit = nth > 0 && counted == nth;
  if (failNext == counted) {
    hit = 1;
  } else if (!hit) {
    return kPass;
  }
  char line[4200];
  const int shorten = action == kShort && failNext != counted;
  snprintf(line, sizeof line, "%s %s %ld %s\n", action == kStall ? "stalled" : shorten ? "shortened" : "injected",
           call, counted, what ? what : "");
  Report(line);
  if (action == kStall) {
    for (int i = 0; i < 6000; ++i) {
      struct stat st;
      if (releasePath && stat(releasePath, &st) == 0) break;
      usleep(10000);
    }
    return kPass;
  }
  if (shorten) {
    failNext = counted + 1;
    return kShorten;
  }
  return kInject;
}

static enum Verdict ForPath(const char* call, const char* path) {
  Configure();
  if (strcmp(wantCall, call) != 0 || !PathMatches(path)) return kPass;
  return Decide(call, path);
}

static enum Verdict ForFd(const char* call, int fd) {
  Configure();
  if (strcmp(wantCall, call) != 0 || !FdMatches(fd)) return kPass;
  char what[32];
  snprintf(what, sizeof what, "fd%d", fd);
  return Decide(call, what);
}

// The next definition of a call: the C library's.
#define REAL(name)                    \
  static __typeof__(name)* real_##name; \
  if (!real_##name) real_##name = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

static int OpenVerdict(const char* path, int flags) {
  Configure();
  if (openWriteOnly && (flags & O_ACCMODE) == O_RDONLY) return kPass;
  return ForPath("open", path);
}

#define DEFINE_OPEN(name)                                  \
  int name(const char* path, int flags, ...) {             \
    mode_t mode = 0;                                       \
    if (flags & (O_CREAT | O_TMPFILE)) {                   \
      va_list ap;                                          \
      va_start(ap, flags);                                 \
      mode = va_arg(ap, mode_t);                           \
      va_end(ap);                                          \
    }                                                      \
    if (OpenVerdict(path, flags) != kPass) {               \
      errno = faultErrno;                                  \
      return -1;                                           \
    }                                                      \
    REAL(name);                                   \
    return real_##name(path, flags, mode);                 \
  }
DEFINE_OPEN(open)
DEFINE_OPEN(open64)

#define DEFINE_OPENAT(name)                                \
  int name(int dirfd, const char* path, int flags, ...) {  \
    mode_t mode = 0;                                       \
    if (flags & (O_CREAT | O_TMPFILE)) {                   \
      va_list ap;                                          \
      va_start(ap, flags);                                 \
      mode = va_arg(ap, mode_t);                           \
      va_end(ap);                                          \
    }                                                      \
    char full[4200];                                       \
    if (OpenVerdict(AtPath(dirfd, path, full, sizeof full), flags) != kPass) { \
      errno = faultErrno;                                  \
      return -1;                                           \
    }                                                      \
    REAL(name);                                 \
    return real_##name(dirfd, path, flags, mode);          \
  }
DEFINE_OPENAT(openat)
DEFINE_OPENAT(openat64)

ssize_t read(int fd, void* buf, size_t n) {
  enum Verdict v = ForFd("read", fd);
  REAL(read);
  if (v == kShorten) return real_read(fd, buf, n > 1 ? n / 2 : n);
  if (v != kPass) {
    errno = faultErrno;
    return -1;
  }
  return real_read(fd, buf, n);
}

ssize_t write(int fd, const void* buf, size_t n) {
  enum Verdict v = ForFd("write", fd);
  REAL(write);
  if (v == kShorten) return real_write(fd, buf, n > 1 ? n / 2 : n);
  if (v != kPass) {
    errno = faultErrno;
    return -1;
  }
  return real_write(fd, buf, n);
}

// pread and pwrite and their 64-bit names: counted as read and pwrite.
#define DEFINE_POSITIONED(name, counted_as, buf_type)                       \
  ssize_t name(int fd, buf_type buf, size_t n, off_t off) {                 \
    enum Verdict v = ForFd(counted_as, fd);                                 \
    REAL(name);                                                             \
    if (v == kShorten) return real_##name(fd, buf, n > 1 ? n / 2 : n, off); \
    if (v != kPass) {                                                       \
      errno = faultErrno;                                                   \
      return -1;                                                            \
    }                                                                       \
    return real_##name(fd, buf, n, off);                                    \
  }
DEFINE_POSITIONED(pread, "read", void*)
DEFINE_POSITIONED(pread64, "read", void*)
DEFINE_POSITIONED(pwrite, "pwrite", const void*)
DEFINE_POSITIONED(pwrite64, "pwrite", const void*)

#define DEFINE_FD_CALL(name, counted_as, ...)  \
  if (ForFd(counted_as, fd) != kPass) {              \
    errno = faultErrno;                              \
    return -1;                                       \
  }                                                  \
  REAL(name);                                  \
  return real_##name(__VA_ARGS__);

int fsync(int fd) { DEFINE_FD_CALL(fsync, "fsync", fd) }
int fdatasync(int fd) { DEFINE_FD_CALL(fdatasync, "fsync", fd) }
int fchmod(int fd, mode_t m) { DEFINE_FD_CALL(fchmod, "fchmod", fd, m) }
int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  DEFINE_FD_CALL(fsetxattr, "fsetxattr", fd, name, value, size, flags)
}
int ftruncate(int fd, off_t len) { DEFINE_FD_CALL(ftruncate, "ftruncate", fd, len) }
int ftruncate64(int fd, off_t len) { DEFINE_FD_CALL(ftruncate64, "ftruncate", fd, len) }

int chmod(const char* path, mode_t m) {
  if (ForPath("chmod", path) != kPass) {
    errno = faultErrno;
    return -1;
  }
  REAL(chmod);
  return real_chmod(path, m);
}

int close(int fd) {
  enum Verdict v = ForFd("close", fd);
  REAL(close);
  if (v != kPass) {
    // A failing close still releases the descriptor, as on Linux.
    real_close(fd);
    errno = faultErrno;
    return -1;
  }
  return real_close(fd);
}

static int RenameVerdict(const char* from, const char* to) {
  Configure();
  if (strcmp(wantCall, "rename") != 0 || !(PathMatches(from) || PathMatches(to))) return kPass;
  return Decide("rename", to);
}

int rename(const char* from, const char* to) {
  if (RenameVerdict(from, to) != kPass) {
    errno = faultErrno;
    return -1;
  }
  REAL(rename);
  return real_rename(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
  char fullFrom[4200], fullTo[4200];
  if (RenameVerdict(AtPath(fromDir, from, fullFrom, sizeof fullFrom), AtPath(toDir, to, fullTo, sizeof fullTo)) !=
      kPass) {
    errno = faultErrno;
    return -1;
  }
  REAL(renameat);
  return real_renameat(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  char fullFrom[4200], fullTo[4200];
  if (RenameVerdict(AtPath(fromDir, from, fullFrom, sizeof fullFrom), AtPath(toDir, to, fullTo, sizeof fullTo)) !=
      kPass) {
    errno = faultErrno;
    return -1;
  }
  REAL(renameat2);
  return real_renameat2(fromDir, from, toDir, to, flags);
}
