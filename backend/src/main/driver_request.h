// One request line of the test driver: {"id":N,"cmd":"NAME","args":{...}}.
//
//   auto r = read_driver_request(line);
//   if (!r) write(error_line(r.error().id, r.error().text));
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/json_value.h"

namespace corvane {

struct DriverRequest {
  std::string id;  // as the answer writes it: the integer, or null
  std::string cmd;
  json::Value args;  // an empty object when missing or null
};

struct DriverRefusal {
  std::string id;
  std::string text;
};

std::expected<DriverRequest, DriverRefusal> read_driver_request(std::string_view line);

}  // namespace corvane
