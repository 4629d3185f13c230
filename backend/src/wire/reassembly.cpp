/*
 * Gathers fragments by packet id and joins them in index order once the last slot fills. Each call
 * drops stale entries first, so that they neither count against the limit nor mix with a reused
 * id.
 */
#include "wire/reassembly.h"

#include <cstring>

namespace corvane::wire {

std::optional<std::vector<std::uint8_t>> ReassemblyTable::add(const ParsedDatagram& fragment,
                                                              std::vector<std::uint8_t> datagram,
                                                              Clock::time_point now) {
  std::erase_if(entries_, [&](const auto& kv) { return now - kv.second.created >= kMaxAge; });

  if (entries_.size() >= kMaxEntries && !entries_.contains(fragment.packet_id)) {
    auto oldest = entries_.begin();
    for (auto e = entries_.begin(); e != entries_.end(); ++e)
      if (e->second.created < oldest->second.created) oldest = e;
    entries_.erase(oldest);
  }

  auto [it, inserted] = entries_.try_emplace(fragment.packet_id);
  Entry& e = it->second;
  // A new entry and a changed count both start from empty slots, so the slices of two packets with
  // different counts are not joined.
  if (inserted || e.count != fragment.count) {
    e = Entry{};
    e.created = now;
    e.count = fragment.count;
  }

  Slot& slot = e.slots[fragment.index];
  // Counts distinct indices only: with a count of 3, indices 0, 0, 2 leave filled at 2 and the
  // packet incomplete.
  if (!slot.filled) ++e.filled;
  slot.filled = true;
  // Moving the vector keeps its heap buffer, so the view into it stays valid.
  slot.payload = fragment.payload;
  slot.datagram = std::move(datagram);
  if (e.filled < e.count) return std::nullopt;

  std::size_t total = 0;
  for (std::uint8_t i = 0; i < e.count; ++i) total += e.slots[i].payload.size();
  std::vector<std::uint8_t> packet(total);
  std::size_t at = 0;
  for (std::uint8_t i = 0; i < e.count; ++i) {
    const auto& p = e.slots[i].payload;
    if (!p.empty()) std::memcpy(packet.data() + at, p.data(), p.size());
    at += p.size();
  }
  entries_.erase(it);
  return packet;
}

}  // namespace corvane::wire
