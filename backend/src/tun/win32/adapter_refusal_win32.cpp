#include "tun/adapter_refusal.h"

namespace corvane {

bool adapter_refused_for_rights() {
  return false;
}

}  // namespace corvane
