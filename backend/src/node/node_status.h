// The node's state as the user sees it; always paired with a display text (Node::status_text).
#pragma once

#include <cstdint>
#include <string_view>

namespace corvane {

enum class NodeStatus : std::uint8_t {
  starting = 0,
  online = 1,
  connecting = 2,
  waiting = 3,
  rejected = 4,
};

// The lower-case name that the state snapshot writes.
constexpr std::string_view status_name(NodeStatus s) {
  switch (s) {
    case NodeStatus::starting:
      return "starting";
    case NodeStatus::online:
      return "online";
    case NodeStatus::connecting:
      return "connecting";
    case NodeStatus::waiting:
      return "waiting";
    case NodeStatus::rejected:
      return "rejected";
  }
  return "starting";
}

}  // namespace corvane
