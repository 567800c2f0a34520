#pragma once
// Whether a run can have the threads it works with, checked before it starts.

// Whether the threads a run works with (the OpenMP team besides the calling thread) can be started
// now. A process at its limit of processes would otherwise end in the OpenMP run time with a
// message of its own, the status file never told.
bool runThreadsCanStart();
