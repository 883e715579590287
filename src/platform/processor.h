// Processor hints for the code that waits on another thread.
#pragma once

namespace qv {

// Tells the processor that this thread is polling: it saves power and
// leaves the core's resources to a sibling thread. No system call.
void PauseProcessor();

}  // namespace qv
