// Counts the heap of the program it is linked into: global operator new and delete are replaced,
// so the bytes live now and the peak since the last reset can be read around one operation.
#pragma once

#include <cstddef>

namespace corvane::test {

std::size_t heap_live();
// Starts a new peak at the bytes live now.
void heap_reset_peak();
std::size_t heap_peak();

}  // namespace corvane::test
