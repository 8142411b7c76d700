/*
 * Checks, under qemu-i386 with preload.c loaded, what 32-bit Wine relies on
 * and qemu 7.2 alone gets wrong: each thread keeps its own thread pointer
 * through signals while others start, fault signals carry the kernel's trap
 * number, no GDT thread-area entry is left for Wine's %fs, the loader's
 * wine_main_preload_info lists the reserved ranges, and the connection to
 * the server ends with the process rather than when Wine closes it. scripts/build-windows-libs
 * runs it once after building the library; exit status 0 when all hold.
 */
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

/* The variable the Wine loader exports for its preloader. */
struct preload_range {
  void *addr;
  size_t size;
};
__attribute__((visibility("default"))) const struct preload_range *wine_main_preload_info = NULL;

static int failures;

static void check(int ok, const char *what) {
  printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
  if (!ok) ++failures;
}

/* ---------------------------------------------------------------- threads */

enum { THREADS_PER_WAVE = 12, WAVES = 4, SIGNALS_PER_THREAD = 40, SEQUENTIAL_THREADS = 600 };

static __thread int tls_id;
static __thread int tls_signals;
static pthread_barrier_t wave_start;

static void count_signal(int sig) {
  (void)sig;
  ++tls_signals;
}

static void *signalled_thread(void *arg) {
  int id = (int)(intptr_t)arg;
  pthread_t self = pthread_self();
  tls_id = id;
  pthread_barrier_wait(&wave_start);
  int wrong = 0;
  for (int i = 0; i < SIGNALS_PER_THREAD; ++i) {
    /* The return from the handler reloads %gs from its descriptor. */
    pthread_kill(self, SIGUSR1);
    sched_yield();
    if (tls_id != id || !pthread_equal(pthread_self(), self)) ++wrong;
  }
  if (tls_signals != SIGNALS_PER_THREAD) ++wrong;
  return (void *)(intptr_t)wrong;
}

static void *short_thread(void *arg) {
  tls_id = (int)(intptr_t)arg;
  return (void *)(intptr_t)(tls_id == (int)(intptr_t)arg ? 0 : 1);
}

static void check_threads(void) {
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_handler = count_signal;
  sigaction(SIGUSR1, &act, NULL);

  int wrong = 0;
  tls_id = -1;
  for (int wave = 0; wave < WAVES; ++wave) {
    pthread_t threads[THREADS_PER_WAVE];
    pthread_barrier_init(&wave_start, NULL, THREADS_PER_WAVE);
    for (int i = 0; i < THREADS_PER_WAVE; ++i)
      if (pthread_create(&threads[i], NULL, signalled_thread, (void *)(intptr_t)(wave * 100 + i)) != 0) {
        /* The others wait at the barrier for ever: stop here. */
        printf("FAIL: pthread_create\n");
        exit(1);
      }
    for (int i = 0; i < THREADS_PER_WAVE; ++i) {
      void *result;
      pthread_join(threads[i], &result);
      wrong += (int)(intptr_t)result;
    }
    pthread_barrier_destroy(&wave_start);
  }
  raise(SIGUSR1);
  check(wrong == 0 && tls_id == -1, "threads keep their own TLS through signals while others start");

  /* More threads over time than there are LDT entries for %gs. */
  int failed = 0;
  for (int i = 0; i < SEQUENTIAL_THREADS && !failed; ++i) {
    pthread_t thread;
    void *result;
    if (pthread_create(&thread, NULL, short_thread, (void *)(intptr_t)(i + 1)) != 0 ||
        pthread_join(thread, &result) != 0 || result != NULL)
      failed = 1;
  }
  check(!failed, "600 threads one after another (entries of ended threads are used again)");
}

/* ---------------------------------------------------------------- trap numbers */

static sigjmp_buf resume;
static volatile int seen_trap, seen_err;

static void fault_handler(int sig, siginfo_t *info, void *context) {
  (void)sig;
  (void)info;
  ucontext_t *uc = context;
  seen_trap = uc->uc_mcontext.gregs[REG_TRAPNO];
  seen_err = uc->uc_mcontext.gregs[REG_ERR];
  siglongjmp(resume, 1);
}

static volatile int zero;

static void check_traps(void) {
  struct sigaction act;
  memset(&act, 0, sizeof act);
  act.sa_sigaction = fault_handler;
  act.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGSEGV, &act, NULL);
  sigaction(SIGILL, &act, NULL);
  sigaction(SIGFPE, &act, NULL);

  struct sigaction back;
  sigaction(SIGSEGV, NULL, &back);
  check((back.sa_flags & SA_SIGINFO) && back.sa_sigaction == fault_handler,
        "sigaction reports the program's own handler back");

  char *page = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  char *none = mmap(NULL, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  volatile char *target;

  seen_trap = -1;
  target = none;
  if (sigsetjmp(resume, 1) == 0) (void)*target;
  check(seen_trap == 14, "a read of an inaccessible page is a page fault (trap 14)");

  seen_trap = -1;
  target = page;
  if (sigsetjmp(resume, 1) == 0) *target = 1;
  check(seen_trap == 14 && (seen_err & 2), "a write to a read-only page is a page fault with the write bit");

  seen_trap = -1;
  if (sigsetjmp(resume, 1) == 0) __asm__ volatile("ud2");
  check(seen_trap == 6, "an invalid opcode is trap 6");

  seen_trap = -1;
  if (sigsetjmp(resume, 1) == 0) {
    /* An idiv of its own: the compiler turns 1 / x into comparisons. */
    int quotient, divisor = zero;
    __asm__ volatile("cltd; idivl %1" : "=a"(quotient) : "r"(divisor), "a"(1) : "edx");
    (void)quotient;
  }
  check(seen_trap == 0, "an integer division by zero is trap 0");
}

/* ---------------------------------------------------------------- descriptors and address space */

static void check_descriptors(void) {
  unsigned short gs;
  __asm__ volatile("movw %%gs, %0" : "=r"(gs));
  check((gs & 4) && (gs >> 3) < 512, "%gs is an LDT selector below Wine's first entry (512)");

  struct user_desc desc;
  memset(&desc, 0, sizeof desc);
  desc.entry_number = (unsigned int)-1;
  desc.seg_32bit = 1;
  desc.useable = 1;
  check(syscall(SYS_set_thread_area, &desc) != 0, "no GDT thread-area entry is left for Wine's %fs");
}

static void check_preload_info(void) {
  int low = 0;
  for (const struct preload_range *r = wine_main_preload_info; r != NULL && r->size != 0; ++r)
    if ((uintptr_t)r->addr <= 0x400000 && (uintptr_t)r->addr + r->size >= 0x10000000) low = 1;
  check(low, "wine_main_preload_info lists a reserved range holding 0x400000-0x10000000");
  void *at = mmap((void *)0x400000, 0x10000, PROT_READ, MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  check(at == (void *)0x400000, "the reserved range can be mapped at a fixed address");
}

/* ---------------------------------------------------------------- server connection */

static void check_server_connection(void) {
  char dir[] = "/tmp/wine32-emu-selftest.XXXXXX";
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (mkdtemp(dir) == NULL) {
    check(0, "a scratch folder for the server connection check");
    return;
  }
  snprintf(address.sun_path, sizeof address.sun_path, "%s/socket", dir);
  int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  int ready = listener >= 0 && bind(listener, (struct sockaddr *)&address, sizeof address) == 0 && listen(listener, 1) == 0;
  pid_t child = ready ? fork() : -1;
  if (child == 0) {
    /* As Wine does: connect to "socket" from the server's folder, close the
     * connection, then take a while to exit. */
    struct sockaddr_un relative;
    memset(&relative, 0, sizeof relative);
    relative.sun_family = AF_UNIX;
    strcpy(relative.sun_path, "socket");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (chdir(dir) != 0 || connect(fd, (struct sockaddr *)&relative, sizeof relative) != 0) _exit(2);
    close(fd);
    usleep(800 * 1000);
    _exit(0);
  }
  int early = -1, late = -1;
  char byte;
  if (child > 0) {
    int connection = accept(listener, NULL, NULL);
    struct pollfd watch = {connection, POLLIN, 0};
    early = poll(&watch, 1, 400);
    int status;
    waitpid(child, &status, 0);
    late = poll(&watch, 1, 5000) == 1 && recv(connection, &byte, 1, 0) == 0;
    close(connection);
  }
  close(listener);
  unlink(address.sun_path);
  rmdir(dir);
  check(early == 0 && late == 1, "the server connection ends when the process does, not when it is closed");
}

int main(void) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  check(getenv("LD_PRELOAD") == NULL, "LD_PRELOAD is not passed on to child processes");
  check_descriptors();
  check_preload_info();
  check_threads();
  check_traps();
  check_server_connection();
  printf("%s\n", failures ? "wine32-emu selftest: FAILED" : "wine32-emu selftest: all checks hold");
  return failures ? 1 : 0;
}
