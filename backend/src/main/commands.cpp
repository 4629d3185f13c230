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
    std::lock_guard lock(app.config_mu);
    app.config.name = sanitize_name(name);
    save_config(app.data_dir, app.config);
  }
  app.changed.notify_one();
  return null_reply();
}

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
  if (!host.write_clipboard) return std::unexpected(std::string("clipboard unavailable"));
  auto r = host.write_clipboard(text);
  if (!r) return error_reply(r.error());
  return null_reply();
}

// ---- commands on the runtime

Reply start_reply(const Result<void>& r) {
  return r ? null_reply() : error_reply(r.error());
}

asio::awaitable<Reply> create_network(std::shared_ptr<App> app, std::string name) {
  std::string clean = sanitize_name(name);
  Result<void> r = co_await start_network(app, Role::host, std::move(clean), std::nullopt);
  co_return start_reply(r);
}

asio::awaitable<Reply> join_network(std::shared_ptr<App> app, std::string code) {
  auto id = parse_invite_code(code);
  if (!id) co_return error_reply(id.error());
  if (load_or_create_secret_key(*app).public_id() == *id)
    co_return error_reply(
        Error(tr("Das ist dein eigener Code – starte dein Netzwerk einfach über „Wieder starten“.",
                 "That’s your own code – just start your network with “Start again”.")));
  Result<void> r = co_await start_network(app, Role::member, std::string(), *id);
  co_return start_reply(r);
}

asio::awaitable<Reply> start_saved(std::shared_ptr<App> app, std::string host_id) {
  std::optional<SavedNetwork> saved;
  {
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
  if (saved->role == Role::member) host = *id;
  Result<void> r = co_await start_network(app, saved->role, saved->name, host);
  co_return start_reply(r);
}

asio::awaitable<Reply> leave(std::shared_ptr<App> app) {
  co_await stop_node(app);
  co_return null_reply();
}

asio::awaitable<Reply> purge(std::shared_ptr<App> app) {
  co_await stop_node(app);
  // A closure of plain pointers: g++ 12 destroys a temporary closure with
  // members of a co_await expression twice. App outlives the job.
  const App* a = app.get();
  auto r = co_await runtime::run_blocking(a->runtime.blocking(),
                                          [a] { return purge_system_changes(a->data_dir); });
  if (!r) co_return error_reply(r.error());
  if (!*r) co_return error_reply(r->error());
  co_return null_reply();
}

// Checks the arguments inside the task, then runs the handler and answers.
// (No co_await inside a conditional expression: g++ 12 destroys its
// temporaries twice there.)
asio::awaitable<void> run_async(std::shared_ptr<App> app, std::string name, json::Value args,
                                Respond respond) {
  Reply reply;
  if (name == "create_network") {
    auto n = string_arg(args, name, "name");
    if (n)
      reply = co_await create_network(app, std::move(*n));
    else
      reply = error_reply(n.error());
  } else if (name == "join_network") {
    auto c = string_arg(args, name, "code");
    if (c)
      reply = co_await join_network(app, std::move(*c));
    else
      reply = error_reply(c.error());
  } else if (name == "start_saved") {
    auto h = string_arg(args, name, kHostIdKey);
    if (h)
      reply = co_await start_saved(app, std::move(*h));
    else
      reply = error_reply(h.error());
  } else if (name == "leave") {
    reply = co_await leave(app);
  } else {
    reply = co_await purge(app);
  }
  respond(std::move(reply));
}

constexpr std::array<std::string_view, 5> kAsync = {"create_network", "join_network", "start_saved",
                                                    "leave", "purge"};

}  // namespace

bool is_async_command(std::string_view name) {
  for (auto n : kAsync)
    if (n == name) return true;
  return false;
}

bool invoke_command(const std::shared_ptr<App>& app, const CommandHost& host, std::string_view name,
                    const json::Value& args, Respond respond) {
  if (is_async_command(name)) {
    runtime::spawn(app->runtime.executor(),
                   run_async(app, std::string(name), args, std::move(respond)), "Befehl");
    return true;
  }
  if (name == "get_state") {
    respond(get_state(*app));
  } else if (name == "set_language") {
    auto e = bool_arg(args, name, "english");
    respond(e ? set_language(*e) : error_reply(e.error()));
  } else if (name == "set_name") {
    auto n = string_arg(args, name, "name");
    respond(n ? set_name(*app, *n) : error_reply(n.error()));
  } else if (name == "forget_network") {
    auto h = string_arg(args, name, kHostIdKey);
    respond(h ? forget_network(*app, *h) : error_reply(h.error()));
  } else if (name == "copy_text") {
    auto t = string_arg(args, name, "text");
    respond(t ? copy_text(host, *t) : error_reply(t.error()));
  } else {
    return false;
  }
  return true;
}

}  // namespace corvane
