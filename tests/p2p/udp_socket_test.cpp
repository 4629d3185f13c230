// The endpoint's socket sends a batch of mixed sizes (runs of equal packets go as one segmented
// message each) and every packet arrives whole, in order, with its own size.
#include "p2p/quic/udp_socket.h"

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace corvane::p2p {
namespace {

TEST(UdpSocket, MixedBatchArrivesPacketByPacket) {
  asio::io_context io;
  const Strand strand = asio::make_strand(io.get_executor());
  const asio::ip::udp::endpoint loopback(asio::ip::make_address("127.0.0.1"), 0);
  auto sender = UdpSocket::bind(strand, loopback);
  auto receiver = UdpSocket::bind(strand, loopback);
  ASSERT_TRUE(sender && receiver);

  // Runs that end on a shorter packet, a longer one after them, and single packets between.
  const std::vector<std::size_t> sizes = {1200, 1200, 1200, 800, 1200, 1200, 50, 50, 1300, 40};
  TxBatch tx;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    std::uint8_t* p = tx.next();
    for (std::size_t k = 0; k < sizes[i]; ++k) p[k] = std::uint8_t(i);
    tx.commit(sizes[i]);
  }
  sender->send(receiver->local(), tx);
  EXPECT_EQ(tx.count, 0u);

  RxBatch rx;
  std::vector<std::size_t> got;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
       got.size() < sizes.size() && std::chrono::steady_clock::now() < until;) {
    const std::size_t n = receiver->receive(rx);
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(rx.packet[i].front(), std::uint8_t(got.size())) << "in order";
      EXPECT_EQ(rx.packet[i].back(), std::uint8_t(got.size()));
      got.push_back(rx.packet[i].size());
    }
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, sizes);
}

}  // namespace
}  // namespace corvane::p2p
