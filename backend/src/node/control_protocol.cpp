/*
 * Turns a Msg into compact JSON and back, and carries it over a stream behind a 4-byte length.
 * Incoming frames pass from read_msg to decode_msg, then read_msg_value picks the variant and
 * read_variant reads its fields. Outgoing ones pass from write_msg to encode_msg, where Encoder
 * adds the fields of the held type. Both directions share kVariants, but the writers spell out the
 * field names again, so a renamed field has to change in its name list and in its writer.
 */
#include "node/control_protocol.h"

#include <array>

#include "base/json_read.h"
#include "base/json_value.h"
#include "base/json_writer.h"

namespace corvane {
namespace {

// Positions of the variants and fields in their name lists, which are also the
// element positions of the array forms.
enum Variant : std::size_t { kHello, kWelcome, kReject, kPeers };
enum HelloField : std::size_t { kVersion, kHelloName, kWantIp };
enum WelcomeField : std::size_t { kNetworkName, kYourIp };
enum PeerInfoField : std::size_t { kId, kPeerName, kIp, kOnline, kIsHost, kHostRtt };
constexpr std::size_t kReason = 0, kList = 0;

// Same order as the alternatives of Msg and the values of Variant: encode_msg indexes it with
// msg.index(), and read_variant switches on the position found here.
constexpr std::array<std::string_view, 4> kVariants = {"Hello", "Welcome", "Reject", "Peers"};
constexpr std::string_view kMsgShape = "internally tagged enum Msg";

constexpr std::array<std::string_view, 3> kHelloFields = {"version", "name", "want_ip"};
constexpr std::array<std::string_view, 2> kWelcomeFields = {"network_name", "your_ip"};
constexpr std::array<std::string_view, 1> kRejectFields = {"reason"};
constexpr std::array<std::string_view, 1> kPeersFields = {"list"};
constexpr std::array<std::string_view, 6> kPeerInfoFields = {"id",     "name",    "ip",
                                                             "online", "is_host", "host_rtt_ms"};

constexpr json::Shape kHelloShape{"struct variant Msg::Hello", kHelloFields, 3,
                                  "struct variant Msg::Hello with 3 elements"};
constexpr json::Shape kWelcomeShape{"struct variant Msg::Welcome", kWelcomeFields, 2,
                                    "struct variant Msg::Welcome with 2 elements"};
constexpr json::Shape kRejectShape{"struct variant Msg::Reject", kRejectFields, 1,
                                   "struct variant Msg::Reject with 1 element"};
constexpr json::Shape kPeersShape{"struct variant Msg::Peers", kPeersFields, 1,
                                  "struct variant Msg::Peers with 1 element"};
constexpr json::Shape kPeerInfoShape{"struct PeerInfo", kPeerInfoFields, 6,
                                     "struct PeerInfo with 6 elements"};

// Unwraps a Result into `var`, or returns its error from the enclosing function.
#define CV_TRY(var, expr)                                \
  auto var##_r = (expr);                                 \
  if (!var##_r) return fail(std::move(var##_r.error())); \
  auto var = std::move(*var##_r)

// Returns the error of the first field that fails in this order. Only host_rtt_ms may be null, the
// counterpart of the null that write_peer_info puts out.
Result<PeerInfo> read_peer_info(const json::Value& v) {
  CV_TRY(f, json::Fields::open(v, kPeerInfoShape));
  CV_TRY(id, f.required(kId, json::read_string));
  CV_TRY(name, f.required(kPeerName, json::read_string));
  CV_TRY(ip, f.required(kIp, json::read_ipv4));
  CV_TRY(online, f.required(kOnline, json::read_bool));
  CV_TRY(is_host, f.required(kIsHost, json::read_bool));
  CV_TRY(rtt, json::read_nullable(f.get(kHostRtt), json::read_u32));
  return PeerInfo{std::move(id), std::move(name), ip, online, is_host, rtt};
}

// `skip` is 1 in the array form, where element 0 is the variant name.
Result<Msg> read_variant(std::size_t variant, const json::Value& v, std::size_t skip) {
  switch (variant) {
    case kHello: {
      CV_TRY(f, json::Fields::open(v, kHelloShape, skip));
      CV_TRY(version, f.required(kVersion, json::read_u32));
      CV_TRY(name, f.required(kHelloName, json::read_string));
      CV_TRY(want_ip, json::read_nullable(f.get(kWantIp), json::read_ipv4));
      return Hello{version, std::move(name), want_ip};
    }
    case kWelcome: {
      CV_TRY(f, json::Fields::open(v, kWelcomeShape, skip));
      CV_TRY(network_name, f.required(kNetworkName, json::read_string));
      CV_TRY(your_ip, f.required(kYourIp, json::read_ipv4));
      return Welcome{std::move(network_name), your_ip};
    }
    case kReject: {
      CV_TRY(f, json::Fields::open(v, kRejectShape, skip));
      CV_TRY(reason, f.required(kReason, json::read_string));
      return Reject{std::move(reason)};
    }
    default: {
      // A fifth name in kVariants stops the build here; without this check it would fall into the
      // default case and be read as Peers.
      static_assert(kPeers + 1 == kVariants.size());
      CV_TRY(f, json::Fields::open(v, kPeersShape, skip));
      CV_TRY(list, f.required(kList, [](const json::Value& l) {
        return json::read_sequence(l, read_peer_info);
      }));
      return Peers{std::move(list)};
    }
  }
}

// Accepts two forms of the same message: {"t":"Reject","reason":"x"} and ["Reject","x"].
// encode_msg writes only the first.
Result<Msg> read_msg_value(const json::Value& v) {
  if (v.kind() == json::Value::Kind::object) {
    std::optional<json::Value> tag;
    // Keys and values lie in two parallel sequences, so this iterator has to advance once for
    // every key, whether or not it is the tag.
    auto item = v.items().begin();
    for (const json::Value::Key& key : v.keys()) {
      if (key.name == "t") {
        // A second tag is refused even if it repeats the same name, so the variant never depends
        // on which one wins.
        if (tag) return fail(Error("duplicate field `t`" + json::where(key.position())));
        tag = *item;
      }
      ++item;
    }
    if (!tag) return fail(json::error_at(v, "missing field `t`"));
    CV_TRY(variant, json::read_variant_name(*tag, kVariants));
    return read_variant(variant, v, 0);
  }
  if (v.kind() == json::Value::Kind::array) {
    if (v.items().empty()) return fail(json::invalid_length(v, 0, kMsgShape));
    CV_TRY(variant, json::read_variant_name(v.items()[0], kVariants));
    return read_variant(variant, v, 1);
  }
  return fail(json::invalid_type(v, kMsgShape));
}

#undef CV_TRY

void write_peer_info(json::Writer& w, const PeerInfo& p) {
  w.begin_object();
  w.key("id").string(p.id);
  w.key("name").string(p.name);
  w.key("ip").ipv4(p.ip);
  w.key("online").boolean(p.online);
  w.key("is_host").boolean(p.is_host);
  // The key goes out in either case; an absent value becomes null instead of a missing field.
  w.key("host_rtt_ms");
  if (p.host_rtt_ms) {
    w.unsigned_integer(*p.host_rtt_ms);
  } else {
    w.null();
  }
  w.end_object();
}

// Adds fields to the object that encode_msg opens and closes. An alternative of Msg without an
// overload here fails to compile in std::visit.
struct Encoder {
  json::Writer& w;
  void operator()(const Hello& m) {
    w.key("version").unsigned_integer(m.version);
    w.key("name").string(m.name);
    w.key("want_ip").optional_ipv4(m.want_ip);
  }
  void operator()(const Welcome& m) {
    w.key("network_name").string(m.network_name);
    w.key("your_ip").ipv4(m.your_ip);
  }
  void operator()(const Reject& m) { w.key("reason").string(m.reason); }
  void operator()(const Peers& m) {
    w.key("list").begin_array();
    for (const PeerInfo& p : m.list) write_peer_info(w, p);
    w.end_array();
  }
};

}  // namespace

std::string encode_msg(const Msg& msg) {
  json::Writer w(json::Writer::Style::compact, 128);
  w.begin_object();
  w.key("t").string(kVariants[msg.index()]);
  std::visit(Encoder{w}, msg);
  w.end_object();
  return std::move(w).take();
}

Result<Msg> decode_msg(std::span<const std::uint8_t> body) {
  auto v = json::parse(body);
  if (!v) return fail(std::move(v.error()));
  return read_msg_value(*v);
}

asio::awaitable<Result<Msg>> read_msg(FrameReader& in) {
  std::array<std::uint8_t, 4> head{};
  if (auto r = co_await in.read_exact(head); !r) co_return fail(std::move(r.error()));
  // Big-endian: the bytes 00 00 01 2C give 1 * 256 + 44 = 300. The casts come before the shifts
  // because a plain byte would be promoted to signed int, where a first byte of 0x80 or more
  // reaches the sign bit.
  const std::uint32_t n = std::uint32_t(head[0]) << 24 | std::uint32_t(head[1]) << 16 |
                          std::uint32_t(head[2]) << 8 | head[3];
  // Checked before the body is allocated, so a received length reserves at most 262,144 bytes;
  // exactly that many still passes.
  if (n > kMaxFrameBody) co_return fail("Nachricht zu groß");
  std::vector<std::uint8_t> body(n);
  if (n > 0) {
    if (auto r = co_await in.read_exact(body); !r) co_return fail(std::move(r.error()));
  }
  co_return decode_msg(body);
}

// The body and head live in the coroutine's frame, so the spans stay valid while a write is
// suspended. Length and body are separate writes: two calls running at once on one stream could
// mix their frames.
asio::awaitable<Result<void>> write_msg(FrameWriter& out, const Msg& msg) {
  const std::string body = encode_msg(msg);
  const auto n = static_cast<std::uint32_t>(body.size());
  const std::array<std::uint8_t, 4> head = {std::uint8_t(n >> 24), std::uint8_t(n >> 16),
                                            std::uint8_t(n >> 8), std::uint8_t(n)};
  if (auto r = co_await out.write_all(head); !r) co_return r;
  co_return co_await out.write_all(
      std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
}

}  // namespace corvane
