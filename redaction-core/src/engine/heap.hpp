// Giving freed heap back to the system between the engine's large stages.
#pragma once

#include <malloc.h>

namespace veskar {

// release_free_heap hands the heap freed by a released document or byte
// buffer back to the system. The allocator otherwise keeps it for later
// allocations, and the next stage's large buffers (qpdf's output, a document
// loaded again) do not fit the holes a freed object tree leaves, so the
// process would hold both at once.
inline void release_free_heap() { malloc_trim(0); }

}  // namespace veskar
