/*
 * Checks the control messages on three levels: message to JSON text, JSON text to message, and
 * frames on a stream. A frame is a four-byte big-endian length followed by that many body bytes.
 * In-memory readers and writers stand in for the network stream, and run() drives each coroutine
 * to its end, so the tests need no sockets or threads. The large table at the end fixes which
 * texts are accepted and what a refusal says.
 */
#include "node/control_protocol.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <cstring>

namespace corvane {
namespace {

// A receiving half over fixed bytes; ends like a finished stream.
class BufferReader final : public FrameReader {
 public:
  // Takes ownership of the bytes, so a test may pass a temporary.
  explicit BufferReader(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
  // Copies what is left even when that is too little, and then reports end_of_stream. The position
  // moves on by the bytes copied, so after a short read consumed() equals the size of the data.
  asio::awaitable<Result<void>> read_exact(std::span<std::uint8_t> out) override {
    // pos_ never passes the end of data_, because n is capped at the remainder; the subtraction
    // cannot wrap.
    const std::size_t n = std::min(out.size(), data_.size() - pos_);
    std::memcpy(out.data(), data_.data() + pos_, n);
    pos_ += n;
    if (n < out.size()) co_return fail("stream finished early", Errc::end_of_stream);
    co_return Result<void>{};
  }
  // Lets a test see how far a read went, for instance that a refused frame cost just its header.
  std::size_t consumed() const { return pos_; }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// A sending half that records each write; can fail from a given write on.
class RecordingWriter final : public FrameWriter {
 public:
  // Each call becomes one entry in writes, so tests can check the number and order of writes as
  // well as their bytes.
  asio::awaitable<Result<void>> write_all(std::span<const std::uint8_t> data) override {
    // Compares the number of writes already recorded: 0 fails the first call, 1 lets one through
    // and fails the second. A failed call records nothing, so later calls fail as well.
    if (writes.size() >= fail_from) co_return fail("stream stopped by peer", Errc::connection_lost);
    writes.emplace_back(data.begin(), data.end());
    co_return Result<void>{};
  }
  std::vector<std::vector<std::uint8_t>> writes;
  // The default is out of reach, so a writer fails only when a test asks for it.
  std::size_t fail_from = SIZE_MAX;
};

// Runs one awaitable to completion on its own io_context and returns its result. It suits tasks
// that finish without outside events, as those on the in-memory streams do.
template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context ctx;
  // An optional, since T need not have a default constructor.
  std::optional<T> out;
  asio::co_spawn(
      ctx, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(task)); },
      asio::detached);
  // Returns once no work is left. The coroutine refers to out and task by reference, which holds
  // because both outlive this call.
  ctx.run();
  return std::move(*out);
}

// Builds header plus body. Giving length makes the header differ from the real body size, which is
// how a stream cut off within a body is made.
std::vector<std::uint8_t> frame(std::string_view body, std::optional<std::uint32_t> length = {}) {
  const std::uint32_t n = length.value_or(static_cast<std::uint32_t>(body.size()));
  std::vector<std::uint8_t> f(4 + body.size());
  // Highest byte first, so a length of 26 becomes 00 00 00 1A.
  f[0] = std::uint8_t(n >> 24);
  f[1] = std::uint8_t(n >> 16);
  f[2] = std::uint8_t(n >> 8);
  f[3] = std::uint8_t(n);
  std::copy(body.begin(), body.end(), f.begin() + 4);
  return f;
}

// Passes the size along, so a NUL byte within the body reaches the decoder.
Result<Msg> decode(std::string_view body) {
  return decode_msg(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

std::string text(const std::vector<std::uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

TEST(WriteMsg, RejectFrameIsLengthThenBody) {
  RecordingWriter w;
  auto r = run(write_msg(w, Reject{""}));
  ASSERT_TRUE(r);
  // Length and body go out as two separate writes; the failure test below relies on that.
  ASSERT_EQ(w.writes.size(), 2u);
  EXPECT_EQ(w.writes[0], (std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x1A}));
  EXPECT_EQ(text(w.writes[1]), R"({"t":"Reject","reason":""})");
  EXPECT_EQ(w.writes[1].size(), 26u);
}

TEST(WriteMsg, FailedWriteReportsTheStreamError) {
  RecordingWriter first;
  // The length write fails, and the body must then not be tried.
  first.fail_from = 0;
  auto a = run(write_msg(first, Reject{"x"}));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().code(), Errc::connection_lost);
  EXPECT_TRUE(first.writes.empty()) << "no body after a failed length write";

  RecordingWriter second;
  // The length goes through and the body fails, so one write is recorded and the caller still gets
  // an error.
  second.fail_from = 1;
  auto b = run(write_msg(second, Reject{"x"}));
  ASSERT_FALSE(b);
  EXPECT_EQ(second.writes.size(), 1u) << "the peer may have seen the length alone";
}

TEST(EncodeMsg, CompactBytes) {
  // No spaces, the tag t first, then the fields in fixed order. A missing address is written as
  // null and not left out.
  EXPECT_EQ(encode_msg(Hello{1, "Anna", std::nullopt}),
            R"({"t":"Hello","version":1,"name":"Anna","want_ip":null})");
  EXPECT_EQ(encode_msg(Hello{1, "Bo", Ipv4(10, 77, 0, 12)}),
            R"({"t":"Hello","version":1,"name":"Bo","want_ip":"10.77.0.12"})");
  EXPECT_EQ(encode_msg(Welcome{"LAN \"Party\"", Ipv4(10, 77, 0, 2)}),
            R"({"t":"Welcome","network_name":"LAN \"Party\"","your_ip":"10.77.0.2"})");
  EXPECT_EQ(encode_msg(Peers{}), R"({"t":"Peers","list":[]})");
  Peers p;
  // A time of 0 must be written as 0; only a missing one becomes null, as in the next entry.
  p.list.push_back(PeerInfo{std::string(64, 'a'), "Host", Ipv4(10, 77, 0, 1), true, true, 0});
  p.list.push_back(PeerInfo{std::string(64, 'b'), "B\n\x01\x7f\xC3\xA4", Ipv4(10, 77, 0, 2), false,
                            false, std::nullopt});
  EXPECT_EQ(encode_msg(p), R"({"t":"Peers","list":[{"id":")" + std::string(64, 'a') +
                               R"(","name":"Host","ip":"10.77.0.1","online":true,"is_host":true,)"
                               R"("host_rtt_ms":0},{"id":")" +
                               std::string(64, 'b') +
                               "\",\"name\":\"B\\n\\u0001\x7f\xC3\xA4\",\"ip\":\"10.77.0.2\","
                               "\"online\":false,\"is_host\":false,\"host_rtt_ms\":null}]}");
}

TEST(EncodeMsg, RoundTrips) {
  Peers p;
  p.list.push_back(
      PeerInfo{std::string(64, 'c'), "x\\y\"z\t", Ipv4(10, 77, 0, 254), true, false, 4294967295u});
  // Covers each of the four kinds, with empty and filled variants, text that needs escaping,
  // non-ASCII text and the largest 32-bit time.
  const Msg msgs[] = {Hello{7, "Grüße", Ipv4(10, 77, 0, 3)},
                      Hello{1, "", std::nullopt},
                      Welcome{"Netz", Ipv4(10, 77, 0, 9)},
                      Reject{"voll"},
                      Peers{},
                      p};
  for (const Msg& m : msgs) {
    const std::string body = encode_msg(m);
    auto back = decode(body);
    ASSERT_TRUE(back) << body << ": " << back.error().to_string();
    EXPECT_EQ(*back, m) << body;
  }
}

TEST(ReadMsg, LimitIs262144) {
  // A Reject padded with trailing spaces to exactly the limit.
  const std::string head = R"({"t":"Reject","reason":"ok"})";
  // White space after the value is allowed, so the padding changes the size and nothing else.
  std::string body = head + std::string(kMaxFrameBody - head.size(), ' ');
  ASSERT_EQ(body.size(), 262144u);
  BufferReader at_limit(frame(body));
  auto ok = run(read_msg(at_limit));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(std::get<Reject>(*ok).reason, "ok");

  // One byte more, 262145, crosses the limit.
  BufferReader over(frame(body + " "));
  auto big = run(read_msg(over));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().to_string(), "Nachricht zu groß");
  // Only the four header bytes were taken, so the refusal comes from the announced length before
  // the body is read.
  EXPECT_EQ(over.consumed(), 4u) << "no body byte is read";
}

TEST(ReadMsg, ReadsFramesBackToBack) {
  std::vector<std::uint8_t> bytes = frame(encode_msg(Reject{"a"}));
  const auto second = frame(encode_msg(Welcome{"N", Ipv4(10, 77, 0, 2)}));
  // Both frames lie in one buffer, so the second read succeeds just when the first stops exactly
  // at the end of its own frame.
  bytes.insert(bytes.end(), second.begin(), second.end());
  BufferReader r(bytes);
  auto a = run(read_msg(r));
  auto b = run(read_msg(r));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, Msg(Reject{"a"}));
  EXPECT_EQ(*b, Msg(Welcome{"N", Ipv4(10, 77, 0, 2)}));
}

TEST(ReadMsg, StreamErrorsAndEmptyBody) {
  // Two of the four header bytes.
  BufferReader short_head({0x00, 0x00});
  auto a = run(read_msg(short_head));
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().code(), Errc::end_of_stream);

  // The header announces 40 bytes but 13 follow, so the stream ends within the body.
  BufferReader short_body(frame(R"({"t":"Reject")", 40));
  auto b = run(read_msg(short_body));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().code(), Errc::end_of_stream);

  // Length 0 is a valid frame. The error comes from the JSON parser, which finds no value, and not
  // from the stream.
  BufferReader empty(frame(""));
  auto c = run(read_msg(empty));
  ASSERT_FALSE(c);
  EXPECT_THAT(c.error().to_string(), testing::HasSubstr("line 1 column 0"));
}

TEST(DecodeMsg, AcceptanceRules) {
  const std::string id(64, 'e');
  // The same peer as text and, in peer_want, as the value it must decode to; keep the two in step.
  const std::string peer =
      R"({"id":")" + id +
      R"(","name":"P","ip":"10.77.0.4","online":true,"is_host":false,"host_rtt_ms":12})";
  const PeerInfo peer_want{id, "P", Ipv4(10, 77, 0, 4), true, false, 12};
  const Hello anna{1, "Anna", std::nullopt};
  // 126 arrays in each other. Inside the message object that makes 127 levels, which is accepted;
  // the row with one more array around it makes 128 and is refused.
  const std::string deep = std::string(126, '[') + std::string(126, ']');

  // One row is one text with its expected outcome. Rows with want set must decode to exactly that
  // message, the others must be refused with a text that contains error.
  struct Case {
    const char* name;
    std::string body;
    std::optional<Msg> want;  // none: refused
    std::string error = {};   // part of the refusal's text
  };
  // In object form the tag may stand anywhere, unknown keys are skipped whatever their value, and
  // repeated known keys are refused. Array form goes by position and needs the exact count. The
  // length in an error leaves out the tag: ["Hello",1,"Anna"] reports 2 where 3 are expected. A
  // peer array has no tag, so five elements report 5. Optional fields may be missing or null in an
  // object, but an array must spell out the null. Columns count from 1: in "reason":5 the digit is
  // column 10.
  const Case cases[] = {
      // Object form and the tag.
      {"hello without want_ip", R"({"t":"Hello","version":1,"name":"Anna"})", anna},
      {"hello with want_ip null", R"({"t":"Hello","version":1,"name":"Anna","want_ip":null})",
       anna},
      {"hello with want_ip", R"({"t":"Hello","version":1,"name":"Anna","want_ip":"10.77.0.8"})",
       Hello{1, "Anna", Ipv4(10, 77, 0, 8)}},
      {"tag last", R"({"version":1,"name":"Anna","t":"Hello"})", anna},
      {"tag in lower case", R"({"t":"hello","version":1,"name":"Anna"})", std::nullopt,
       "unknown variant `hello`, expected one of `Hello`, `Welcome`, `Reject`, `Peers`"},
      {"a fifth name", R"({"t":"Bye"})", std::nullopt, "unknown variant `Bye`"},
      {"no tag", R"({"version":1,"name":"Anna"})", std::nullopt, "missing field `t`"},
      {"second tag", R"({"t":"Reject","t":"Reject","reason":""})", std::nullopt,
       "duplicate field `t`"},
      {"tag not a string", R"({"t":1,"reason":""})", std::nullopt, "invalid type: integer `1`"},
      {"second name", R"({"t":"Hello","version":1,"name":"A","name":"B"})", std::nullopt,
       "duplicate field `name`"},
      {"extra key of another variant", R"({"t":"Hello","version":1,"name":"Anna","reason":"x"})",
       anna},
      {"unknown keys of any value",
       R"({"t":"Reject","x":{"y":[1,{"z":null}]},"list":null,"reason":"r","your_ip":5})",
       Reject{"r"}},
      {"missing field", R"({"t":"Welcome","network_name":"N"})", std::nullopt,
       "missing field `your_ip`"},
      // Array form.
      {"reject array", R"(["Reject","nope"])", Reject{"nope"}},
      {"reject array too long", R"(["Reject","nope","more"])", std::nullopt,
       "invalid length 2, expected struct variant Msg::Reject with 1 element"},
      {"hello array", R"(["Hello",1,"Anna",null])", anna},
      {"hello array short", R"(["Hello",1,"Anna"])", std::nullopt,
       "invalid length 2, expected struct variant Msg::Hello with 3 elements"},
      {"welcome array", R"(["Welcome","N","10.77.0.2"])", Welcome{"N", Ipv4(10, 77, 0, 2)}},
      {"welcome array long", R"(["Welcome","N","10.77.0.2",1])", std::nullopt,
       "struct variant Msg::Welcome with 2 elements"},
      {"peers array", R"(["Peers",[]])", Peers{}},
      {"peers array empty", R"(["Peers"])", std::nullopt,
       "struct variant Msg::Peers with 1 element"},
      {"empty array", "[]", std::nullopt, "invalid length 0, expected internally tagged enum Msg"},
      // Other values.
      {"string", R"("Hello")", std::nullopt,
       R"(invalid type: string "Hello", expected internally tagged enum Msg)"},
      {"number", "5", std::nullopt, "expected internally tagged enum Msg"},
      {"null", "null", std::nullopt, "expected internally tagged enum Msg"},
      {"true", "true", std::nullopt, "expected internally tagged enum Msg"},
      // Field types.
      {"version 2", R"({"t":"Hello","version":2,"name":"A"})", Hello{2, "A", std::nullopt}},
      {"version max", R"({"t":"Hello","version":4294967295,"name":"A"})",
       Hello{4294967295u, "A", std::nullopt}},
      {"version 2^32", R"({"t":"Hello","version":4294967296,"name":"A"})", std::nullopt,
       "invalid value: integer `4294967296`, expected u32"},
      {"version -1", R"({"t":"Hello","version":-1,"name":"A"})", std::nullopt,
       "invalid value: integer `-1`, expected u32"},
      {"version 1.0", R"({"t":"Hello","version":1.0,"name":"A"})", std::nullopt,
       "invalid type: floating point `1.0`, expected u32"},
      {"version 1e0", R"({"t":"Hello","version":1e0,"name":"A"})", std::nullopt, "expected u32"},
      {"version as text", R"({"t":"Hello","version":"1","name":"A"})", std::nullopt,
       "expected u32"},
      {"name null", R"({"t":"Hello","version":1,"name":null})", std::nullopt,
       "invalid type: null, expected a string"},
      {"reason a number", R"({"t":"Reject","reason":3})", std::nullopt, "expected a string"},
      {"address leading zero", R"({"t":"Welcome","network_name":"N","your_ip":"10.77.0.02"})",
       std::nullopt, "invalid IPv4 address syntax"},
      {"address of three octets", R"({"t":"Welcome","network_name":"N","your_ip":"10.77.0"})",
       std::nullopt, "invalid IPv4 address syntax"},
      {"address octet above 255", R"({"t":"Welcome","network_name":"N","your_ip":"10.77.0.256"})",
       std::nullopt, "invalid IPv4 address syntax"},
      {"address null", R"({"t":"Welcome","network_name":"N","your_ip":null})", std::nullopt,
       "invalid type: null, expected IPv4 address"},
      {"want_ip malformed", R"({"t":"Hello","version":1,"name":"A","want_ip":"x"})", std::nullopt,
       "invalid IPv4 address syntax"},
      // Peer lists.
      {"peers empty list", R"({"t":"Peers","list":[]})", Peers{}},
      {"peers list null", R"({"t":"Peers","list":null})", std::nullopt,
       "invalid type: null, expected a sequence"},
      {"peers one entry", R"({"t":"Peers","list":[)" + peer + "]}", Peers{{peer_want}}},
      {"peer without host_rtt_ms",
       R"({"t":"Peers","list":[{"id":"i","name":"P","ip":"10.77.0.4","online":false,"is_host":true}]})",
       Peers{{PeerInfo{"i", "P", Ipv4(10, 77, 0, 4), false, true, std::nullopt}}}},
      {"peer without online",
       R"({"t":"Peers","list":[{"id":"i","name":"P","ip":"10.77.0.4","is_host":true}]})",
       std::nullopt, "missing field `online`"},
      {"peer with a repeated key",
       R"({"t":"Peers","list":[{"id":"i","id":"j","name":"P","ip":"10.77.0.4","online":false,"is_host":true}]})",
       std::nullopt, "duplicate field `id`"},
      {"peer as array", R"({"t":"Peers","list":[["i","P","10.77.0.4",true,false,null]]})",
       Peers{{PeerInfo{"i", "P", Ipv4(10, 77, 0, 4), true, false, std::nullopt}}}},
      {"peer array of five", R"({"t":"Peers","list":[["i","P","10.77.0.4",true,false]]})",
       std::nullopt, "invalid length 5, expected struct PeerInfo with 6 elements"},
      {"peer a string", R"({"t":"Peers","list":["x"]})", std::nullopt,
       R"(invalid type: string "x", expected struct PeerInfo)"},
      {"peer online as number",
       R"({"t":"Peers","list":[{"id":"i","name":"P","ip":"10.77.0.4","online":1,"is_host":true}]})",
       std::nullopt, "invalid type: integer `1`, expected a boolean"},
      {"peer rtt negative",
       R"({"t":"Peers","list":[{"id":"i","name":"P","ip":"10.77.0.4","online":true,"is_host":true,"host_rtt_ms":-3}]})",
       std::nullopt, "expected u32"},
      // Text rules.
      {"trailing white space", "{\"t\":\"Reject\",\"reason\":\"\"} \t\r\n", Reject{""}},
      {"trailing other byte", R"({"t":"Reject","reason":""}x)", std::nullopt,
       "trailing characters"},
      {"trailing NUL", std::string(R"({"t":"Reject","reason":""})") + '\0', std::nullopt,
       "trailing characters"},
      {"trailing comma", R"({"t":"Reject","reason":"",})", std::nullopt},
      {"comment", R"({"t":"Reject",/*x*/"reason":""})", std::nullopt},
      {"nesting of 127 levels", R"({"t":"Reject","reason":"","x":)" + deep + "}", Reject{""}},
      {"nesting of 128 levels", R"({"t":"Reject","reason":"","x":[)" + deep + "]}", std::nullopt,
       "recursion limit exceeded"},
      {"error names line and column", "{\"t\":\"Reject\",\n\"reason\":5}", std::nullopt,
       "invalid type: integer `5`, expected a string at line 2 column 10"},
  };
  for (const Case& c : cases) {
    // Adds the row's name to each failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    auto r = decode(c.body);
    if (c.want) {
      // Stops here on a refusal, because the next check reads the decoded message.
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, *c.want);
    } else {
      ASSERT_FALSE(r) << "accepted " << c.body;
      // A row without an error text has an empty string, which is found in any text; such rows
      // check the refusal alone.
      EXPECT_THAT(r.error().to_string(), testing::HasSubstr(c.error));
    }
  }
}

}  // namespace
}  // namespace corvane
