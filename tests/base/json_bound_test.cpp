// A peer's frame costs the parser a small multiple of its size, whatever its shape.
#include <gtest/gtest.h>

#include "base/json_value.h"
#include "heap_counter.h"
#include "json_frames.h"

namespace corvane::test {
namespace {

TEST(JsonBound, PeakHeapIsAtMostEightTimesTheFrame) {
  for (const FrameShape& shape : kFrameShapes) {
    SCOPED_TRACE(shape.name);
    const std::string text = frame_of(shape.unit);
    const std::size_t before = heap_live();
    heap_reset_peak();
    {
      auto v = json::parse(text);
      ASSERT_TRUE(v) << v.error().to_string();
      EXPECT_EQ(v->find("t")->text(), "Hello");
      EXPECT_GT(v->find("x")->items().size(), 1000u);
    }
    EXPECT_LE(heap_peak() - before, 8 * text.size());
    EXPECT_EQ(heap_live(), before);
  }
}

}  // namespace
}  // namespace corvane::test
