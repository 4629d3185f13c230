/*
 * Carries commands and events between the shell and its pages. A call from the page arrives as
 * JSON text and becomes an InvokeMessage; is_own_page and command_refusal supply the decision
 * whether it may run. The answer goes back as a script from reply_script, matched to the waiting
 * promise by the message's id, while emit_script addresses listeners by event name and expects no
 * answer. The C++ side keeps no state: pending calls and listeners live in the page.
 */
#include "shell/bridge.h"

#include <nlohmann/json.hpp>

namespace corvane::shell {

namespace {

// Resolves/rejects by id; handlers get {event, payload}. A handler that throws does not keep the
// others from running. The object is frozen so that a page script cannot replace `invoke`.
constexpr std::string_view kBridge = R"JS((function () {
  'use strict';
  if (window.__SHELL__) return;
  var handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.corvaneShell;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;

  function invoke(cmd, args) {
    return new Promise(function (resolve, reject) {
      if (!handler) { reject('the shell bridge is not available'); return; }
      var id = nextId++;
      var text;
      try {
        text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
      } catch (e) {
        reject(String(e && e.message || e));
        return;
      }
      pending.set(id, { resolve: resolve, reject: reject });
      handler.postMessage(text);
    });
  }

  function listen(event, callback) {
    var name = String(event);
    var entry = { callback: callback };
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(entry);
    return Promise.resolve(function unlisten() {
      var set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }

  function reply(id, ok, text) {
    var p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (!ok) { p.reject(text); return; }
    var value;
    try { value = JSON.parse(text); } catch (e) { p.reject(String(e.message)); return; }
    p.resolve(value);
  }

  function emit(event, text) {
    var set = listeners.get(event);
    if (!set || set.size === 0) return;
    var payload = JSON.parse(text);
    Array.from(set).forEach(function (entry) {
      try { entry.callback({ event: event, payload: payload }); }
      catch (e) { console.error(e); }
    });
  }

  var shell = Object.freeze({
    core: Object.freeze({ invoke: invoke }),
    event: Object.freeze({ listen: listen }),
    __reply: reply,
    __emit: emit
  });
  Object.defineProperty(window, '__SHELL__', { value: shell, writable: false, configurable: false });
})();
)JS";

}  // namespace

std::string_view bridge_script() {
  return kBridge;
}

Result<InvokeMessage> parse_invoke_message(std::string_view text) {
  // With exceptions turned off, malformed text yields a discarded value, which the next line turns
  // into an error.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("bridge message is not a JSON object");
  auto id = j.find("id");
  auto cmd = j.find("cmd");
  // The page counts ids from 1, so 0 is refused along with negative, fractional and string ids.
  if (id == j.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0)
    return fail("bridge message without a valid id");
  if (cmd == j.end() || !cmd->is_string()) return fail("bridge message without a command name");
  InvokeMessage m;
  m.id = id->get<std::uint64_t>();
  m.command = cmd->get<std::string>();
  auto args = j.find("args");
  // Any JSON type is accepted here, even null or an array; checking the shape is left to whoever
  // reads args_json.
  m.args_json = args == j.end() ? "{}" : args->dump();
  return m;
}

bool is_own_page(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u.starts_with(kOrigin) && u.size() > kOrigin.size() && u[kOrigin.size()] == '/';
}

std::optional<std::string> command_refusal(std::string_view window, bool own_page,
                                           std::string_view command_window) {
  // The window is tested before the page, so a foreign window gets this reason whatever it shows.
  if (window != command_window)
    return "the window " + std::string(window) + " may not call commands";
  if (!own_page) return "only the program's own pages may call commands";
  return std::nullopt;
}

// The result includes its quotes, so callers paste it into a script as it is: a"b becomes "a\"b".
std::string js_string(std::string_view text) {
  // ensure_ascii keeps U+2028/U+2029 and every other non-ASCII character escaped; invalid UTF-8
  // is replaced rather than thrown on.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// For id 7 and the payload null this gives __reply(7,true,"null"), which the page parses back to
// the value null. With `ok` false the text is not parsed, so it may be any message. The leading
// test makes the script do nothing in a page without the bridge.
std::string reply_script(std::uint64_t id, bool ok, std::string_view payload) {
  return "window.__SHELL__&&window.__SHELL__.__reply(" + std::to_string(id) + "," +
         (ok ? "true" : "false") + "," + js_string(payload) + ");";
}

// The payload must be valid JSON, because __emit parses it outside the try that shields the
// listeners.
std::string emit_script(std::string_view event, std::string_view payload_json) {
  return "window.__SHELL__&&window.__SHELL__.__emit(" + js_string(event) + "," +
         js_string(payload_json) + ");";
}

}  // namespace corvane::shell
