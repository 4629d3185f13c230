// Datagrams as a peer sends them: kinds, relay unwrapping with the host's source check,
// fragment reassembly on a clock the input drives, and the delivery filter. Input: a sequence of
// [length u16][milliseconds u8][datagram] records.
#include <chrono>
#include <cstdint>
#include <cstdlib>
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
