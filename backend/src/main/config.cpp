/*
 * Converts the settings record to and from JSON text. Reading goes top down: read_config opens the
 * document against a shape and passes each list element to read_network, which does the same with
 * read_member. Each reader returns at its first error, so a partly filled record never reaches the
 * caller. write_config walks the same structure in one pass and must use the key names listed in
 * the shapes.
 */
#include "main/config.h"

#include "base/json_read.h"
#include "base/json_value.h"
#include "base/json_writer.h"

namespace corvane {

// A value other than host comes out as "member", so a further Role needs changes here, in
// kRoleNames and in read_role.
std::string_view role_name(Role role) {
  return role == Role::host ? "host" : "member";
}

namespace {

// The readers address fields by position in these arrays, so 2 means "ip" here; reordering one
// means renumbering the required() and get() calls.
constexpr std::string_view kMemberFields[] = {"id", "name", "ip"};
constexpr json::Shape kMemberShape{"struct KnownMember", kMemberFields, 3,
                                   "struct KnownMember with 3 elements"};
constexpr std::string_view kNetworkFields[] = {"role",  "name",    "host_id",
                                               "my_ip", "members", "last_used"};
// The 3 matches the leading fields that read_network demands with required(); the later ones may
// be absent.
constexpr json::Shape kNetworkShape{"struct SavedNetwork", kNetworkFields, 3,
                                    "struct SavedNetwork with 6 elements"};
constexpr std::string_view kConfigFields[] = {"name", "secret_key", "networks"};
constexpr json::Shape kConfigShape{"struct Config", kConfigFields, 0,
                                   "struct Config with 3 elements"};
// Order matters: read_role turns index 0 into host and 1 into member. The spellings must equal
// those of role_name, or written files could not be read back.
constexpr std::string_view kRoleNames[] = {"host", "member"};

Result<KnownMember> read_member(const json::Value& v) {
  auto f = json::Fields::open(v, kMemberShape);
  if (!f) return fail(f.error());
  auto id = f->required(0, json::read_string);
  if (!id) return fail(id.error());
  auto name = f->required(1, json::read_string);
  if (!name) return fail(name.error());
  auto ip = f->required(2, json::read_ipv4);
  if (!ip) return fail(ip.error());
  return KnownMember{std::move(*id), std::move(*name), *ip};
}

Result<Role> read_role(const json::Value& v) {
  auto i = json::read_unit_variant(v, "enum Role", kRoleNames);
  if (!i) return fail(i.error());
  return *i == 0 ? Role::host : Role::member;
}

Result<SavedNetwork> read_network(const json::Value& v) {
  auto f = json::Fields::open(v, kNetworkShape);
  if (!f) return fail(f.error());
  SavedNetwork n;
  auto role = f->required(0, read_role);
  if (!role) return fail(role.error());
  n.role = *role;
  auto name = f->required(1, json::read_string);
  if (!name) return fail(name.error());
  n.name = std::move(*name);
  auto host_id = f->required(2, json::read_string);
  if (!host_id) return fail(host_id.error());
  n.host_id = std::move(*host_id);
  // The result of get() goes in without a null check, unlike the two fields below, because
  // read_nullable takes the pointer itself.
  auto ip = json::read_nullable(f->get(3), json::read_ipv4);
  if (!ip) return fail(ip.error());
  n.my_ip = *ip;
  // An absent key keeps the default, here an empty list and below a last_used of 0. A key that is
  // present must hold a valid value.
  if (const json::Value* m = f->get(4)) {
    auto members = json::read_sequence(*m, read_member);
    if (!members) return fail(members.error());
    n.members = std::move(*members);
  }
  if (const json::Value* t = f->get(5)) {
    auto last = json::read_u64(*t);
    if (!last) return fail(last.error());
    n.last_used = *last;
  }
  return n;
}

}  // namespace

// No key is required at this level: {"name":"Ada"} gives that name, an empty secret_key and no
// networks.
Result<Config> read_config(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return fail(doc.error());
  auto f = json::Fields::open(*doc, kConfigShape);
  if (!f) return fail(f.error());
  Config c;
  if (const json::Value* v = f->get(0)) {
    auto name = json::read_string(*v);
    if (!name) return fail(name.error());
    c.name = std::move(*name);
  }
  if (const json::Value* v = f->get(1)) {
    auto key = json::read_string(*v);
    if (!key) return fail(key.error());
    c.secret_key = std::move(*key);
  }
  if (const json::Value* v = f->get(2)) {
    auto networks = json::read_sequence(*v, read_network);
    if (!networks) return fail(networks.error());
    c.networks = std::move(*networks);
  }
  return c;
}

// The secret key is part of the returned text, exactly as held in the record.
std::string write_config(const Config& config) {
  json::Writer w(json::Writer::Style::pretty);
  w.begin_object();
  w.key("name").string(config.name);
  w.key("secret_key").string(config.secret_key);
  w.key("networks").begin_array();
  for (const SavedNetwork& n : config.networks) {
    // Keys are written in the order of kNetworkFields, with names repeated as literals; rename a
    // field in both places.
    w.begin_object();
    w.key("role").string(role_name(n.role));
    w.key("name").string(n.name);
    w.key("host_id").string(n.host_id);
    w.key("my_ip").optional_ipv4(n.my_ip);
    w.key("members").begin_array();
    for (const KnownMember& m : n.members) {
      w.begin_object();
      w.key("id").string(m.id);
      w.key("name").string(m.name);
      w.key("ip").ipv4(m.ip);
      w.end_object();
    }
    w.end_array();
    w.key("last_used").unsigned_integer(n.last_used);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return std::move(w).take();
}

}  // namespace corvane
