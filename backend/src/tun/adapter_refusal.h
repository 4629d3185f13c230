// Whether the adapter library's failed creation was a refusal for lack of rights.
#pragma once

namespace corvane {

// Read right after WintunCreateAdapter returned no handle. Windows reads no error code there (the
// interface lookup that follows tells a refusal); the Linux stand-in reports the failed TUNSETIFF,
// whose EPERM is the only sign of missing CAP_NET_ADMIN.
bool adapter_refused_for_rights();

}  // namespace corvane
