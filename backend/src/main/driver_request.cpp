/*
 * Turns one line of JSON into a request or a refusal; the id is read before `cmd` is checked, so a
 * refusal over `cmd` can still carry it.
 */
#include "main/driver_request.h"

#include <optional>

namespace corvane {
namespace {

// 7 gives "7" and -3 gives "-3"; a missing id or another kind, such as the string "7", gives
// "null".
std::string id_text(const std::optional<json::Value>& id) {
  if (id && id->kind() == json::Value::Kind::unsigned_integer)
    return std::to_string(id->unsigned_integer());
  if (id && id->kind() == json::Value::Kind::negative_integer)
    return std::to_string(id->negative_integer());
  return "null";
}

}  // namespace

std::expected<DriverRequest, DriverRefusal> read_driver_request(std::string_view line) {
  auto doc = json::parse(line);
  if (!doc || doc->kind() != json::Value::Kind::object) {
    return std::unexpected(DriverRefusal{
        "null",
        "invalid request: " + (doc ? std::string("expected an object") : doc.error().to_string())});
  }
  DriverRequest r;
  r.id = id_text(doc->find("id"));
  const std::optional<json::Value> cmd = doc->find("cmd");
  if (!cmd || cmd->kind() != json::Value::Kind::string)
    return std::unexpected(DriverRefusal{r.id, "invalid request: missing \"cmd\""});
  r.cmd = cmd->text();
  static const json::Value kNoArgs = *json::parse("{}");
  std::optional<json::Value> args = doc->find("args");
  // Only a missing or null `args` is replaced; another kind, such as [1], passes through
  // unchanged.
  r.args = args && !args->is_null() ? *args : kNoArgs;
  return r;
}

}  // namespace corvane
