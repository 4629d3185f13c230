/*
 * Checks how packets are cut into datagrams and read back, mostly by sending through a fake
 * connection with a chosen maximum size and inspecting what it recorded. A whole packet costs one
 * kind byte, a fragment five bytes (kind, two id bytes with the high one first, index, count), and
 * a relay prefix five more in front of either. The expected sizes follow from these numbers. The
 * last test closes the circle: it sends, parses and reassembles, and compares the result with the
 * original packet.
 */
#include "wire/datagram.h"

#include <gtest/gtest.h>

#include "fake_connection.h"
#include "wire/reassembly.h"

namespace corvane::wire {
namespace {

using testing::bytes;
using testing::FakeConnection;

std::vector<std::size_t> sizes(const FakeConnection& c) {
  std::vector<std::size_t> s;
  for (const auto& d : c.sent) s.push_back(d.size());
  return s;
}

// A connection and its id counter, kept together so that several sends share one sequence of ids.
// A test must set conn.max before sending, as the unset value means that no datagrams can be sent.
struct Sender {
  FakeConnection conn;
  std::atomic<std::uint16_t> next_id{0};
  void send(std::size_t length, std::span<const std::uint8_t> prefix = {}) {
    const auto packet = bytes(length);
    send_packet(conn, next_id, packet, prefix);
  }
};

TEST(SendPacket, WholeUpToOneBelowTheMaximum) {
  Sender s;
  s.conn.max = 1200;
  s.send(1199);
  // One kind byte and 1,199 bytes of packet fill the 1,200 exactly.
  ASSERT_EQ(sizes(s.conn), (std::vector<std::size_t>{1200}));
  EXPECT_EQ(s.conn.sent[0][0], kKindWhole);
  EXPECT_TRUE(std::equal(s.conn.sent[0].begin() + 1, s.conn.sent[0].end(), bytes(1199).begin()));
}

TEST(SendPacket, FragmentsAtTheMaximum) {
  Sender s;
  s.conn.max = 1200;
  s.next_id = 0x1234;
  s.send(1200);
  // With its kind byte this packet would need 1,201 bytes, so it is split. The first fragment
  // takes 1,200 - 5 = 1,195 bytes of it, and the 5 left over need a header too, which makes 10.
  ASSERT_EQ(sizes(s.conn), (std::vector<std::size_t>{1200, 10}));
  const auto packet = bytes(1200);
  const std::uint8_t head0[] = {0x01, 0x12, 0x34, 0, 2};
  const std::uint8_t head1[] = {0x01, 0x12, 0x34, 1, 2};
  EXPECT_TRUE(std::equal(std::begin(head0), std::end(head0), s.conn.sent[0].begin()));
  EXPECT_TRUE(std::equal(std::begin(head1), std::end(head1), s.conn.sent[1].begin()));
  // chunk size 1,195: the second fragment carries the last 5 bytes
  EXPECT_TRUE(std::equal(s.conn.sent[0].begin() + 5, s.conn.sent[0].end(), packet.begin()));
  EXPECT_TRUE(std::equal(s.conn.sent[1].begin() + 5, s.conn.sent[1].end(), packet.begin() + 1195));
}

TEST(SendPacket, RelayPrefixLeavesRoomOf1195) {
  const RelayPrefix prefix = relay_prefix(Ipv4(10, 77, 0, 5));
  EXPECT_EQ(prefix, (RelayPrefix{0x02, 10, 77, 0, 5}));

  Sender whole;
  whole.conn.max = 1200;
  // The prefix leaves 1,195 of the 1,200 bytes, and 1,194 plus the kind byte just fit.
  whole.send(1194, prefix);
  ASSERT_EQ(sizes(whole.conn), (std::vector<std::size_t>{1200}));
  const std::uint8_t head[] = {0x02, 10, 77, 0, 5, 0x00};
  EXPECT_TRUE(std::equal(std::begin(head), std::end(head), whole.conn.sent[0].begin()));

  Sender split;
  split.conn.max = 1200;
  split.send(1195, prefix);
  // Prefix and fragment header leave 1,190 bytes per datagram. The second one carries the last 5
  // bytes of the packet: 5 + 5 + 5 = 15.
  ASSERT_EQ(sizes(split.conn), (std::vector<std::size_t>{1200, 15}));
  std::vector<std::size_t> forwarded;
  for (const auto& d : split.conn.sent) {
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), d.begin()));
    const ParsedDatagram p = parse_datagram(d);
    ASSERT_EQ(p.kind, ParsedDatagram::Kind::relay);
    EXPECT_EQ(p.destination, Ipv4(10, 77, 0, 5));
    forwarded.push_back(p.payload.size());
    // What the host forwards is a plain fragment with chunk size 1,190.
    const ParsedDatagram inner = parse_datagram(p.payload);
    ASSERT_EQ(inner.kind, ParsedDatagram::Kind::fragment);
    EXPECT_EQ(inner.count, 2);
  }
  EXPECT_EQ(forwarded, (std::vector<std::size_t>{1195, 10}));
  EXPECT_EQ(parse_datagram(parse_datagram(split.conn.sent[0]).payload).payload.size(), 1190u);
}

TEST(SendPacket, AtMostEightFragments) {
  Sender eight;
  eight.conn.max = 1200;
  // The largest packet that fits: 8 * 1,195 = 9,560. One byte more would take a ninth fragment,
  // and then none is sent at all, since the receiver could not complete the packet.
  eight.send(9560);
  ASSERT_EQ(eight.conn.sent.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(eight.conn.sent[i].size(), 1200u);
    EXPECT_EQ(eight.conn.sent[i][3], i);
    EXPECT_EQ(eight.conn.sent[i][4], 8);
  }

  Sender nine;
  nine.conn.max = 1200;
  nine.send(9561);
  EXPECT_TRUE(nine.conn.sent.empty());
  EXPECT_EQ(nine.next_id, 1) << "a dropped packet still uses an id";
}

// A maximum of 10 less the 5-byte prefix leaves room for 5. Four bytes and their kind byte still
// go whole; from five on the packet would have to be split, but the fragment header alone uses up
// the room and leaves a chunk size of 0.
TEST(SendPacket, RoomOfFiveDropsFromFiveBytes) {
  const RelayPrefix prefix = relay_prefix(Ipv4(10, 77, 0, 9));
  for (std::size_t length : {5u, 6u, 100u}) {
    Sender s;
    s.conn.max = 10;
    s.send(length, prefix);
    EXPECT_TRUE(s.conn.sent.empty()) << length;
  }
  Sender small;
  small.conn.max = 10;
  small.send(4, prefix);
  EXPECT_EQ(sizes(small.conn), (std::vector<std::size_t>{10}));
  // Smaller than the prefix: no room at all.
  Sender tiny;
  tiny.conn.max = 3;
  tiny.send(1, prefix);
  EXPECT_TRUE(tiny.conn.sent.empty());
}

TEST(SendPacket, IdsAreConsecutiveAndWrap) {
  Sender s;
  s.conn.max = 100;
  s.next_id = 65534;
  for (int i = 0; i < 3; ++i) s.send(200);
  // Chunks of 95 bytes split each packet of 200 into 95 + 95 + 10, so a new id is due at datagrams
  // 0, 3 and 6.
  ASSERT_EQ(s.conn.sent.size(), 9u);
  auto id = [&](std::size_t i) {
    return std::uint16_t(s.conn.sent[i][1] << 8 | s.conn.sent[i][2]);
  };
  EXPECT_EQ(id(0), 65534);
  EXPECT_EQ(id(3), 65535);
  EXPECT_EQ(id(6), 0);
  EXPECT_EQ(s.next_id, 1);
}

TEST(SendPacket, NoDatagramsNoIdAndFailedSendsDoNotStop) {
  Sender none;
  // conn.max is unset here. The packet is dropped before an id is taken, unlike one that needs too
  // many fragments.
  none.send(100);
  EXPECT_TRUE(none.conn.sent.empty());
  EXPECT_EQ(none.next_id, 0);

  Sender failing;
  failing.conn.max = 1200;
  failing.conn.fail_sends = true;
  failing.send(3000);
  // The fake records a datagram before it reports the failure, so three entries for 1,195 + 1,195
  // + 610 bytes mean that sending went on after the first error.
  EXPECT_EQ(failing.conn.sent.size(), 3u);
}

TEST(ParseDatagram, Kinds) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ParsedDatagram::Kind want;
    std::size_t payload = 0;
  };
  using K = ParsedDatagram::Kind;
  // The cases sit at the limits: a fragment needs at least 6 bytes, a count of 1 to 8 and an index
  // below the count; a relay datagram needs at least one byte behind its prefix.
  const Case cases[] = {
      {"empty", {}, K::drop},
      {"whole, empty packet", {0x00}, K::whole, 0},
      {"whole", {0x00, 1, 2, 3}, K::whole, 3},
      {"fragment", {0x01, 0, 7, 1, 2, 9}, K::fragment, 1},
      {"fragment without payload", {0x01, 0, 7, 1, 2}, K::drop},
      {"fragment count 0", {0x01, 0, 7, 0, 0, 9}, K::drop},
      {"fragment count 9", {0x01, 0, 7, 0, 9, 9}, K::drop},
      {"fragment count 8", {0x01, 0, 7, 7, 8, 9}, K::fragment, 1},
      {"fragment index equal to count", {0x01, 0, 7, 2, 2, 9}, K::drop},
      {"relay", {0x02, 10, 77, 0, 3, 0x00, 1}, K::relay, 2},
      {"relay of 5 bytes", {0x02, 10, 77, 0, 3}, K::drop},
      {"relay of 6 bytes", {0x02, 10, 77, 0, 3, 0x00}, K::relay, 1},
      {"unknown kind", {0x03, 1, 2, 3, 4, 5, 6}, K::drop},
      {"kind 0xFF", {0xFF}, K::drop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedDatagram d = parse_datagram(c.bytes);
    EXPECT_EQ(d.kind, c.want);
    if (c.want != K::drop) {
      EXPECT_EQ(d.payload.size(), c.payload);
    }
  }
  const std::vector<std::uint8_t> f = {0x01, 0xAB, 0xCD, 3, 5, 42};
  const ParsedDatagram d = parse_datagram(f);
  EXPECT_EQ(d.packet_id, 0xABCD);
  EXPECT_EQ(d.index, 3);
  EXPECT_EQ(d.count, 5);
  EXPECT_EQ(d.payload.data(), f.data() + 5) << "payload is a view, not a copy";
}

TEST(SendPacket, FramedPacketsReassembleWhole) {
  // 1,199 is the last length sent whole, 1,200 the first one split, and 9,560 the longest that can
  // be sent.
  for (std::size_t length : {1u, 20u, 1199u, 1200u, 1280u, 5000u, 9560u}) {
    SCOPED_TRACE(length);
    Sender s;
    s.conn.max = 1200;
    s.send(length);
    ReassemblyTable table;
    std::optional<std::vector<std::uint8_t>> out;
    for (auto& d : s.conn.sent) {
      const ParsedDatagram p = parse_datagram(d);
      if (p.kind == ParsedDatagram::Kind::whole) {
        out.emplace(p.payload.begin(), p.payload.end());
      } else {
        ASSERT_EQ(p.kind, ParsedDatagram::Kind::fragment);
        // The payload in p is a view into d. Moving the vector hands over its buffer without
        // relocating the bytes, so the view stays valid. Each call overwrites out, and only the
        // last missing fragment yields the packet.
        out = table.add(p, std::move(d), ReassemblyTable::Clock::time_point{});
      }
    }
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, bytes(length));
    EXPECT_EQ(table.size(), 0u);
  }
}

}  // namespace
}  // namespace corvane::wire
