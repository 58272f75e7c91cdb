// Heap use of this program, counted by the replacement operator new/delete of
// counting_heap.cpp: a program that links the vecspan_counting_heap object
// library measures what scan_image really allocates. Not thread-safe; the
// programs that use it run one call at a time.
#pragma once

#include <cstddef>

namespace counting_heap {

// Bytes held now, through any operator new.
std::size_t live_bytes();
// Operator new calls so far.
std::size_t allocations();
// Starts a new peak at what is held now; peak_bytes() is then the most held
// at any moment since.
void restart_peak();
std::size_t peak_bytes();

}  // namespace counting_heap
