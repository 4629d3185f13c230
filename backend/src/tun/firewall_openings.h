// Openings for the adapter's traffic in firewalls that others run on this system, beside the rule
// of our own: a rule of ours alone cannot overrule another firewall's drop. Both run under the
// firewall mutex (firewall.h).
#pragma once

namespace corvane {

// Opens every firewall that would drop traffic from 10.77.0.0/24 on the adapter; changes nothing
// where none runs. Failures are ignored, as those of the rule are.
void open_running_firewalls();
// Takes back every opening that open_running_firewalls made, and nothing else.
void close_running_firewalls();

}  // namespace corvane
