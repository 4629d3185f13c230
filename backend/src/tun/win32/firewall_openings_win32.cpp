// Windows has one firewall, and the rule of our own is its opening.
#include "tun/firewall_openings.h"

namespace corvane {

void open_running_firewalls() {}
void close_running_firewalls() {}

}  // namespace corvane
