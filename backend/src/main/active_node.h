// The content of the App's running slot while a network runs.
#pragma once

#include <memory>

#include "node/node.h"
#include "tun/adapter.h"

namespace corvane {

struct ActiveNode {
  std::shared_ptr<Node> node;
  AdapterGuard guard;  // dropping it tears the adapter down
};

}  // namespace corvane
