// Processor hints for the code that waits on another thread.
#pragma once

namespace qv {

// Tells the processor that this thread is polling: it saves power and
// leaves the core's resources to a sibling thread. No system call.
void PauseProcessor();

// The number of processors this process may run on (its affinity: a run
// under `taskset -c 0` has one), at least 1. Asked of the system once.
unsigned ProcessorsAvailable();

}  // namespace qv
