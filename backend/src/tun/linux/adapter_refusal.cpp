/*
 * Judges by the thread's last error, which a later call may overwrite.
 */
#include "tun/adapter_refusal.h"

#include "os/system_error.h"

namespace corvane {

bool adapter_refused_for_rights() {
  return os::is_access_denied(os::last_error());
}

}  // namespace corvane
