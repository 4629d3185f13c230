#include <iostream>

#include "main/stdin_lines.h"

namespace corvane {

StdinLines::StdinLines() = default;

bool StdinLines::next(std::string& line) {
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

}  // namespace corvane
