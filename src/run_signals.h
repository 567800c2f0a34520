#pragma once
// The signals that end a run of either program, and the handler that is installed for them.
#include <csignal>

// The signals that end a program: those a user, a shell or the system sends (hang-up, ^C, ^\,
// kill, a closed pipe, the user signals, an alarm, a file size limit, timers, power, real-time
// signals) and the faults of the program itself. Their handler removes the temporary output: only
// SIGKILL (or a power loss) can leave one behind.
sigset_t terminatingSignals();

// Installs `handler` for every terminating signal, each held back while it runs. A signal that
// already has a disposition other than the default when the program starts keeps it: whoever
// ignored it (nohup, a shell's background job, a caller that wants EFBIG rather than SIGXFSZ at
// a file size limit) asked for that and it ends nothing, and a profiler's or a sanitizer's
// handler stays in charge of its own signal.
void installTerminationHandler(void (*handler)(int));
