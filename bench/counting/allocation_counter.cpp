// Counts the heap allocations of the process it is part of: malloc, calloc,
// realloc and the aligned forms pass through here (operator new calls
// malloc) and on to the C library's own. Built into a benchmark it counts the
// benchmark's process; built as a library and preloaded (LD_PRELOAD) into a
// child it counts the child's, into a shared counter file named by
// FEWN_ALLOCATION_COUNT_FILE that the benchmark reads while the child runs.
//
// Nothing here allocates: the counter file is mapped in a constructor that
// uses only system calls. Only for builds without sanitizers, which bring
// their own allocator.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

std::atomic<std::uint64_t> own_count{0};
std::atomic<std::uint64_t>* counter = &own_count;

__attribute__((constructor)) void MapSharedCounter() {
  const char* path = std::getenv("FEWN_ALLOCATION_COUNT_FILE");
  if (!path || !*path) return;
  const int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  void* shared = ::mmap(nullptr, sizeof(std::uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (shared != MAP_FAILED) counter = static_cast<std::atomic<std::uint64_t>*>(shared);
}

void Count() { counter->fetch_add(1, std::memory_order_relaxed); }

}  // namespace

extern "C" {

void* malloc(std::size_t size) {
  Count();
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) {
  Count();
  return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

void* memalign(std::size_t alignment, std::size_t size) {
  Count();
  return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  Count();
  void* pointer = __libc_memalign(alignment, size);
  if (!pointer && size != 0) return ENOMEM;
  *out = pointer;
  return 0;
}

// The allocations this process made so far (those of the counter file when
// one is mapped).
std::uint64_t fewn_allocations() { return counter->load(std::memory_order_relaxed); }

}  // extern "C"
