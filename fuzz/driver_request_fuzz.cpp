// Request lines of the test driver: a line is a request or an answer with the reason.
#include <cstdint>
#include <string_view>

#include "main/driver_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto r =
      corvane::read_driver_request(std::string_view(reinterpret_cast<const char*>(data), size));
  if (r) (void)r->args.describe();
  return 0;
}
