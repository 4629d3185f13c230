// Control frames of 256 KiB that cost a JSON parser most per byte: a Hello whose ignored key
// "x" holds one small value repeated to fill the frame.
#pragma once

#include <string>
#include <string_view>

namespace corvane::test {

inline constexpr std::size_t kFrameBytes = 256 * 1024;

struct FrameShape {
  const char* name;
  std::string unit;
};

inline const FrameShape kFrameShapes[] = {
    {"nested arrays", "[[0]]"},
    {"empty arrays", "[]"},
    {"zeros", "0"},
    {"empty strings", "\"\""},
    {"small objects", R"({"":0})"},
    {"deepest nesting", std::string(125, '[') + std::string(125, ']')},
};

inline std::string frame_of(std::string_view unit) {
  std::string s = R"({"t":"Hello","version":1,"name":"Anna","want_ip":null,"x":[)";
  while (s.size() + unit.size() + 3 <= kFrameBytes) {
    s += unit;
    s += ',';
  }
  s.back() = ']';
  s += '}';
  return s;
}

}  // namespace corvane::test
