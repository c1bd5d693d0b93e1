#include "freed_memory_watch.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

namespace veskar::testing {
namespace {

std::atomic<bool> g_watching{false};
std::atomic<int> g_found{0};
std::vector<std::string>* g_needles = nullptr;

void inspect(void* p) {
  if (p == nullptr || !g_watching.load(std::memory_order_acquire)) return;
  // Searching allocates nothing, so a delete inside it cannot recurse here.
  const std::string_view block(static_cast<const char*>(p), malloc_usable_size(p));
  for (const std::string& needle : *g_needles) {
    if (block.find(needle) != std::string_view::npos) {
      g_found.fetch_add(1);
      return;
    }
  }
}

}  // namespace

FreedMemoryWatch::FreedMemoryWatch(std::vector<std::string> needles) {
  g_needles = new std::vector<std::string>(std::move(needles));
  g_found = 0;
  g_watching.store(true, std::memory_order_release);
}

FreedMemoryWatch::~FreedMemoryWatch() {
  g_watching.store(false, std::memory_order_release);
  delete g_needles;
  g_needles = nullptr;
}

int FreedMemoryWatch::found() const { return g_found.load(); }

}  // namespace veskar::testing

// The replaceable allocation functions of this test program. new and delete
// are both replaced so that every block is malloc'ed and free'd as a pair
// (the sanitizer build checks that pairing).
void* operator new(std::size_t size) {
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p) noexcept {
  veskar::testing::inspect(p);
  std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { operator delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { operator delete(p); }
