#include "main/saved_peers.h"

#include "base/virtual_lan.h"
#include "node/node.h"

namespace corvane {

PeerTable saved_members_as_peers(const std::vector<KnownMember>& members, const EndpointId& own) {
  PeerTable peers;
  for (const KnownMember& m : members) {
    auto id = EndpointId::parse(m.id);
    if (!id || *id == own || m.ip == kHostIp) continue;
    Peer p;
    p.name = m.name;
    p.ip = m.ip;
    peers.insert_or_assign(*id, std::move(p));
  }
  return peers;
}

}  // namespace corvane
