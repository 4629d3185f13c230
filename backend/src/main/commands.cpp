/*
 * Carries out the page's commands by name: invoke_command looks the name up in kCommands, and the
 * entry's handler pulls its arguments out of the JSON before calling the function that does the
 * work. Quick commands answer on the calling thread before invoke_command returns; the others run
 * as coroutines spawned on the runtime and answer later through `respond`. Both kinds produce a
 * Reply that holds either JSON text or a plain error text. Settings are touched under `config_mu`,
 * while starting and stopping a network is left to start_network and stop_node.
 */
#include "main/commands.h"

#include <array>
#include <mutex>

#include "base/display_name.h"
#include "base/invite_code.h"
#include "base/json_read.h"
#include "base/ui_language.h"
#include "main/app.h"
#include "main/network_control.h"
#include "main/saved_networks.h"
#include "main/secret_key.h"
#include "main/settings_file.h"
#include "main/snapshot_build.h"
#include "runtime/blocking.h"
#include "runtime/spawn.h"
#include "tun/purge.h"

namespace corvane {

namespace {

// The reply of a command that succeeds without a result, so that the success side is still valid
// JSON text.
constexpr std::string_view kNull = "null";

// The page sends the handlers' `host_id` as camelCase; every other key is spelled alike.
constexpr std::string_view kHostIdKey = "hostId";

Error invalid_args(std::string_view command, std::string_view key, std::string_view why) {
  return Error("invalid args `" + std::string(key) + "` for command `" + std::string(command) +
               "`: " + std::string(why));
}

std::optional<json::Value> find_arg(const json::Value& args, std::string_view key) {
  return args.find(key);
}

// A missing key and a value of the wrong type both end as an invalid_args text. With no "name" for
// set_name it reads: invalid args `name` for command `set_name`: command set_name missing required
// key name. Arguments that are not an object count as a missing key, because find returns none for
// them, and of repeated keys the first is read.
Result<std::string> string_arg(const json::Value& args, std::string_view command,
                               std::string_view key) {
  const std::optional<json::Value> v = find_arg(args, key);
  if (!v)
    return fail(invalid_args(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  auto s = json::read_string(*v);
  if (!s) return fail(invalid_args(command, key, s.error().to_string()));
  return s;
}

Result<bool> bool_arg(const json::Value& args, std::string_view command, std::string_view key) {
  const std::optional<json::Value> v = find_arg(args, key);
  if (!v)
    return fail(invalid_args(
        command, key,
        "command " + std::string(command) + " missing required key " + std::string(key)));
  auto b = json::read_bool(*v);
  if (!b) return fail(invalid_args(command, key, b.error().to_string()));
  return b;
}

Reply error_reply(const Error& e) {
  return std::unexpected(e.to_string());
}
Reply null_reply() {
  return std::string(kNull);
}

// ---- quick commands, on the calling thread

Reply get_state(App& app) {
  return write_state_json(build_snapshot(app));
}

Reply set_language(bool english) {
  set_ui_english(english);
  return null_reply();
}

Reply set_name(App& app, const std::string& name) {
  {
    // The lock is held until the file is written, so two concurrent changes reach the disk in the
    // order in which they were made. The notification comes after the block, so a woken reader
    // that needs this lock does not wait for the one who woke it.
    std::lock_guard lock(app.config_mu);
    app.config.name = sanitize_name(name);
    save_config(app.data_dir, app.config);
  }
  app.changed.notify_one();
  return null_reply();
}

// Answers null whether or not a saved network had this id, so repeating the command is not an
// error.
Reply forget_network(App& app, const std::string& host_id) {
  {
    std::lock_guard lock(app.config_mu);
    forget_saved(app.config, host_id);
    save_config(app.data_dir, app.config);
  }
  app.changed.notify_one();
  return null_reply();
}

Reply copy_text(const CommandHost& host, const std::string& text) {
  // The clipboard is an optional ability of the embedding host, so it is tested before the call.
  if (!host.write_clipboard) return std::unexpected(std::string("clipboard unavailable"));
  auto r = host.write_clipboard(text);
  if (!r) return error_reply(r.error());
  return null_reply();
}

// ---- commands on the runtime

Reply start_reply(const Result<void>& r) {
  return r ? null_reply() : error_reply(r.error());
}

// A host start passes no endpoint id; only a member names the host it wants to reach.
asio::awaitable<Reply> create_network(std::shared_ptr<App> app, std::string name) {
  std::string clean = sanitize_name(name);
  Result<void> r = co_await start_network(app, Role::host, std::move(clean), std::nullopt);
  co_return start_reply(r);
}

asio::awaitable<Reply> join_network(std::shared_ptr<App> app, std::string code) {
  auto id = parse_invite_code(code);
  if (!id) co_return error_reply(id.error());
  // Joining one's own network is refused before anything is started. The code holds the host's
  // public id, so comparing it with this installation's id is enough.
  if (load_or_create_secret_key(*app).public_id() == *id)
    co_return error_reply(
        Error(tr("Das ist dein eigener Code – starte dein Netzwerk einfach über „Wieder starten“.",
                 "That’s your own code – just start your network with “Start again”.")));
  Result<void> r = co_await start_network(app, Role::member, std::string(), *id);
  co_return start_reply(r);
}

// Starts the first saved network with this host id, in the role it was saved with.
asio::awaitable<Reply> start_saved(std::shared_ptr<App> app, std::string host_id) {
  std::optional<SavedNetwork> saved;
  {
    // The entry is copied out because the blocking `config_mu` must not be held across the
    // co_await below, and a pointer into the list could dangle once another command changes it.
    std::lock_guard lock(app->config_mu);
    for (const SavedNetwork& n : app->config.networks)
      if (n.host_id == host_id) {
        saved = n;
        break;
      }
  }
  if (!saved) co_return error_reply(Error(tr("Netzwerk nicht gefunden", "Network not found")));
  auto id = EndpointId::parse(saved->host_id);
  if (!id) co_return error_reply(Error(tr("Ungültige Netzwerk-ID", "Invalid network ID")));
  std::optional<EndpointId> host;
  // The id is parsed for both roles, so a damaged entry is refused either way, but only a member
  // passes it on. A saved host starts with nullopt, as in create_network.
  if (saved->role == Role::member) host = *id;
  Result<void> r = co_await start_network(app, saved->role, saved->name, host);
  co_return start_reply(r);
}

asio::awaitable<Reply> leave(std::shared_ptr<App> app) {
  co_await stop_node(app);
  co_return null_reply();
}

asio::awaitable<Reply> purge(std::shared_ptr<App> app) {
  // The network is stopped first, so that the system changes are not undone beneath a running
  // node.
  co_await stop_node(app);
  // A closure of plain pointers: g++ 12 destroys a temporary closure with
  // members of a co_await expression twice. App outlives the job.
  const App* a = app.get();
  auto r = co_await runtime::run_blocking(a->runtime.blocking(),
                                          [a] { return purge_system_changes(a->data_dir); });
  // Two results are nested: the outer one tells whether the blocking job ran, the inner one
  // whether the purge itself succeeded. The outer must be checked first, since `*r` is valid only
  // when it holds a value.
  if (!r) co_return error_reply(r.error());
  if (!*r) co_return error_reply(r->error());
  co_return null_reply();
}

// ---- the table of commands: each entry reads its own arguments

using QuickCommand = Reply (*)(App&, const CommandHost&, const json::Value& args);
using AsyncCommand = asio::awaitable<Reply> (*)(std::shared_ptr<App>, json::Value args);

// (No co_await inside a conditional expression: g++ 12 destroys its
// temporaries twice there.)
asio::awaitable<Reply> async_create_network(std::shared_ptr<App> app, json::Value args) {
  // The command name given here only goes into error texts; dispatch uses the name in kCommands,
  // so the two have to be kept alike by hand.
  auto n = string_arg(args, "create_network", "name");
  if (!n) co_return error_reply(n.error());
  co_return co_await create_network(std::move(app), std::move(*n));
}
asio::awaitable<Reply> async_join_network(std::shared_ptr<App> app, json::Value args) {
  auto c = string_arg(args, "join_network", "code");
  if (!c) co_return error_reply(c.error());
  co_return co_await join_network(std::move(app), std::move(*c));
}
asio::awaitable<Reply> async_start_saved(std::shared_ptr<App> app, json::Value args) {
  auto h = string_arg(args, "start_saved", kHostIdKey);
  if (!h) co_return error_reply(h.error());
  co_return co_await start_saved(std::move(app), std::move(*h));
}
asio::awaitable<Reply> async_leave(std::shared_ptr<App> app, json::Value) {
  co_return co_await leave(std::move(app));
}
asio::awaitable<Reply> async_purge(std::shared_ptr<App> app, json::Value) {
  co_return co_await purge(std::move(app));
}

Reply quick_get_state(App& app, const CommandHost&, const json::Value&) {
  return get_state(app);
}
Reply quick_set_language(App&, const CommandHost&, const json::Value& args) {
  auto e = bool_arg(args, "set_language", "english");
  return e ? set_language(*e) : error_reply(e.error());
}
Reply quick_set_name(App& app, const CommandHost&, const json::Value& args) {
  auto n = string_arg(args, "set_name", "name");
  return n ? set_name(app, *n) : error_reply(n.error());
}
Reply quick_forget_network(App& app, const CommandHost&, const json::Value& args) {
  auto h = string_arg(args, "forget_network", kHostIdKey);
  return h ? forget_network(app, *h) : error_reply(h.error());
}
Reply quick_copy_text(App&, const CommandHost& host, const json::Value& args) {
  auto t = string_arg(args, "copy_text", "text");
  return t ? copy_text(host, *t) : error_reply(t.error());
}

// Exactly one of `quick` and `async` is set.
struct Command {
  std::string_view name;
  QuickCommand quick = nullptr;
  AsyncCommand async = nullptr;
};

// The array size has to equal the number of entries. A spare slot would have an empty name and two
// null pointers, so a command named "" would match it and be called through null.
constexpr std::array<Command, 10> kCommands = {{
    {"get_state", quick_get_state, nullptr},
    {"set_language", quick_set_language, nullptr},
    {"set_name", quick_set_name, nullptr},
    {"forget_network", quick_forget_network, nullptr},
    {"copy_text", quick_copy_text, nullptr},
    {"create_network", nullptr, async_create_network},
    {"join_network", nullptr, async_join_network},
    {"start_saved", nullptr, async_start_saved},
    {"leave", nullptr, async_leave},
    {"purge", nullptr, async_purge},
}};

// The match is exact and case-sensitive. The pointer stays valid for the whole run because it
// points into the static table.
const Command* find_command(std::string_view name) {
  for (const Command& c : kCommands)
    if (c.name == name) return &c;
  return nullptr;
}

// The parameters are taken by value because invoke_command returns while this may still be
// running; the coroutine frame then keeps the App and the JSON document alive until the reply is
// delivered.
asio::awaitable<void> run_async(AsyncCommand command, std::shared_ptr<App> app, json::Value args,
                                Respond respond) {
  Reply reply = co_await command(std::move(app), std::move(args));
  respond(std::move(reply));
}

}  // namespace

// False for an unknown name as well as for a quick command, so it does not tell whether a command
// exists.
bool is_async_command(std::string_view name) {
  const Command* c = find_command(name);
  return c && c->async;
}

// Returns false for an unknown name without calling `respond`, which leaves the answer to the
// caller. True means only that the command was found; its own failure arrives through `respond`.
bool invoke_command(const std::shared_ptr<App>& app, const CommandHost& host, std::string_view name,
                    const json::Value& args, Respond respond) {
  const Command* c = find_command(name);
  if (!c) return false;
  // `host` goes to quick commands only: it is a reference that need not outlive this call, which a
  // spawned coroutine could not rely on.
  if (c->async) {
    runtime::spawn(app->runtime.executor(), run_async(c->async, app, args, std::move(respond)),
                   "Befehl");
  } else {
    respond(c->quick(*app, host, args));
  }
  return true;
}

}  // namespace corvane
