#include "run_signals.h"

#include <cstring>
#include <initializer_list>

sigset_t terminatingSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ,
                  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT, SIGILL, SIGSEGV, SIGBUS,
                  SIGFPE, SIGABRT, SIGSYS, SIGTRAP})
    sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

void installTerminationHandler(void (*handler)(int)) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  // A signal the handler lets pass (the output already in place) must not fail a call it
  // interrupted.
  action.sa_flags = SA_RESTART;
  // A second signal while the handler runs waits: the handler ends the process anyway.
  action.sa_mask = terminatingSignals();
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sigismember(&action.sa_mask, sig) != 1) continue;
    struct sigaction previous;
    if (sigaction(sig, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) continue;
    sigaction(sig, &action, nullptr);
  }
}
