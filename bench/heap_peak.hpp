// Peak heap of a benchmarked call: this header replaces the executable's
// operator new and delete with versions that count the live C++ heap (usable
// sizes, so allocator rounding is included) and its high-water mark. Include
// it from exactly one source of a benchmark executable.
// The counting operator new/delete below pair malloc and free on purpose.
#pragma once
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace veskar_bench {

inline std::atomic<size_t> g_current{0};
inline std::atomic<size_t> g_peak{0};

inline void count_alloc(void* p) {
  if (p == nullptr) return;
  size_t now = g_current.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
inline void count_free(void* p) {
  if (p != nullptr) g_current.fetch_sub(malloc_usable_size(p));
}

// HeapPeak: the heap a scope adds at its highest point, above what was live
// when it began.
class HeapPeak {
 public:
  HeapPeak() : base_(g_current.load()) { g_peak.store(base_); }
  size_t added() const { return g_peak.load() - base_; }

 private:
  size_t base_;
};

}  // namespace veskar_bench

void* operator new(size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  veskar_bench::count_alloc(p);
  return p;
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  void* p = std::malloc(n == 0 ? 1 : n);
  veskar_bench::count_alloc(p);
  return p;
}
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept {
  veskar_bench::count_free(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, size_t) noexcept { operator delete(p); }
void operator delete[](void* p, size_t) noexcept { operator delete(p); }
