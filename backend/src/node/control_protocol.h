// Control protocol: the messages between host and member and their framing on the control stream.
//
// A frame is a 4-byte big-endian body length (at most kMaxFrameBody) and the compact JSON of one
// Msg. Reading and writing are coroutines over small stream interfaces, so any stream half with
// `read_exact` / `write_all` plugs in:
//
//   StreamReader<p2p::RecvStream> in(bi.recv);
//   StreamWriter<p2p::SendStream> out(bi.send);
//   co_await write_msg(out, Msg{Hello{.version = 1, .name = name, .want_ip = ip}});
//   Result<Msg> m = co_await read_msg(in);
//   if (m) if (auto* w = std::get_if<Welcome>(&*m)) ...
//
// After any error the stream is out of step; the caller ends the session.
// encode_msg / decode_msg are the pure halves (body bytes only, no length).
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/ipv4.h"

namespace corvane {

inline constexpr std::uint32_t kMaxFrameBody = 262'144;

struct Hello {
  std::uint32_t version = 1;
  std::string name;
  std::optional<Ipv4> want_ip;
  bool operator==(const Hello&) const = default;
};

struct Welcome {
  std::string network_name;
  Ipv4 your_ip;
  bool operator==(const Welcome&) const = default;
};

struct Reject {
  std::string reason;
  bool operator==(const Reject&) const = default;
};

struct PeerInfo {
  std::string id;  // 64 lower-case hexadecimal characters
  std::string name;
  Ipv4 ip;
  bool online = false;
  bool is_host = false;
  std::optional<std::uint32_t> host_rtt_ms;
  bool operator==(const PeerInfo&) const = default;
};

struct Peers {
  std::vector<PeerInfo> list;
  bool operator==(const Peers&) const = default;
};

using Msg = std::variant<Hello, Welcome, Reject, Peers>;

// The receiving half of a stream: fills `out` completely or fails.
class FrameReader {
 public:
  virtual ~FrameReader() = default;
  virtual asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> out) = 0;
};

// The sending half of a stream: completes when the stream has taken every byte.
class FrameWriter {
 public:
  virtual ~FrameWriter() = default;
  virtual asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> data) = 0;
};

// Borrows any stream half with a matching read_exact (p2p::RecvStream).
template <class Stream>
class StreamReader final : public FrameReader {
 public:
  explicit StreamReader(Stream& s) : s_(s) {}
  asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> out) override {
    co_return co_await s_.read_exact(out);
  }

 private:
  Stream& s_;
};

// Borrows any stream half with a matching write_all (p2p::SendStream).
template <class Stream>
class StreamWriter final : public FrameWriter {
 public:
  explicit StreamWriter(Stream& s) : s_(s) {}
  asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> data) override {
    co_return co_await s_.write_all(data);
  }

 private:
  Stream& s_;
};

// The compact JSON body of one message.
std::string encode_msg(const Msg& msg);
// One message from a whole body; errors name the problem with its line and column.
Result<Msg> decode_msg(std::span<const std::uint8_t> body);

// Waits for one whole frame. A length above kMaxFrameBody fails with "Nachricht zu groß" before
// any body byte is read; stream errors come back unchanged.
asio::awaitable<Result<Msg>> read_msg(FrameReader& in);
// Writes the length, then the body: two writes. Neither flushes nor finishes the stream.
asio::awaitable<Result<void>> write_msg(FrameWriter& out, const Msg& msg);

}  // namespace corvane
