// The strand that each endpoint, connection and ICE session runs on, and run_on() for callers
// on other executors: the runtime's own, named in this layer's namespace.
#pragma once

#include "runtime/run_on.h"

namespace corvane::p2p {

using Strand = runtime::Strand;
using runtime::run_on;

}  // namespace corvane::p2p
