// WipingAllocator: an allocator that overwrites every block with zeros before
// handing it back, so containers holding sensitive text (removed text and
// what is built from it) leave nothing behind when they grow, shrink or die.
// Small strings kept inside a container's own block are covered too, because
// that block comes from the same allocator.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "veskar/base/digest.hpp"

namespace veskar {

template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }

  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

// SensitiveText: UTF-8 text whose buffers are wiped when released. A string
// short enough to live inside the object itself is wiped by the destructor.
class SensitiveText : public std::basic_string<char, std::char_traits<char>, WipingAllocator<char>> {
 public:
  using Base = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
  using Base::Base;
  SensitiveText() = default;
  SensitiveText(const SensitiveText&) = default;
  SensitiveText(SensitiveText&&) noexcept = default;
  SensitiveText& operator=(const SensitiveText&) = default;
  SensitiveText& operator=(SensitiveText&&) noexcept = default;
  explicit SensitiveText(std::string_view s) : Base(s.data(), s.size()) {}
  ~SensitiveText() { secure_wipe(data(), capacity()); }

  std::string_view view() const { return {data(), size()}; }
};

}  // namespace veskar
