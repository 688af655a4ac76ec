/*
 * Routes the operator new forms defined here to malloc and the deletes to free. The array forms of
 * new forward to the single-object ones, so a request counts once; freeing leaves the count alone.
 */
#include "bench/allocation_count.h"

#include <cstdlib>
#include <new>

namespace {

std::size_t g_allocations = 0;

}  // namespace

namespace velmir::bench {

std::size_t Allocations() {
  return g_allocations;
}

}  // namespace velmir::bench

// Kept out of line: inlined, GCC takes the malloc/free pairs for mismatched new/delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  ++g_allocations;
  // malloc(0) may return null, which would pass for exhausted memory here, so an empty request
  // asks for one byte.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  return operator new(size);
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  ++g_allocations;
  return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
