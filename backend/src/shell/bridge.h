// The page side of the bridge: the user script that defines `__SHELL__`, the message it posts
// for `core.invoke`, and the scripts the shell evaluates in the page to answer and to emit.
//
// Page → shell: window.webkit.messageHandlers.<kMessageHandler>.postMessage(JSON text of
//   {"id": n, "cmd": "name", "args": {...}}).
// Shell → page: __SHELL__.__reply(id, ok, "JSON text") and __SHELL__.__emit("event", "JSON text");
//   the JSON travels as a string literal and is parsed by the page, so no reply can turn into code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::shell {

inline constexpr std::string_view kMessageHandler = "corvaneShell";
// The program's pages are served under this origin by the shell's own URI scheme.
inline constexpr std::string_view kScheme = "corvane";
inline constexpr std::string_view kOrigin = "corvane://localhost";

// True for a URI of the program's own pages (null: false).
bool is_own_page(const char* uri);

// The source of the user script injected at document start into the top frame.
std::string_view bridge_script();

struct InvokeMessage {
  std::uint64_t id = 0;
  std::string command;
  std::string args_json;  // compact JSON of the argument value ({} when the page gave none)
};

Result<InvokeMessage> parse_invoke_message(std::string_view text);

// Why a page may not call commands, or nothing when it may: only the page of the command window,
// and only while it shows one of the program's own pages (`own_page`).
std::optional<std::string> command_refusal(std::string_view window, bool own_page,
                                           std::string_view command_window);

// ok: `payload` is the reply value as JSON text; otherwise it is the text the promise is
// rejected with.
std::string reply_script(std::uint64_t id, bool ok, std::string_view payload);
std::string emit_script(std::string_view event, std::string_view payload_json);

// A JavaScript string literal (double-quoted, ASCII only) holding `text`.
std::string js_string(std::string_view text);

}  // namespace corvane::shell
