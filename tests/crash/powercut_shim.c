// LD_PRELOAD shim that records what a program does to the files of one folder, in order, so that
// the power-cut model can rebuild the folder as a cut at any point could leave it.
//
// Environment: ZEL_TRACE_DIR (the folder, absolute), ZEL_TRACE_FILE (the trace written),
// ZEL_TRACE_MARKS (a file outside the folder; what the program writes to it is recorded as marks).
// Only calls through the dynamic linker are seen: the program's own open/write/fsync/rename/...
// and libstdc++'s, not those glibc makes internally (mkstemp is wrapped for that reason).
// Writes by other means (writev, mmap, stdio into a data file) are not recorded; our writers use
// none of them. Single-threaded programs only.
//
// Trace records, one header line each ("<op> <args>\n"), names relative to the folder:
//   O fd flags name    an open of a folder entry ("." for the folder itself)
//   W fd offset len    followed by len bytes
//   T fd len           ftruncate
//   S fd               fsync / fdatasync
//   F                  sync / syncfs: everything durable
//   L fd name          a name given to an open file (linkat of /proc/self/fd/N)
//   K name new         a second name for a file of the folder (link)
//   R from to          rename
//   U name             unlink
//   M len              followed by len bytes written to the marks file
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
#include <unistd.h>

#define MAX_FD 4096
enum { kUntracked = 0, kTracked = 1, kMarks = 2 };

static char g_dir[4096];
static size_t g_dirLen;
static char g_marks[4096];
static int g_trace = -1;
static unsigned char g_fd[MAX_FD];

static void Raw(const void* p, size_t n) {
  const char* c = (const char*)p;
  while (n > 0) {
    ssize_t w = syscall(SYS_write, g_trace, c, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    c += w;
    n -= (size_t)w;
  }
}

static void Record(const char* fmt, ...) {
  if (g_trace < 0) return;
  char line[8400];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n > 0) Raw(line, (size_t)n < sizeof line ? (size_t)n : sizeof line - 1);
}

__attribute__((constructor)) static void Init(void) {
  const char* d = getenv("ZEL_TRACE_DIR");
  const char* t = getenv("ZEL_TRACE_FILE");
  const char* m = getenv("ZEL_TRACE_MARKS");
  if (!d || !t) return;
  snprintf(g_dir, sizeof g_dir, "%s", d);
  g_dirLen = strlen(g_dir);
  while (g_dirLen > 1 && g_dir[g_dirLen - 1] == '/') g_dir[--g_dirLen] = 0;
  if (m) snprintf(g_marks, sizeof g_marks, "%s", m);
  g_trace = (int)syscall(SYS_openat, AT_FDCWD, t, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
}

// The entry name of `path` when it lies directly in the folder, "." for the folder, else NULL.
static const char* NameIn(const char* path, char* buf, size_t size) {
  if (g_trace < 0 || !path) return NULL;
  char abs[4096];
  if (path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return NULL;
    snprintf(abs, sizeof abs, "%s/%s", cwd, path);
  } else {
    snprintf(abs, sizeof abs, "%s", path);
  }
  size_t len = strlen(abs);
  while (len > 1 && abs[len - 1] == '/') abs[--len] = 0;
  if (strcmp(abs, g_dir) == 0) return ".";
  if (strncmp(abs, g_dir, g_dirLen) != 0 || abs[g_dirLen] != '/') return NULL;
  const char* rest = abs + g_dirLen + 1;
  if (!*rest || strchr(rest, '/')) return NULL;
  snprintf(buf, size, "%s", rest);
  return buf;
}

#define REAL(name, ret, ...)                                      \
  static ret (*real_##name)(__VA_ARGS__);                         \
  if (!real_##name) real_##name = dlsym(RTLD_NEXT, #name)

static void Opened(int fd, const char* path, int flags) {
  if (fd < 0 || fd >= MAX_FD) return;
  g_fd[fd] = kUntracked;
  if (g_marks[0] && path && strcmp(path, g_marks) == 0) {
    g_fd[fd] = kMarks;
    return;
  }
  char buf[4096];
  const char* name = NameIn(path, buf, sizeof buf);
  if (!name) return;
  g_fd[fd] = kTracked;
  Record("O %d %d %s\n", fd, flags, name);
}

static int ModeArg(int flags, va_list ap) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  REAL(open, int, const char*, int, ...);
  va_list ap;
  va_start(ap, flags);
  int mode = ModeArg(flags, ap);
  va_end(ap);
  int fd = real_open(path, flags, mode);
  Opened(fd, path, flags);
  return fd;
}

int open64(const char* path, int flags, ...) {
  REAL(open64, int, const char*, int, ...);
  va_list ap;
  va_start(ap, flags);
  int mode = ModeArg(flags, ap);
  va_end(ap);
  int fd = real_open64(path, flags, mode);
  Opened(fd, path, flags);
  return fd;
}

int openat(int dirfd, const char* path, int flags, ...) {
  REAL(openat, int, int, const char*, int, ...);
  va_list ap;
  va_start(ap, flags);
  int mode = ModeArg(flags, ap);
  va_end(ap);
  int fd = real_openat(dirfd, path, flags, mode);
  // Paths relative to another folder's descriptor are not ours to follow.
  if (dirfd == AT_FDCWD || (path && path[0] == '/')) Opened(fd, path, flags);
  else if (fd >= 0 && fd < MAX_FD) g_fd[fd] = kUntracked;
  return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) {
  REAL(openat64, int, int, const char*, int, ...);
  va_list ap;
  va_start(ap, flags);
  int mode = ModeArg(flags, ap);
  va_end(ap);
  int fd = real_openat64(dirfd, path, flags, mode);
  if (dirfd == AT_FDCWD || (path && path[0] == '/')) Opened(fd, path, flags);
  else if (fd >= 0 && fd < MAX_FD) g_fd[fd] = kUntracked;
  return fd;
}

int creat(const char* path, mode_t mode) { return open(path, O_CREAT | O_WRONLY | O_TRUNC, mode); }

int mkostemp(char* tmpl, int flags) {
  REAL(mkostemp, int, char*, int);
  int fd = real_mkostemp(tmpl, flags);
  Opened(fd, tmpl, O_CREAT | O_EXCL | O_RDWR | flags);
  return fd;
}

int mkstemp(char* tmpl) { return mkostemp(tmpl, 0); }

static int Tracked(int fd) { return fd >= 0 && fd < MAX_FD && g_fd[fd] != kUntracked; }

static void Wrote(int fd, off_t off, const void* buf, ssize_t n) {
  if (n <= 0) return;
  if (g_fd[fd] == kMarks) {
    Record("M %zd\n", n);
  } else {
    Record("W %d %lld %zd\n", fd, (long long)off, n);
  }
  Raw(buf, (size_t)n);
}

ssize_t write(int fd, const void* buf, size_t count) {
  REAL(write, ssize_t, int, const void*, size_t);
  if (!Tracked(fd)) return real_write(fd, buf, count);
  off_t off = g_fd[fd] == kTracked ? lseek(fd, 0, SEEK_CUR) : 0;
  ssize_t n = real_write(fd, buf, count);
  Wrote(fd, off, buf, n);
  return n;
}

ssize_t pwrite(int fd, const void* buf, size_t count, off_t off) {
  REAL(pwrite, ssize_t, int, const void*, size_t, off_t);
  ssize_t n = real_pwrite(fd, buf, count, off);
  if (Tracked(fd)) Wrote(fd, off, buf, n);
  return n;
}

ssize_t pwrite64(int fd, const void* buf, size_t count, off_t off) { return pwrite(fd, buf, count, off); }

int ftruncate(int fd, off_t len) {
  REAL(ftruncate, int, int, off_t);
  int rc = real_ftruncate(fd, len);
  if (rc == 0 && Tracked(fd) && g_fd[fd] == kTracked) Record("T %d %lld\n", fd, (long long)len);
  return rc;
}

int ftruncate64(int fd, off_t len) { return ftruncate(fd, len); }

int fsync(int fd) {
  REAL(fsync, int, int);
  int rc = real_fsync(fd);
  if (rc == 0 && Tracked(fd) && g_fd[fd] == kTracked) Record("S %d\n", fd);
  return rc;
}

int fdatasync(int fd) {
  REAL(fdatasync, int, int);
  int rc = real_fdatasync(fd);
  if (rc == 0 && Tracked(fd) && g_fd[fd] == kTracked) Record("S %d\n", fd);
  return rc;
}

int syncfs(int fd) {
  REAL(syncfs, int, int);
  int rc = real_syncfs(fd);
  if (rc == 0) Record("F\n");
  return rc;
}

void sync(void) {
  REAL(sync, void, void);
  real_sync();
  Record("F\n");
}

int close(int fd) {
  REAL(close, int, int);
  if (fd >= 0 && fd < MAX_FD) g_fd[fd] = kUntracked;
  return real_close(fd);
}

int linkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  REAL(linkat, int, int, const char*, int, const char*, int);
  int rc = real_linkat(olddirfd, oldpath, newdirfd, newpath, flags);
  char buf[4096], oldbuf[4096];
  const char* name = newdirfd == AT_FDCWD || newpath[0] == '/' ? NameIn(newpath, buf, sizeof buf) : NULL;
  const char* oldname = NULL;
  if (rc != 0 || !name) return rc;
  int fd = -1;
  if (oldpath && sscanf(oldpath, "/proc/self/fd/%d", &fd) == 1 && Tracked(fd))
    Record("L %d %s\n", fd, name);
  else if ((flags & AT_EMPTY_PATH) && Tracked(olddirfd))
    Record("L %d %s\n", olddirfd, name);
  else if ((olddirfd == AT_FDCWD || oldpath[0] == '/') && !(flags & AT_EMPTY_PATH) &&
           (oldname = NameIn(oldpath, oldbuf, sizeof oldbuf)))
    Record("K %s\t%s\n", oldname, name);  /* a second name for a file of the folder */
  else
    Record("X link %s\n", name);  // a link the model cannot follow: flagged by the rebuilder
  return rc;
}

int link(const char* oldpath, const char* newpath) { return linkat(AT_FDCWD, oldpath, AT_FDCWD, newpath, 0); }

static void Renamed(const char* from, const char* to) {
  char a[4096], b[4096];
  const char* na = NameIn(from, a, sizeof a);
  const char* nb = NameIn(to, b, sizeof b);
  if (na && nb) Record("R %s\t%s\n", na, nb);
  else if (na || nb) Record("X rename %s\n", na ? na : nb);  // into or out of the folder
}

int rename(const char* from, const char* to) {
  REAL(rename, int, const char*, const char*);
  int rc = real_rename(from, to);
  if (rc == 0) Renamed(from, to);
  return rc;
}

int renameat(int fromfd, const char* from, int tofd, const char* to) {
  REAL(renameat, int, int, const char*, int, const char*);
  int rc = real_renameat(fromfd, from, tofd, to);
  if (rc == 0 && (fromfd == AT_FDCWD || from[0] == '/') && (tofd == AT_FDCWD || to[0] == '/'))
    Renamed(from, to);
  return rc;
}

int renameat2(int fromfd, const char* from, int tofd, const char* to, unsigned flags) {
  REAL(renameat2, int, int, const char*, int, const char*, unsigned);
  int rc = real_renameat2(fromfd, from, tofd, to, flags);
  if (rc == 0 && (fromfd == AT_FDCWD || from[0] == '/') && (tofd == AT_FDCWD || to[0] == '/'))
    Renamed(from, to);
  return rc;
}

static void Unlinked(const char* path) {
  char buf[4096];
  const char* name = NameIn(path, buf, sizeof buf);
  if (name) Record("U %s\n", name);
}

int unlink(const char* path) {
  REAL(unlink, int, const char*);
  int rc = real_unlink(path);
  if (rc == 0) Unlinked(path);
  return rc;
}

int unlinkat(int dirfd, const char* path, int flags) {
  REAL(unlinkat, int, int, const char*, int);
  int rc = real_unlinkat(dirfd, path, flags);
  if (rc == 0 && (dirfd == AT_FDCWD || path[0] == '/')) Unlinked(path);
  return rc;
}

int remove(const char* path) {
  REAL(remove, int, const char*);
  int rc = real_remove(path);
  if (rc == 0) Unlinked(path);
  return rc;
}
