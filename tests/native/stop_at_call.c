/* Preloaded into the console updater by transaction_cases.py: it counts the program's calls of
 * a few kinds and sends the program a signal of its own at a chosen call, so that a kill or a
 * stop lands exactly where a test wants it, e.g. between moving an old pack aside and putting
 * the new one in its place.
 *
 *   STOP_AT_CALL    the kind of call: rename, link, unlink, fsync, write, open, flock, read,
 *                   stat, statvfs, chmod (also fchmod), chown (also fchown), readlink or
 *                   nanosleep
 *   STOP_AT_NTH     which call of that kind, counted from 1
 *   STOP_AT_WHEN    "before" (the default) or "after" the call is made
 *   STOP_AT_SIGNAL  the signal's number; SIGKILL by default
 *   STOP_AT_NO_LINK when set, link fails with EPERM without being made, as on vfat or exFAT
 *   STOP_AT_EINTR   when set, the chosen call is not made but fails with EINTR, as when a
 *                   signal interrupts it, and no signal is sent
 *   STOP_AT_SHORT   when set, every read and write moves at most half of what it is asked
 *                   for (at least one byte), as network and FUSE file systems may
 *   STOP_AT_POWER_LOSS  when set, the signal comes as a power loss would for modes and owners:
 *                   a change made with chmod, fchmod, chown or fchown that no fsync of that file
 *                   has followed yet is undone first (a file's metadata is durable only after
 *                   its own fsync); renames and data stay as they are
 *   STOP_AT_TRACE   a file to append one line to for every counted call, e.g.
 *                   "rename 2 before /game/csv.pac.tmp /game/csv.pac", written whether or not
 *                   a signal is asked for, so that a clean run tells where the calls fall
 *
 * The trace goes through raw system calls, so it neither counts nor disturbs the program's
 * own calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum kind {
  RENAME,
  LINK,
  UNLINK,
  FSYNC,
  WRITE,
  OPEN,
  FLOCK,
  READ,
  STAT,
  STATVFS,
  CHMOD,
  CHOWN,
  READLINK,
  NANOSLEEP,
  PREAD,
  KINDS
};
static const char *const kind_names[KINDS] = {"rename", "link",  "unlink",   "fsync",     "write",
                                              "open",   "flock", "read",     "stat",      "statvfs",
                                              "chmod",  "chown", "readlink", "nanosleep", "pread"};

static unsigned long counts[KINDS];
static int settings_read;
static int chosen_kind = -1;
static unsigned long chosen_nth;
static int chosen_after;
static int chosen_signal = SIGKILL;
static int trace_fd = -1;
static int no_link;
static int interrupt_chosen;
/* Per thread: the program reads two files at once, and the chosen call must be the one that
 * fails. */
static __thread int interrupt_pending;
static int short_transfers;
static int power_loss;

/* Files whose mode or owner changed since their last fsync, with what they were then, and a
 * handle that still finds each after a rename. */
struct identity {
  dev_t dev;
  ino_t ino;
  mode_t mode;
  uid_t uid;
  gid_t gid;
  int handle; /* O_PATH */
};
static struct identity unsynced[256];
static int unsynced_count;
static pthread_mutex_t unsynced_lock = PTHREAD_MUTEX_INITIALIZER;

static void read_settings(void) {
  if (settings_read) return;
  settings_read = 1;
  const char *call = getenv("STOP_AT_CALL");
  const char *nth = getenv("STOP_AT_NTH");
  if (call && nth) {
    for (int kind = 0; kind < KINDS; ++kind) {
      if (strcmp(call, kind_names[kind]) == 0) chosen_kind = kind;
    }
    chosen_nth = strtoul(nth, NULL, 10);
    /* A setting that names no call would make a run that was meant to stop run through. */
    if (chosen_kind < 0 || chosen_nth == 0) {
      static const char bad[] = "stop_at_call: bad STOP_AT_CALL or STOP_AT_NTH\n";
      syscall(SYS_write, 2, bad, sizeof bad - 1);
      syscall(SYS_exit_group, 125);
    }
  }
  const char *when = getenv("STOP_AT_WHEN");
  chosen_after = when && strcmp(when, "after") == 0;
  const char *signal_number = getenv("STOP_AT_SIGNAL");
  if (signal_number) chosen_signal = atoi(signal_number);
  no_link = getenv("STOP_AT_NO_LINK") != NULL;
  interrupt_chosen = getenv("STOP_AT_EINTR") != NULL;
  short_transfers = getenv("STOP_AT_SHORT") != NULL;
  power_loss = getenv("STOP_AT_POWER_LOSS") != NULL;
  const char *trace = getenv("STOP_AT_TRACE");
  if (trace) {
    trace_fd =
        (int)syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
}

static void fd_path(int fd, char *out, size_t size) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  long length = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
  if (length < 0) length = 0;
  out[length] = '\0';
}

static void trace(const char *kind, unsigned long nth, const char *when, const char *first,
                  const char *second) {
  if (trace_fd < 0) return;
  char line[8192];
  int length = snprintf(line, sizeof line, "%s %lu %s %s%s%s\n", kind, nth, when,
                        first ? first : "", second ? " " : "", second ? second : "");
  if (length < 0) return;
  if ((size_t)length >= sizeof line) length = sizeof line - 1;
  syscall(SYS_write, trace_fd, line, (size_t)length);
}

/* Before a file's mode or owner changes: remembers what it was, unless an earlier change
 * since its last fsync already did. `fd` is the file's, or AT_FDCWD with `path`. */
static void identity_changing(int fd, const char *path) {
  if (!power_loss) return;
  char link[64];
  if (fd != AT_FDCWD) {
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    path = link;
  }
  int handle = (int)syscall(SYS_openat, AT_FDCWD, path, O_PATH | O_CLOEXEC);
  if (handle < 0) return;
  struct stat info;
  if (syscall(SYS_newfstatat, handle, "", &info, AT_EMPTY_PATH) != 0) {
    syscall(SYS_close, handle);
    return;
  }
  pthread_mutex_lock(&unsynced_lock);
  int known = 0;
  for (int i = 0; i < unsynced_count; ++i) {
    if (unsynced[i].dev == info.st_dev && unsynced[i].ino == info.st_ino) known = 1;
  }
  if (!known && unsynced_count < (int)(sizeof unsynced / sizeof unsynced[0])) {
    unsynced[unsynced_count++] = (struct identity){info.st_dev, info.st_ino, info.st_mode & 07777,
                                                   info.st_uid, info.st_gid, handle};
    handle = -1;
  }
  pthread_mutex_unlock(&unsynced_lock);
  if (handle >= 0) syscall(SYS_close, handle);
}

/* After an fsync of `fd`: its mode and owner are durable. */
static void identity_synced(int fd) {
  if (!power_loss) return;
  struct stat info;
  if (syscall(SYS_fstat, fd, &info) != 0) return;
  pthread_mutex_lock(&unsynced_lock);
  for (int i = 0; i < unsynced_count;) {
    if (unsynced[i].dev == info.st_dev && unsynced[i].ino == info.st_ino) {
      syscall(SYS_close, unsynced[i].handle);
      unsynced[i] = unsynced[--unsynced_count];
    } else {
      ++i;
    }
  }
  pthread_mutex_unlock(&unsynced_lock);
}

/* What a power loss now would keep of the modes and owners. */
static void lose_unsynced_identities(void) {
  if (!power_loss) return;
  for (int i = 0; i < unsynced_count; ++i) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", unsynced[i].handle);
    syscall(SYS_fchownat, AT_FDCWD, link, unsynced[i].uid, unsynced[i].gid, 0);
    syscall(SYS_fchmodat, AT_FDCWD, link, unsynced[i].mode);
  }
}

static void stop_now(void) {
  lose_unsynced_identities();
  raise(chosen_signal);
}

/* Counts a call and returns its number; stops the program first when it is the chosen one
 * and the signal goes before the call. */
static unsigned long before(enum kind kind, const char *first, const char *second) {
  int saved = errno;
  read_settings();
  unsigned long nth = __atomic_add_fetch(&counts[kind], 1, __ATOMIC_SEQ_CST);
  trace(kind_names[kind], nth, "before", first, second);
  if ((int)kind == chosen_kind && nth == chosen_nth) {
    if (interrupt_chosen) {
      interrupt_pending = 1;
    } else if (!chosen_after) {
      stop_now();
    }
  }
  errno = saved;
  return nth;
}

/* Whether the call just counted is to fail with EINTR instead of being made. */
static int interrupted(void) {
  if (!interrupt_pending) return 0;
  interrupt_pending = 0;
  errno = EINTR;
  return 1;
}

static void after(enum kind kind, unsigned long nth) {
  if ((int)kind == chosen_kind && nth == chosen_nth && chosen_after && !interrupt_chosen) {
    int saved = errno;
    trace(kind_names[kind], nth, "after", NULL, NULL);
    stop_now();
    errno = saved;
  }
}

static unsigned long before_fd(enum kind kind, int fd, const char *extra) {
  char path[4096];
  path[0] = '\0';
  read_settings();
  if (trace_fd >= 0) fd_path(fd, path, sizeof path);
  return before(kind, path, extra);
}

#define REAL(name)               \
  static __typeof__(name) *real; \
  if (!real) real = (__typeof__(name) *)dlsym(RTLD_NEXT, #name)

int rename(const char *from, const char *to) {
  REAL(rename);
  unsigned long nth = before(RENAME, from, to);
  int result = interrupted() ? -1 : real(from, to);
  after(RENAME, nth);
  return result;
}

int renameat(int from_dir, const char *from, int to_dir, const char *to) {
  REAL(renameat);
  unsigned long nth = before(RENAME, from, to);
  int result = interrupted() ? -1 : real(from_dir, from, to_dir, to);
  after(RENAME, nth);
  return result;
}

int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags) {
  REAL(renameat2);
  unsigned long nth = before(RENAME, from, to);
  int result = interrupted() ? -1 : real(from_dir, from, to_dir, to, flags);
  after(RENAME, nth);
  return result;
}

int link(const char *from, const char *to) {
  REAL(link);
  unsigned long nth = before(LINK, from, to);
  int result = interrupted() ? -1 : no_link ? (errno = EPERM, -1) : real(from, to);
  after(LINK, nth);
  return result;
}

int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags) {
  REAL(linkat);
  unsigned long nth = before(LINK, from, to);
  int result = interrupted() ? -1
               : no_link     ? (errno = EPERM, -1)
                             : real(from_dir, from, to_dir, to, flags);
  after(LINK, nth);
  return result;
}

int unlink(const char *path) {
  REAL(unlink);
  unsigned long nth = before(UNLINK, path, NULL);
  int result = interrupted() ? -1 : real(path);
  after(UNLINK, nth);
  return result;
}

int unlinkat(int dir, const char *path, int flags) {
  REAL(unlinkat);
  unsigned long nth = before(UNLINK, path, NULL);
  int result = interrupted() ? -1 : real(dir, path, flags);
  after(UNLINK, nth);
  return result;
}

int fsync(int fd) {
  REAL(fsync);
  unsigned long nth = before_fd(FSYNC, fd, NULL);
  int result = interrupted() ? -1 : real(fd);
  if (result == 0) identity_synced(fd);
  after(FSYNC, nth);
  return result;
}

/* Metadata that reading the data back does not need may stay behind. */
int fdatasync(int fd) {
  REAL(fdatasync);
  unsigned long nth = before_fd(FSYNC, fd, NULL);
  int result = interrupted() ? -1 : real(fd);
  after(FSYNC, nth);
  return result;
}

ssize_t write(int fd, const void *data, size_t size) {
  REAL(write);
  char amount[32];
  snprintf(amount, sizeof amount, "%zu", size);
  unsigned long nth = before_fd(WRITE, fd, amount);
  if (short_transfers && size > 1) size /= 2;
  ssize_t result = interrupted() ? -1 : real(fd, data, size);
  after(WRITE, nth);
  return result;
}

int flock(int fd, int operation) {
  REAL(flock);
  unsigned long nth = before_fd(FLOCK, fd, NULL);
  int result = interrupted() ? -1 : real(fd, operation);
  after(FLOCK, nth);
  return result;
}

/* The mode is only passed when the flags create a file. */
static mode_t mode_of(int flags, va_list arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(arguments, mode_t) : 0;
}

#define OPEN_AT(name)                                               \
  int name(int dir, const char *path, int flags, ...) {             \
    REAL(name);                                                     \
    va_list arguments;                                              \
    va_start(arguments, flags);                                     \
    mode_t mode = mode_of(flags, arguments);                        \
    va_end(arguments);                                              \
    unsigned long nth = before(OPEN, path, NULL);                   \
    int result = interrupted() ? -1 : real(dir, path, flags, mode); \
    after(OPEN, nth);                                               \
    return result;                                                  \
  }

#define OPEN(name)                                             \
  int name(const char *path, int flags, ...) {                 \
    REAL(name);                                                \
    va_list arguments;                                         \
    va_start(arguments, flags);                                \
    mode_t mode = mode_of(flags, arguments);                   \
    va_end(arguments);                                         \
    unsigned long nth = before(OPEN, path, NULL);              \
    int result = interrupted() ? -1 : real(path, flags, mode); \
    after(OPEN, nth);                                          \
    return result;                                             \
  }

OPEN(open)
OPEN(open64)
OPEN_AT(openat)
OPEN_AT(openat64)

#define OPEN_2(name)                                     \
  int name(const char *path, int flags) {                \
    REAL(name);                                          \
    unsigned long nth = before(OPEN, path, NULL);        \
    int result = interrupted() ? -1 : real(path, flags); \
    after(OPEN, nth);                                    \
    return result;                                       \
  }

OPEN_2(__open_2)
OPEN_2(__open64_2)

ssize_t read(int fd, void *buffer, size_t size) {
  REAL(read);
  unsigned long nth = before_fd(READ, fd, NULL);
  if (short_transfers && size > 1) size /= 2;
  ssize_t result = interrupted() ? -1 : real(fd, buffer, size);
  after(READ, nth);
  return result;
}

/* A delta's base is read where its copies point. */
#define PREAD(name, offset_type)                                          \
  ssize_t name(int fd, void *buffer, size_t size, offset_type offset) {   \
    REAL(name);                                                           \
    unsigned long nth = before_fd(PREAD, fd, NULL);                       \
    if (short_transfers && size > 1) size /= 2;                           \
    ssize_t result = interrupted() ? -1 : real(fd, buffer, size, offset); \
    after(PREAD, nth);                                                    \
    return result;                                                        \
  }

PREAD(pread, off_t)
PREAD(pread64, off64_t)

#define PATH_CALL(name, kind, type)                         \
  int name(const char *path, type argument) {               \
    REAL(name);                                             \
    unsigned long nth = before(kind, path, NULL);           \
    int result = interrupted() ? -1 : real(path, argument); \
    after(kind, nth);                                       \
    return result;                                          \
  }

PATH_CALL(stat, STAT, struct stat *)
PATH_CALL(lstat, STAT, struct stat *)
PATH_CALL(statvfs, STATVFS, struct statvfs *)

int chmod(const char *path, mode_t mode) {
  REAL(chmod);
  unsigned long nth = before(CHMOD, path, NULL);
  int result = -1;
  if (!interrupted()) {
    identity_changing(AT_FDCWD, path);
    result = real(path, mode);
  }
  after(CHMOD, nth);
  return result;
}

int fchmod(int fd, mode_t mode) {
  REAL(fchmod);
  unsigned long nth = before_fd(CHMOD, fd, NULL);
  int result = -1;
  if (!interrupted()) {
    identity_changing(fd, NULL);
    result = real(fd, mode);
  }
  after(CHMOD, nth);
  return result;
}

int fchown(int fd, uid_t owner, gid_t group) {
  REAL(fchown);
  unsigned long nth = before_fd(CHOWN, fd, NULL);
  int result = -1;
  if (!interrupted()) {
    identity_changing(fd, NULL);
    result = real(fd, owner, group);
  }
  after(CHOWN, nth);
  return result;
}

int fstat(int fd, struct stat *info) {
  REAL(fstat);
  unsigned long nth = before_fd(STAT, fd, NULL);
  int result = interrupted() ? -1 : real(fd, info);
  after(STAT, nth);
  return result;
}

int chown(const char *path, uid_t owner, gid_t group) {
  REAL(chown);
  unsigned long nth = before(CHOWN, path, NULL);
  int result = -1;
  if (!interrupted()) {
    identity_changing(AT_FDCWD, path);
    result = real(path, owner, group);
  }
  after(CHOWN, nth);
  return result;
}

ssize_t readlink(const char *path, char *buffer, size_t size) {
  REAL(readlink);
  unsigned long nth = before(READLINK, path, NULL);
  ssize_t result = interrupted() ? -1 : real(path, buffer, size);
  after(READLINK, nth);
  return result;
}

int nanosleep(const struct timespec *wanted, struct timespec *left) {
  REAL(nanosleep);
  unsigned long nth = before(NANOSLEEP, NULL, NULL);
  int result = interrupted() ? (left ? (void)(*left = *wanted) : (void)0, -1) : real(wanted, left);
  after(NANOSLEEP, nth);
  return result;
}
