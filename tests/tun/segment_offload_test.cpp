// A TSO segment of the stack cut into packets of the MTU, each a packet that a receiver's stack
// takes as it is; and the checksum that the stack left to us, filled in.
#include "segment_offload.h"

#include "segment_batch.h"

#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::tunlib {
namespace {

constexpr std::uint16_t kMss = 1228;        // MTU 1280 less the IP and TCP headers with timestamps
constexpr std::uint32_t kSeq = 0xfffff000;  // wraps inside the segment

std::uint16_t be16(const std::uint8_t* p) {
  return std::uint16_t(p[0] << 8 | p[1]);
}
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(be16(p)) << 16 | be16(p + 2);
}

// The plain RFC 1071 sum, byte pair by byte pair: a second opinion on checksum_add.
std::uint16_t reference_sum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 2)
    sum += std::uint32_t(bytes[i]) << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return std::uint16_t(sum);
}

bool ip_checksum_ok(const std::uint8_t* p) {
  return reference_sum({p, p + (p[0] & 0x0f) * 4}) == 0xffff;
}

// Transport checksum over the pseudo-header and the segment, as a receiver checks it.
bool transport_checksum_ok(const std::uint8_t* p, std::size_t total) {
  const std::size_t ihl = (p[0] & 0x0f) * 4;
  std::vector<std::uint8_t> v(p + 12, p + 20);
  v.push_back(0);
  v.push_back(p[9]);
  v.push_back(std::uint8_t((total - ihl) >> 8));
  v.push_back(std::uint8_t(total - ihl));
  v.insert(v.end(), p + ihl, p + total);
  return reference_sum(v) == 0xffff;
}

// A TCP packet as the stack hands it over for TSO: one header, `payload` bytes, flags `flags`.
std::vector<std::uint8_t> tso_packet(std::size_t payload, std::uint8_t flags) {
  std::vector<std::uint8_t> p(20 + 32 + payload);
  p[0] = 0x45;
  p[2] = std::uint8_t(p.size() >> 8);
  p[3] = std::uint8_t(p.size());
  p[4] = 0x12;
  p[5] = 0x34;
  p[8] = 64;
  p[9] = 6;
  const std::uint8_t addresses[8] = {10, 77, 0, 1, 10, 77, 0, 2};
  std::memcpy(&p[12], addresses, 8);
  std::uint8_t* tcp = &p[20];
  tcp[0] = 0x13;
  tcp[1] = 0x88;
  for (int i = 0; i < 4; ++i) tcp[4 + i] = std::uint8_t(kSeq >> (24 - 8 * i));
  tcp[12] = 8 << 4;  // 32 bytes: the timestamp option rides along in every segment
  tcp[13] = flags;
  tcp[20] = 0xaa;  // an option byte that must be copied
  for (std::size_t i = 0; i < payload; ++i) p[52 + i] = std::uint8_t(i * 7 + i / 251);
  return p;
}

VnetHeader tso_header() {
  VnetHeader h;
  h.flags = kVnetNeedsChecksum;
  h.gso_type = kVnetGsoTcpV4;
  h.hdr_len = 14 + 52;
  h.gso_size = kMss;
  h.csum_start = 14 + 20;
  h.csum_offset = 16;
  return h;
}

TEST(SegmentOffload, TsoSegmentBecomesPacketsOfTheMtu) {
  struct Case {
    const char* name;
    std::size_t payload;
    std::size_t packets;
  };
  const Case cases[] = {
      {"a few exact segments", 3 * kMss, 3},
      {"a short last segment", 10 * kMss + 1, 11},
      {"the largest the stack sends", 65535 - 52, 54},
      {"one byte", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto in = tso_packet(c.payload, 0x80 | 0x10 | 0x08 | 0x01);  // CWR ACK PSH FIN
    OffloadedPacket offloaded(tso_header(), in);
    ASSERT_EQ(offloaded.count(), c.packets);
    ASSERT_EQ(offloaded.max_size(), 52u + kMss);
    std::vector<std::uint8_t> payload;
    for (std::size_t i = 0; i < offloaded.count(); ++i) {
      std::vector<std::uint8_t> out(offloaded.max_size());
      const std::size_t n = offloaded.write(i, out.data());
      ASSERT_LE(n, 1280u);
      const std::uint8_t* p = out.data();
      EXPECT_EQ(be16(p + 2), n);
      EXPECT_EQ(be16(p + 4), std::uint16_t(0x1234 + i)) << "identification counts up";
      EXPECT_TRUE(ip_checksum_ok(p));
      EXPECT_TRUE(transport_checksum_ok(p, n));
      EXPECT_EQ(be32(p + 24), std::uint32_t(kSeq + i * kMss));
      const bool first = i == 0, last = i + 1 == offloaded.count();
      EXPECT_EQ(p[33], (first ? 0x80 : 0) | 0x10 | (last ? 0x09 : 0)) << "segment " << i;
      EXPECT_EQ(p[40], 0xaa);
      payload.insert(payload.end(), p + 52, p + n);
    }
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), in.begin() + 52, in.end()));
    EXPECT_EQ(payload.size(), c.payload);
  }
}

TEST(SegmentOffload, PacketsThatCannotBeSplitAreRefused) {
  auto udp = tso_packet(4000, 0x10);
  udp[9] = 17;
  auto no_room = tso_packet(0, 0x10);
  no_room.resize(40);  // the TCP header claims 32 bytes
  VnetHeader udp_gso = tso_header();
  udp_gso.gso_type = kVnetGsoUdp;
  VnetHeader zero_size = tso_header();
  zero_size.gso_size = 0;
  EXPECT_EQ(OffloadedPacket(tso_header(), udp).count(), 0u);
  EXPECT_EQ(OffloadedPacket(tso_header(), no_room).count(), 0u);
  EXPECT_EQ(OffloadedPacket(udp_gso, tso_packet(4000, 0x10)).count(), 0u);
  EXPECT_EQ(OffloadedPacket(zero_size, tso_packet(4000, 0x10)).count(), 0u);
}

TEST(SegmentOffload, ChecksumLeftToUsIsFilledIn) {
  // A UDP packet with an odd length; the stack put the pseudo-header's sum into the field.
  std::vector<std::uint8_t> p(20 + 8 + 333);
  p[0] = 0x45;
  p[9] = 17;
  const std::uint8_t addresses[8] = {10, 77, 0, 1, 10, 77, 0, 255};
  std::memcpy(&p[12], addresses, 8);
  p[24] = std::uint8_t((p.size() - 20) >> 8);
  p[25] = std::uint8_t(p.size() - 20);
  std::iota(p.begin() + 28, p.end(), std::uint8_t(1));
  std::vector<std::uint8_t> pseudo(p.begin() + 12, p.begin() + 20);
  pseudo.insert(pseudo.end(), {0, 17, p[24], p[25]});
  const std::uint16_t partial = reference_sum(pseudo);
  p[26] = std::uint8_t(partial >> 8);
  p[27] = std::uint8_t(partial);

  VnetHeader h;
  h.flags = kVnetNeedsChecksum;
  h.csum_start = 14 + 20;
  h.csum_offset = 6;
  ASSERT_TRUE(complete_checksum(h, p, 14));
  EXPECT_TRUE(transport_checksum_ok(p.data(), p.size()));

  VnetHeader outside = h;
  outside.csum_offset = std::uint16_t(p.size());
  EXPECT_FALSE(complete_checksum(outside, p, 14));
  VnetHeader plain;
  auto before = p;
  EXPECT_TRUE(complete_checksum(plain, p, 14));
  EXPECT_EQ(p, before) << "a packet with its checksum is left alone";
}

// The segments of one TSO packet, as the peer's adapter handed them out one by one.
std::vector<std::vector<std::uint8_t>> segments_of(const std::vector<std::uint8_t>& packet) {
  OffloadedPacket offloaded(tso_header(), packet);
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < offloaded.count(); ++i) {
    std::vector<std::uint8_t> s(offloaded.max_size());
    s.resize(offloaded.write(i, s.data()));
    out.push_back(std::move(s));
  }
  return out;
}

TEST(SegmentBatch, SegmentsOfOneFlowAreJoinedBackIntoOne) {
  const auto in = tso_packet(20 * kMss + 77, 0x10 | 0x08);  // ACK PSH
  SegmentBatch batch;
  for (const auto& s : segments_of(in)) ASSERT_TRUE(batch.add(s));
  const EthernetHeader ethernet{};
  const auto frame = batch.frame(ethernet);
  ASSERT_EQ(frame.size(), kVnetHeaderSize + ethernet.size() + in.size());
  const VnetHeader h = read_vnet_header(frame.data());
  EXPECT_EQ(h.gso_type, kVnetGsoTcpV4);
  EXPECT_EQ(h.gso_size, kMss);
  EXPECT_EQ(h.flags, kVnetNeedsChecksum);
  EXPECT_EQ(h.csum_start, 14 + 20);
  EXPECT_EQ(h.csum_offset, 16);
  const std::uint8_t* p = frame.data() + kVnetHeaderSize + ethernet.size();
  EXPECT_EQ(be16(p + 2), in.size());
  EXPECT_TRUE(ip_checksum_ok(p));
  EXPECT_EQ(be32(p + 24), kSeq);
  EXPECT_EQ(p[33], 0x18) << "the last segment's PSH";
  EXPECT_TRUE(std::equal(in.begin() + 52, in.end(), p + 52));
  // The kernel segments it again from the partial sum: with it, a full sum checks out.
  std::vector<std::uint8_t> resegmented(p, p + in.size());
  VnetHeader partial = h;
  partial.gso_type = kVnetGsoNone;
  ASSERT_TRUE(complete_checksum(partial, resegmented, 14));
  EXPECT_TRUE(transport_checksum_ok(resegmented.data(), resegmented.size()));
}

TEST(SegmentBatch, OnlyTheNextSegmentOfTheSameFlowJoins) {
  const auto segments = segments_of(tso_packet(4 * kMss, 0x10));
  auto other_port = segments[1];
  other_port[21] ^= 1;
  auto other_ack = segments[1];
  other_ack[31] ^= 1;
  auto syn = segments[1];
  syn[33] = 0x02;
  auto pushed = segments[0];
  pushed[33] |= 0x08;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> first, second;
  };
  const Case cases[] = {
      {"a gap in the sequence", segments[0], segments[2]},
      {"the same segment again", segments[0], segments[0]},
      {"another flow", segments[0], other_port},
      {"another acknowledgement", segments[0], other_ack},
      {"not plain data", segments[0], syn},
      {"after PSH", pushed, segments[1]},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SegmentBatch batch;
    ASSERT_TRUE(batch.add(c.first));
    EXPECT_FALSE(batch.add(c.second));
  }
  SegmentBatch single;
  ASSERT_TRUE(single.add(segments[3]));
  const auto frame = single.frame(EthernetHeader{});
  EXPECT_EQ(read_vnet_header(frame.data()).gso_type, kVnetGsoNone) << "one segment goes as it came";
  EXPECT_TRUE(std::equal(segments[3].begin(), segments[3].end(), frame.begin() + 24));
  EXPECT_FALSE(is_tcp_data(syn));
}

}  // namespace
}  // namespace corvane::tunlib
