/*
 * Adds malloc_usable_size of each block to a live total on allocation, takes it off on release,
 * and raises the peak when the total passes it. Both counters are atomic, so threads may allocate
 * at once.
 */
#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace corvane::test {
namespace {

std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

}  // namespace

std::size_t heap_live() {
  return g_live.load();
}
void heap_reset_peak() {
  g_peak = g_live.load();
}
std::size_t heap_peak() {
  return g_peak.load();
}

}  // namespace corvane::test

void* operator new(std::size_t n) {
  // operator new must not return null for zero bytes, which malloc(0) may do.
  void* p = std::malloc(n ? n : 1);
  if (!p) throw std::bad_alloc();
  const std::size_t now = corvane::test::g_live += malloc_usable_size(p);
  std::size_t peak = corvane::test::g_peak.load();
  // A failed exchange reloads peak, so the loop ends once another thread has stored a higher one.
  while (now > peak && !corvane::test::g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}
void operator delete(void* p) noexcept {
  if (!p) return;
  // The size has to be read while the block is still allocated.
  corvane::test::g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
