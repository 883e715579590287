#include "platform/pending_archive_name.h"

#include <atomic>
#include <cstring>

namespace qv {
namespace {

// A fixed buffer, because only async-signal-safe work may be done where it
// is read.
char g_interrupt_path[4096];

}  // namespace

// The first byte is set last, so a handler arriving midway sees either no
// path or the whole one.
void SetInterruptPath(std::string_view path) {
  g_interrupt_path[0] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (path.empty() || path.size() >= sizeof(g_interrupt_path)) return;
  std::memcpy(g_interrupt_path + 1, path.data() + 1, path.size() - 1);
  g_interrupt_path[path.size()] = '\0';
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  g_interrupt_path[0] = path[0];
}

const char* InterruptPath() { return g_interrupt_path; }

}  // namespace qv
