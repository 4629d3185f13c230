// A host's saved members as the peer table it starts with.
#pragma once

#include <vector>

#include "base/endpoint_id.h"
#include "node/known_member.h"
#include "node/peer.h"

namespace corvane {

// One offline peer per saved member, in list order (a later entry with the same
// id wins). Left out: ids that are not endpoint ids, the host's own id, and
// members that claim the host's address 10.77.0.1.
PeerTable saved_members_as_peers(const std::vector<KnownMember>& members, const EndpointId& own);

}  // namespace corvane
