// The kernel's offloads undone: the device is opened with a virtio-net header in front of every
// frame, so the stack hands over TCP segments of up to 64 KiB (TSO) and packets whose checksum it
// left to us. Here such a packet becomes the packets of the adapter's MTU that the entry points
// hand out one by one, each complete with its own lengths and checksums.
// Pure: bytes in, bytes out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace corvane::tunlib {

// struct virtio_net_hdr, in the byte order of this machine (a legacy header on a little-endian
// host, which is every host this library is built for).
struct VnetHeader {
  std::uint8_t flags = 0;
  std::uint8_t gso_type = 0;
  std::uint16_t hdr_len = 0;
  std::uint16_t gso_size = 0;
  std::uint16_t csum_start = 0;   // from the start of the Ethernet frame
  std::uint16_t csum_offset = 0;  // from csum_start
};
inline constexpr std::size_t kVnetHeaderSize = 10;
// The values of linux/virtio_net.h, whose C header a C++ unit cannot include (a field is named
// "class").
inline constexpr std::uint8_t kVnetNeedsChecksum = 1;  // VIRTIO_NET_HDR_F_NEEDS_CSUM
inline constexpr std::uint8_t kVnetGsoNone = 0;        // VIRTIO_NET_HDR_GSO_NONE
inline constexpr std::uint8_t kVnetGsoTcpV4 = 1;       // VIRTIO_NET_HDR_GSO_TCPV4
inline constexpr std::uint8_t kVnetGsoUdp = 3;         // VIRTIO_NET_HDR_GSO_UDP
inline constexpr std::uint8_t kVnetGsoEcn = 0x80;      // VIRTIO_NET_HDR_GSO_ECN

VnetHeader read_vnet_header(const std::uint8_t* bytes);
void write_vnet_header(const VnetHeader& header, std::uint8_t* bytes);
// The header of a frame that needs nothing of the kernel.
void write_plain_vnet_header(std::uint8_t* bytes);

// The one's complement sum of `bytes` (RFC 1071), not yet inverted, added to `sum`.
std::uint32_t checksum_add(std::span<const std::uint8_t> bytes, std::uint32_t sum = 0);
std::uint16_t checksum_fold(std::uint32_t sum);

// A TCP packet that the stack handed over for segmentation, `packet` the IPv4 packet after the
// Ethernet header.
class OffloadedPacket {
 public:
  OffloadedPacket(const VnetHeader& header, std::span<const std::uint8_t> packet);

  // How many packets of the wire it makes; 0 for one that cannot be taken apart (not TCP over
  // IPv4, headers that do not fit the packet), which is dropped.
  std::size_t count() const { return count_; }
  // The largest packet that write() makes.
  std::size_t max_size() const;
  // Writes packet `index` (below count()) into `out`, which has room for max_size() bytes, with
  // its lengths, identification, sequence number, flags and checksums made good; its size.
  std::size_t write(std::size_t index, std::uint8_t* out) const;

 private:
  VnetHeader header_;
  std::span<const std::uint8_t> packet_;
  std::size_t headers_ = 0;  // IP and TCP headers of a TSO packet
  std::size_t count_ = 0;
};

// Fills in the checksum that the stack left for a packet that is not segmented (its flags ask
// for it), `packet` the IPv4 packet after an Ethernet header of `frame_offset` bytes; false when
// the positions lie outside the packet, which is then dropped.
bool complete_checksum(const VnetHeader& header, std::span<std::uint8_t> packet,
                       std::size_t frame_offset);

}  // namespace corvane::tunlib
