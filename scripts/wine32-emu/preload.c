/*
 * Preloaded into the 32-bit Wine loader when it runs under qemu-i386's
 * user-mode emulation (the "wine" script that scripts/build-windows-libs writes
 * passes it with qemu's -E LD_PRELOAD=...). It mends three things that stop
 * 32-bit Wine there; a real i386 kernel needs none of them.
 *
 * 1. Address space. Debian ships no wine-preloader, so Wine reserves the
 *    Windows address ranges itself with MAP_FIXED_NOREPLACE, which qemu 7.2
 *    ignores: every try lands elsewhere and Wine bisects down to 64 KiB,
 *    tens of thousands of mmap calls (over a minute per process). Here the
 *    ranges the preloader would take are reserved before the loader runs and
 *    handed to Wine through the loader's wine_main_preload_info.
 *
 * 2. Thread pointers. qemu keeps the guest's thread-area (GDT) entries in one
 *    table for all threads, so the entry glibc's %gs uses holds the block of
 *    whichever thread was created last, and every reload of %gs (each signal
 *    return, each Wine system call) hands a thread another thread's TLS.
 *    Here every thread gets an LDT entry of its own for %gs (Wine leaves the
 *    entries below 512 to the C library when it finds %gs in the LDT), and
 *    the remaining GDT entries are taken so that Wine puts each thread's
 *    %fs in the LDT too.
 *
 * 3. Trap numbers. qemu 7.2 leaves the trap number of a fault's signal
 *    context at -1; Wine takes the kind of exception from it, and raised
 *    "illegal instruction" for every access violation (page faults, guard
 *    pages included). The fault handlers Wine installs are wrapped so that
 *    they see the number the kernel would have given.
 *
 * 4. Exit. Wine closes its connection to the server and then calls exit();
 *    the server takes the closed connection for the end of the process and
 *    kills it if it is still there half a second later. Emulated, and on a
 *    busy machine, exit() takes longer than that (qemu translates the exit
 *    handlers and stops its other threads first), and the parent saw SIGKILL
 *    instead of the program's exit status. Here a copy of the connection is
 *    kept open (close-on-exec), so the server sees it end when the process
 *    does.
 *
 * Everything here that runs inside a signal handler reads no TLS (the
 * handler may interrupt Windows code whose %gs is not the C library's): it
 * is built with -fno-stack-protector and calls nothing but the handler.
 */
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#define EXPORT __attribute__((visibility("default")))

static void die(const char *what) {
  static const char prefix[] = "wine32-emu preload: ";
  ssize_t ignored = write(2, prefix, sizeof prefix - 1);
  ignored = write(2, what, strlen(what));
  ignored = write(2, "\n", 1);
  (void)ignored;
  abort();
}

/* ------------------------------------------------------------------ 1. address space */

/* The loader's own list, as wine-preloader fills it: {start, size}, ended by {0, 0}. */
struct preload_range {
  void *addr;
  size_t size;
};

/* What Wine's preloader reserves on i386, cut where qemu's own mappings
 * begin (the C library, the stack and the LDT land from 0x40000000 up), plus
 * the range of the program to start (WINEPRELOADRESERVE, set by the parent
 * Wine process). */
static const struct {
  uintptr_t start, end;
} wanted_ranges[] = {
    {0x00010000, 0x00110000}, /* DOS area */
    {0x00110000, 0x20000000}, /* low memory: images, heaps, stacks */
    {0x7f000000, 0x82000000}, /* top-down allocations, shared heap, user shared data */
};

static struct preload_range reserved[sizeof wanted_ranges / sizeof wanted_ranges[0] + 2];

static int reserve_range(uintptr_t start, uintptr_t end, size_t *count) {
  if (end <= start) return 0;
  void *at = mmap((void *)start, end - start, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (at == MAP_FAILED) return 0;
  if (at != (void *)start) { /* taken in part already: leave that range to Wine */
    munmap(at, end - start);
    return 0;
  }
  reserved[*count].addr = at;
  reserved[*count].size = end - start;
  ++*count;
  return 1;
}

static int covered(uintptr_t start, uintptr_t end, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    uintptr_t from = (uintptr_t)reserved[i].addr;
    if (start >= from && end <= from + reserved[i].size) return 1;
  }
  return 0;
}

static void reserve_address_space(void) {
  struct preload_range **info = dlsym(RTLD_DEFAULT, "wine_main_preload_info");
  if (info == NULL) return; /* not the Wine loader */
  size_t count = 0;
  for (size_t i = 0; i < sizeof wanted_ranges / sizeof wanted_ranges[0]; ++i)
    reserve_range(wanted_ranges[i].start, wanted_ranges[i].end, &count);
  /* "start-end" in hexadecimal, page-aligned by Wine. */
  const char *exe = getenv("WINEPRELOADRESERVE");
  unsigned long long start = 0, end = 0;
  if (exe != NULL && sscanf(exe, "%llx-%llx", &start, &end) == 2 && start < end && end <= 0xffffffffULL &&
      !covered((uintptr_t)start, (uintptr_t)end, count))
    reserve_range((uintptr_t)start, (uintptr_t)end, &count);
  reserved[count].addr = NULL;
  reserved[count].size = 0;
  *info = reserved;
}

/* ------------------------------------------------------------------ 2. thread pointers */

/* LDT entries 1..511 are the C library's once %gs is in the LDT. */
#define FIRST_SLOT 1
#define SLOT_END 512

static pid_t slot_owner[SLOT_END];    /* thread id that uses each entry, 0 when free */
static unsigned short glibc_gdt_sel;  /* the GDT selector glibc set %gs to at start-up */
static pthread_mutex_t create_lock = PTHREAD_MUTEX_INITIALIZER; /* one thread start at a time; guards slot_owner */

static inline unsigned short get_gs(void) {
  unsigned short sel;
  __asm__ volatile("movw %%gs, %0" : "=r"(sel));
  return sel;
}

static inline void set_gs(unsigned short sel) { __asm__ volatile("movw %0, %%gs" ::"r"(sel) : "memory"); }

/* The thread's control block: glibc's first word points at the block itself. */
static inline uintptr_t thread_block(void) {
  uintptr_t self;
  __asm__ volatile("movl %%gs:0, %0" : "=r"(self));
  return self;
}

static struct user_desc tls_descriptor(unsigned int entry, uintptr_t base) {
  /* What glibc's own TLS descriptor holds: flat 4 GiB data segment at base. */
  struct user_desc desc;
  memset(&desc, 0, sizeof desc);
  desc.entry_number = entry;
  desc.base_addr = (unsigned int)base;
  desc.limit = 0xfffff;
  desc.seg_32bit = 1;
  desc.limit_in_pages = 1;
  desc.useable = 1;
  return desc;
}

static pid_t current_tid(void) { return (pid_t)syscall(SYS_gettid); }

/* A free entry, or one whose thread has ended (its id is gone). Caller holds
 * create_lock, or runs before any other thread exists. */
static int slot_take(pid_t tid) {
  for (int i = FIRST_SLOT; i < SLOT_END; ++i)
    if (slot_owner[i] == 0) {
      slot_owner[i] = tid;
      return i;
    }
  pid_t pid = getpid();
  for (int i = FIRST_SLOT; i < SLOT_END; ++i)
    if (slot_owner[i] != tid && syscall(SYS_tgkill, pid, slot_owner[i], 0) == -1 && errno == ESRCH) {
      slot_owner[i] = tid;
      return i;
    }
  return -1;
}

/* Points %gs of the calling thread at an LDT entry of its own holding its
 * current thread block. */
static void gs_to_own_slot(void) {
  int slot = slot_take(current_tid());
  if (slot < 0) die("no free LDT entry for a new thread's %gs (511 threads alive)");
  struct user_desc desc = tls_descriptor((unsigned int)slot, thread_block());
  if (syscall(SYS_modify_ldt, 0x11, &desc, sizeof desc) != 0) die("modify_ldt failed");
  set_gs((unsigned short)((slot << 3) | 7));
}

/* Takes every free GDT thread-area entry: Wine then finds none for %fs and
 * gives each thread an LDT selector instead. */
static void take_free_gdt_entries(void) {
  for (int i = 0; i < 8; ++i) {
    struct user_desc desc = tls_descriptor((unsigned int)-1, 0);
    if (syscall(SYS_set_thread_area, &desc) != 0) break;
  }
}

struct thread_start {
  void *(*routine)(void *);
  void *arg;
  sigset_t mask;
  int started; /* futex word: 1 once the thread runs on its own %gs */
};

static void *thread_trampoline(void *p) {
  struct thread_start *start = p;
  /* %gs is still the GDT selector, whose entry clone() set to this thread's
   * block; the creator holds create_lock until this thread has moved off it. */
  gs_to_own_slot();
  void *(*routine)(void *) = start->routine;
  void *arg = start->arg;
  sigset_t mask = start->mask;
  __atomic_store_n(&start->started, 1, __ATOMIC_RELEASE);
  syscall(SYS_futex, &start->started, FUTEX_WAKE_PRIVATE, 1, NULL, NULL, 0);
  pthread_sigmask(SIG_SETMASK, &mask, NULL);
  return routine(arg);
}

typedef int (*pthread_create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

EXPORT int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *), void *arg) {
  static pthread_create_fn real_create;
  if (real_create == NULL) real_create = (pthread_create_fn)dlsym(RTLD_NEXT, "pthread_create");
  unsigned short own = get_gs();
  if (glibc_gdt_sel == 0 || (own & 4) == 0) return real_create(thread, attr, routine, arg);

  struct thread_start *start = malloc(sizeof *start);
  if (start == NULL) return EAGAIN;
  start->routine = routine;
  start->arg = arg;
  start->started = 0;
  sigset_t all, previous;
  sigfillset(&all);

  pthread_mutex_lock(&create_lock);
  /* No handler may run while %gs is the shared GDT selector; the new thread
   * starts with everything blocked too and restores this mask itself. */
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  start->mask = previous;
  /* glibc gives the new thread the entry of the creator's %gs, so the creator
   * borrows glibc's GDT entry for the call, pointed at its own block. */
  struct user_desc desc = tls_descriptor(glibc_gdt_sel >> 3, thread_block());
  if (syscall(SYS_set_thread_area, &desc) != 0) die("set_thread_area failed");
  set_gs(glibc_gdt_sel);
  int rc = real_create(thread, attr, thread_trampoline, start);
  set_gs(own);
  if (rc == 0) {
    /* Bounded: a thread that has not started after 120 s never will. */
    for (int waited = 0; !__atomic_load_n(&start->started, __ATOMIC_ACQUIRE); ++waited) {
      if (waited == 1200) die("a new thread did not start within 120 s");
      struct timespec tick = {0, 100 * 1000 * 1000};
      syscall(SYS_futex, &start->started, FUTEX_WAIT_PRIVATE, 0, &tick, NULL, 0);
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, NULL);
  pthread_mutex_unlock(&create_lock);
  free(start);
  return rc;
}

static void fork_prepare(void) { pthread_mutex_lock(&create_lock); }
static void fork_parent(void) { pthread_mutex_unlock(&create_lock); }
static void fork_child(void) {
  /* The child's only thread keeps the forking thread's entry; the others'
   * owners are gone and their entries come free as they are needed. */
  unsigned short gs = get_gs();
  if (gs & 4) slot_owner[gs >> 3] = current_tid();
  pthread_mutex_unlock(&create_lock);
}

static void move_main_thread(void) {
  unsigned short gs = get_gs();
  if (gs == 0 || (gs & 4) != 0) return; /* no GDT thread pointer to move away from */
  gs_to_own_slot();
  glibc_gdt_sel = gs;
  take_free_gdt_entries();
  pthread_atfork(fork_prepare, fork_parent, fork_child);
}

/* ------------------------------------------------------------------ 3. trap numbers */

enum {
  TRAP_DIVIDE = 0,
  TRAP_SINGLE_STEP = 1,
  TRAP_BREAKPOINT = 3,
  TRAP_OVERFLOW = 4,
  TRAP_INVALID_OPCODE = 6,
  TRAP_PROTECTION = 13,
  TRAP_PAGE_FAULT = 14,
  TRAP_X87 = 16,
};

typedef void (*siginfo_handler)(int, siginfo_t *, void *);
static siginfo_handler program_handler[NSIG];

/* The trap number a kernel puts in the context of this fault signal, or -1. */
static int trap_of(int sig, const siginfo_t *info) {
  switch (sig) {
    case SIGSEGV:
      return info->si_code == SEGV_MAPERR || info->si_code == SEGV_ACCERR ? TRAP_PAGE_FAULT : TRAP_PROTECTION;
    case SIGBUS:
      return info->si_code == BUS_ADRERR ? TRAP_PAGE_FAULT : -1;
    case SIGILL:
      return TRAP_INVALID_OPCODE;
    case SIGFPE:
      if (info->si_code == FPE_INTDIV) return TRAP_DIVIDE;
      if (info->si_code == FPE_INTOVF) return TRAP_OVERFLOW;
      return TRAP_X87;
    case SIGTRAP:
      return info->si_code == TRAP_TRACE ? TRAP_SINGLE_STEP : TRAP_BREAKPOINT;
    default:
      return -1;
  }
}

static void fault_trampoline(int sig, siginfo_t *info, void *context) {
  ucontext_t *uc = context;
  greg_t *trap = &uc->uc_mcontext.gregs[REG_TRAPNO];
  if (*trap < 0 || *trap > 31) {
    int guess = trap_of(sig, info);
    if (guess >= 0) *trap = guess;
  }
  program_handler[sig](sig, info, context);
}

static int is_fault_signal(int sig) {
  return sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE || sig == SIGTRAP;
}

typedef int (*sigaction_fn)(int, const struct sigaction *, struct sigaction *);

EXPORT int sigaction(int sig, const struct sigaction *act, struct sigaction *old) {
  static sigaction_fn real_sigaction;
  if (real_sigaction == NULL) real_sigaction = (sigaction_fn)dlsym(RTLD_NEXT, "sigaction");
  if (sig <= 0 || sig >= NSIG || !is_fault_signal(sig)) return real_sigaction(sig, act, old);

  siginfo_handler before = program_handler[sig];
  int rc;
  if (act != NULL && (act->sa_flags & SA_SIGINFO) && act->sa_handler != SIG_DFL && act->sa_handler != SIG_IGN) {
    struct sigaction wrapped = *act;
    program_handler[sig] = act->sa_sigaction;
    wrapped.sa_sigaction = fault_trampoline;
    rc = real_sigaction(sig, &wrapped, old);
    if (rc != 0) program_handler[sig] = before;
  } else {
    rc = real_sigaction(sig, act, old);
  }
  if (rc == 0 && old != NULL && (old->sa_flags & SA_SIGINFO) && old->sa_sigaction == fault_trampoline)
    old->sa_sigaction = before;
  return rc;
}

/* ------------------------------------------------------------------ 4. exit */

static int server_connection_copy = -1;

static void keep_server_connection(int fd) {
  if (server_connection_copy < 0 && fd >= 0) server_connection_copy = fcntl(fd, F_DUPFD_CLOEXEC, 64);
}

typedef int (*connect_fn)(int, const struct sockaddr *, socklen_t);

/* The first process of a Wine session connects to the server's socket,
 * "socket" in the server's folder; the processes Wine starts get their
 * connection in WINESERVERSOCKET instead. */
EXPORT int connect(int fd, const struct sockaddr *address, socklen_t length) {
  static connect_fn real_connect;
  if (real_connect == NULL) real_connect = (connect_fn)dlsym(RTLD_NEXT, "connect");
  int rc = real_connect(fd, address, length);
  if (rc == 0 && address != NULL && address->sa_family == AF_UNIX &&
      length > (socklen_t)offsetof(struct sockaddr_un, sun_path)) {
    const char *path = ((const struct sockaddr_un *)address)->sun_path;
    const char *name = strrchr(path, '/');
    if (strcmp(name != NULL ? name + 1 : path, "socket") == 0) keep_server_connection(fd);
  }
  return rc;
}

/* ------------------------------------------------------------------ start-up */

__attribute__((constructor)) static void preload_init(void) {
  /* Children start through the "wine" script, which passes this library to
   * qemu again; a host program must not be handed an i386 library. */
  unsetenv("LD_PRELOAD");
  const char *server = getenv("WINESERVERSOCKET");
  if (server != NULL) keep_server_connection(atoi(server));
  reserve_address_space();
  move_main_thread();
}
