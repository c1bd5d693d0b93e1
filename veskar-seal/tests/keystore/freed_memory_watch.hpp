// FreedMemoryWatch: while one is alive, every heap block released through
// operator delete is searched for the given byte strings before it goes back
// to the allocator. A secret that reaches a freed block unwiped is counted,
// so a test can show that a path left nothing of a seed behind on the heap.
// Only one watch at a time, on one thread.
#pragma once

#include <string>
#include <vector>

namespace veskar::testing {

class FreedMemoryWatch {
 public:
  explicit FreedMemoryWatch(std::vector<std::string> needles);
  ~FreedMemoryWatch();
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // found returns how many freed blocks held a needle so far.
  int found() const;
};

}  // namespace veskar::testing
