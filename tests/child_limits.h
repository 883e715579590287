// A machine that refuses the program things, set up in the child between
// fork and exec: system calls answered with an error by a seccomp filter
// (a kernel without openat2, a container policy that answers EPERM, a
// kernel copy that fails, no thread to be had), and resource limits; or a
// child that stops at its exec for the test to trace.
//
// QV_TEST_REFUSE_OPENAT2=ENOSYS or =EPERM in the test's environment makes
// every program the tests start run without openat2, so that the same
// tests check the way the program takes there.
#pragma once

#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace qv::testing {

struct ChildLimits {
  int refuse_openat2 = 0;       // the errno openat2 answers with; 0: allowed
  int refuse_copy_file_range = 0;  // the same for copy_file_range
  bool refuse_threads = false;  // no thread can be started (EAGAIN)
  rlim_t file_size = RLIM_INFINITY;
  // The program's first thread is traced by the test (PTRACE_TRACEME): it
  // stops at its exec until the test lets it go on. Threads it starts are
  // not traced.
  bool traced = false;
};

// The openat2 refusal the test's environment asks for (see above).
inline int Openat2RefusalFromEnvironment() {
  const char* setting = std::getenv("QV_TEST_REFUSE_OPENAT2");
  if (setting == nullptr) return 0;
  if (std::strcmp(setting, "ENOSYS") == 0) return ENOSYS;
  if (std::strcmp(setting, "EPERM") == 0) return EPERM;
  return 0;
}

// `limits` made ready before a fork: the filter program is built here, so
// that the child only makes system calls (ApplyChildLimits).
struct PreparedLimits {
  rlim_t file_size = RLIM_INFINITY;
  bool traced = false;
  std::vector<sock_filter> filter;  // empty: no filter
};

inline PreparedLimits PrepareChildLimits(const ChildLimits& limits) {
  PreparedLimits prepared;
  prepared.file_size = limits.file_size;
  prepared.traced = limits.traced;
  if (limits.refuse_openat2 == 0 && limits.refuse_copy_file_range == 0 &&
      !limits.refuse_threads) {
    return prepared;
  }
  auto answer = [](int error) {
    return static_cast<__u32>(SECCOMP_RET_ERRNO | (static_cast<__u32>(error) & SECCOMP_RET_DATA));
  };
  std::vector<sock_filter>& program = prepared.filter;
  program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
  };
  if (limits.refuse_openat2 != 0) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, answer(limits.refuse_openat2)));
  }
  if (limits.refuse_copy_file_range != 0) {
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_copy_file_range, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, answer(limits.refuse_copy_file_range)));
  }
  if (limits.refuse_threads) {
    // clone3 keeps its flags in memory a filter cannot read: it is refused
    // as missing, so that the C library falls back to clone, whose flags
    // tell a thread from a process.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, answer(ENOSYS)));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone, 0, 3));
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])));
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, CLONE_THREAD, 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, answer(EAGAIN)));
    // Back to the number for any check that follows.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return prepared;
}

// Installs prepared limits in the calling process; false when the kernel
// refuses. Called in a forked child only: they stay for it and what it runs.
inline bool ApplyChildLimits(const PreparedLimits& limits) {
  if (limits.traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return false;
  if (limits.file_size != RLIM_INFINITY) {
    const rlimit limit{limits.file_size, limits.file_size};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return false;
  }
  if (limits.filter.empty()) return true;
  const sock_fprog filter{static_cast<unsigned short>(limits.filter.size()),
                          const_cast<sock_filter*>(limits.filter.data())};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

}  // namespace qv::testing
