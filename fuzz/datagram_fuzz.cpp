// Datagrams as a peer sends them: kinds, relay unwrapping with the host's source check,
// fragment reassembly on a clock the input drives, and the delivery filter. Input: a sequence of
// [length u16][milliseconds u8][datagram] records. Each record's bytes, taken as a packet, must
// also come back whole from framing and reassembly.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "wire/datagram.h"
#include "wire/reassembly.h"
#include "wire/routing.h"

namespace {

using namespace corvane;

void deliver(std::span<const std::uint8_t> packet) {
  (void)wire::should_deliver(packet, Ipv4(10, 77, 0, 3));
  (void)wire::source_of(packet);
  (void)wire::classify_outgoing(packet);
}

// Frames `packet` for datagrams of at most `max` bytes and reassembles what arrives.
void round_trip(std::span<const std::uint8_t> packet, std::size_t max, std::uint16_t id) {
  const std::vector<wire::Datagram> datagrams = wire::frame_packet(packet, {}, max, id);
  if (datagrams.empty()) return;  // too big for 8 fragments, or no room
  wire::ReassemblyTable table;
  std::optional<std::vector<std::uint8_t>> whole;
  for (wire::Datagram d : datagrams) {
    if (d.size() > max || whole) std::abort();
    const wire::ParsedDatagram p = wire::parse_datagram(d);  // views `d`, which the table takes
    if (p.kind == wire::ParsedDatagram::Kind::whole) {
      whole.emplace(p.payload.begin(), p.payload.end());
    } else if (p.kind == wire::ParsedDatagram::Kind::fragment) {
      whole = table.add(p, std::move(d), {});
    } else {
      std::abort();
    }
  }
  if (!whole || !std::equal(whole->begin(), whole->end(), packet.begin(), packet.end()))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wire::ReassemblyTable table;
  auto now = wire::ReassemblyTable::Clock::time_point{};
  std::span<const std::uint8_t> in(data, size);
  while (in.size() >= 3) {
    const std::size_t n = std::min<std::size_t>(std::size_t(in[0]) << 8 | in[1], in.size() - 3);
    now += std::chrono::milliseconds(in[2] * 16);
    std::vector<std::uint8_t> bytes(in.begin() + 3, in.begin() + 3 + std::ptrdiff_t(n));
    in = in.subspan(3 + n);
    round_trip(bytes, 6 + in.size() % 1400, static_cast<std::uint16_t>(n));

    wire::ParsedDatagram d = wire::parse_datagram(bytes);
    if (d.kind == wire::ParsedDatagram::Kind::relay) {
      (void)wire::relayed_source_is(d.payload, Ipv4(10, 77, 0, 2));
      // The receiving member reads what the host forwards unchanged.
      std::vector<std::uint8_t> inner(d.payload.begin(), d.payload.end());
      bytes = std::move(inner);
      d = wire::parse_datagram(bytes);
    }
    switch (d.kind) {
      case wire::ParsedDatagram::Kind::whole:
        deliver(d.payload);
        break;
      case wire::ParsedDatagram::Kind::fragment:
        if (auto p = table.add(d, std::move(bytes), now)) deliver(*p);
        if (table.size() > wire::ReassemblyTable::kMaxEntries) std::abort();
        break;
      default:
        break;
    }
  }
  return 0;
}
