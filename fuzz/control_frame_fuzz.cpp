// Control frames as a peer sends them, through read_msg: a message read from the bytes must
// write back to a frame that reads as the same message.
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "node/control_protocol.h"

namespace {

using namespace corvane;

class BytesReader final : public FrameReader {
 public:
  explicit BytesReader(std::span<const std::uint8_t> bytes) : rest_(bytes) {}
  asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> out) override {
    if (out.size() > rest_.size()) co_return fail("end of stream");
    std::copy_n(rest_.begin(), out.size(), out.begin());
    rest_ = rest_.subspan(out.size());
    co_return Result<void>{};
  }

 private:
  std::span<const std::uint8_t> rest_;
};

class BytesWriter final : public FrameWriter {
 public:
  asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    co_return Result<void>{};
  }
  std::vector<std::uint8_t> bytes;
};

asio::awaitable<void> check(std::span<const std::uint8_t> input) {
  BytesReader in(input);
  // Several frames may follow each other, as on a control stream.
  for (int frames = 0; frames < 8; ++frames) {
    Result<Msg> m = co_await read_msg(in);
    if (!m) co_return;
    BytesWriter out;
    if (!co_await write_msg(out, *m)) std::abort();
    BytesReader again(out.bytes);
    Result<Msg> back = co_await read_msg(again);
    if (!back || !(*back == *m)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  asio::io_context io;
  asio::co_spawn(io, check(std::span(data, size)), asio::detached);
  io.run();
  return 0;
}
