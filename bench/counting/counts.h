// What an exchange costs besides its time, counted while it runs:
// - SystemCallCount: the system calls of every thread of chosen processes,
//   through the kernel's raw_syscalls:sys_enter tracepoint (perf events;
//   needs the permission to trace those processes, else it says why not).
// - Allocations: the heap allocations of this process (allocation_counter.cpp
//   built into the benchmark) and of a child started with the counter
//   preloaded (SharedAllocationCount gives the child's environment).
// Builds with sanitizers count no allocations (FEWN_COUNT_ALLOCATIONS is 0).
//
// Thread-safety: one object per thread; reading the counts is safe while the
// counted processes run.
#pragma once

#include <fcntl.h>
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifndef FEWN_COUNT_ALLOCATIONS
#define FEWN_COUNT_ALLOCATIONS 0
#endif

#if FEWN_COUNT_ALLOCATIONS
extern "C" std::uint64_t fewn_allocations();
#endif

namespace fewn::bench {

// The allocations of this process so far; 0 when they are not counted.
inline std::uint64_t OwnAllocations() {
#if FEWN_COUNT_ALLOCATIONS
  return fewn_allocations();
#else
  return 0;
#endif
}
inline constexpr bool kCountsAllocations = FEWN_COUNT_ALLOCATIONS != 0;

// A counter file shared with a child that has the allocation counter
// preloaded.
class SharedAllocationCount {
 public:
  // `file`: where the counter lives (made here, 8 zero bytes).
  explicit SharedAllocationCount(std::filesystem::path file) : file_(std::move(file)) {
#if FEWN_COUNT_ALLOCATIONS
    const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::ftruncate(fd, sizeof(std::uint64_t)) == 0) {
      void* shared = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ, MAP_SHARED, fd, 0);
      if (shared != MAP_FAILED) counter_ = static_cast<const std::atomic<std::uint64_t>*>(shared);
    }
    ::close(fd);
#endif
  }
  ~SharedAllocationCount() {
    if (counter_) ::munmap(const_cast<std::atomic<std::uint64_t>*>(counter_), sizeof(std::uint64_t));
  }
  SharedAllocationCount(const SharedAllocationCount&) = delete;
  SharedAllocationCount& operator=(const SharedAllocationCount&) = delete;

  bool ok() const { return counter_ != nullptr; }
  // The variables that make a child count into this file; none when
  // allocations are not counted.
  std::vector<std::string> ChildEnvironment() const {
#ifdef FEWN_ALLOCATION_COUNTER_LIBRARY
    if (counter_)
      return {std::string("LD_PRELOAD=") + FEWN_ALLOCATION_COUNTER_LIBRARY,
              "FEWN_ALLOCATION_COUNT_FILE=" + file_.string()};
#endif
    return {};
  }
  std::uint64_t Read() const { return counter_ ? counter_->load(std::memory_order_relaxed) : 0; }

 private:
  std::filesystem::path file_;
  const std::atomic<std::uint64_t>* counter_ = nullptr;
};

class SystemCallCount {
 public:
  // Counts from now on the system calls of every thread that each of `pids`
  // has now.
  explicit SystemCallCount(const std::vector<pid_t>& pids) {
    std::ifstream id_file("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id");
    if (!id_file) id_file.open("/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id");
    std::uint64_t id = 0;
    if (!(id_file >> id)) {
      error_ = "the tracepoint raw_syscalls:sys_enter is not readable here";
      return;
    }
    for (const pid_t pid : pids) {
      std::error_code ec;
      for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = id;
        const pid_t tid = std::atoi(task.path().filename().c_str());
        const long fd = ::syscall(SYS_perf_event_open, &attr, tid, -1, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd < 0) {
          error_ = "the system calls cannot be counted here (perf_event_open: " + std::string(strerror(errno)) + ")";
          return;
        }
        fds_.push_back(static_cast<int>(fd));
      }
      if (ec) error_ = "the threads of process " + std::to_string(pid) + " cannot be listed";
    }
  }
  ~SystemCallCount() {
    for (const int fd : fds_) ::close(fd);
  }
  SystemCallCount(const SystemCallCount&) = delete;
  SystemCallCount& operator=(const SystemCallCount&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The system calls counted so far, all threads together.
  std::uint64_t Read() const {
    std::uint64_t total = 0;
    for (const int fd : fds_) {
      std::uint64_t count = 0;
      if (::read(fd, &count, sizeof count) == sizeof count) total += count;
    }
    return total;
  }

 private:
  std::vector<int> fds_;
  std::string error_;
};

}  // namespace fewn::bench
