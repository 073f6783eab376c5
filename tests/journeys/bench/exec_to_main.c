/* exec -> main of a program: what loading and initialising its shared libraries costs a start.
 *
 * Built twice. As a shared object (-shared -fPIC) it is an LD_PRELOAD shim that replaces
 * __libc_start_main, which runs once every library is loaded, relocated and initialised and
 * before the program's own constructors and main: it prints the ms since EXEC_TO_MAIN_T0_NS
 * and exits. As a program (-DEXEC_TO_MAIN_LAUNCHER) it is the launcher:
 *   exec_to_main SHIM PROGRAM  sets the shim and the clock, then execs PROGRAM.
 */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000000000LL + t.tv_nsec;
}

#ifdef EXEC_TO_MAIN_LAUNCHER
int main(int argc, char **argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: exec_to_main SHIM PROGRAM [ARGS...]\n");
    return 2;
  }
  char t0[32];
  setenv("LD_PRELOAD", argv[1], 1);
  snprintf(t0, sizeof t0, "%lld", now_ns());
  setenv("EXEC_TO_MAIN_T0_NS", t0, 1);
  execv(argv[2], argv + 2);
  perror("exec_to_main");
  return 127;
}
#else
int __libc_start_main(int (*main)(int, char **, char **), int argc, char **argv,
                      void (*init)(void), void (*fini)(void), void (*rtld_fini)(void),
                      void *stack_end) {
  (void)main; (void)argc; (void)argv; (void)init; (void)fini; (void)rtld_fini; (void)stack_end;
  long long at_main = now_ns();
  const char *t0 = getenv("EXEC_TO_MAIN_T0_NS");
  char line[32];
  int n = snprintf(line, sizeof line, "%.3f\n", (at_main - (t0 ? atoll(t0) : at_main)) / 1e6);
  if (write(1, line, (size_t)n) < 0) { /* nothing to report it to */ }
  _exit(0);
}
#endif
