// Counts the process's allocations, for benchmarks whose rule is "nothing allocated while
// streaming": linking allocation_count.cpp replaces the global operator new and delete with
// ones that count. Single-threaded use; the count is not atomic.
#pragma once

#include <cstddef>

namespace velmir::bench {

// Calls of any operator new since the program started.
std::size_t Allocations();

}  // namespace velmir::bench
