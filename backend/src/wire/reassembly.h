// Reassembly of fragmented packets, one table per receiving task (never shared, no lock).
//
//   ReassemblyTable table;
//   auto d = parse_datagram(bytes);
//   if (d.kind == ParsedDatagram::Kind::fragment)
//     if (auto packet = table.add(d, std::move(bytes), std::chrono::steady_clock::now()))
//       deliver(*packet);
//
// The table keeps the received datagrams themselves and views into them; the only copy is the
// concatenation of a completed packet. Time comes from the caller, so the table is pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "wire/datagram.h"

namespace corvane::wire {

class ReassemblyTable {
 public:
  using Clock = std::chrono::steady_clock;
  // An entry this old is dropped when the next well-formed fragment of any id arrives.
  static constexpr std::chrono::seconds kMaxAge{2};
  // Partial packets kept at once. Each may hold 8 datagrams; without a bound a peer could make
  // the table keep 65,536 of them. Reordering leaves only a few partial at a time.
  static constexpr std::size_t kMaxEntries = 256;

  // Stores one fragment. `fragment` comes from parse_datagram(datagram) with kind fragment, and its
  // payload views `datagram`, which the table takes over. Returns the whole packet once every
  // slot of its entry is filled; a repeated index overwrites the earlier copy, and a count that
  // differs from the stored entry's starts that entry afresh. A new id arriving at a full table
  // evicts the oldest partial packet.
  std::optional<std::vector<std::uint8_t>> add(const ParsedDatagram& fragment,
                                               std::vector<std::uint8_t> datagram,
                                               Clock::time_point now);

  std::size_t size() const { return entries_.size(); }

 private:
  struct Slot {
    std::vector<std::uint8_t> datagram;  // owns the bytes that `payload` views
    std::span<const std::uint8_t> payload;
    bool filled = false;
  };
  struct Entry {
    Clock::time_point created;
    std::uint8_t count = 0;
    std::uint8_t filled = 0;
    std::array<Slot, kMaxFragments> slots;
  };
  std::unordered_map<std::uint16_t, Entry> entries_;
};

}  // namespace corvane::wire
