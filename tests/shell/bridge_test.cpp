/*
 * Checks the text that crosses between page and program, using values alone and no window. A
 * message from the page is parsed into an id, a command and argument JSON; replies and events go
 * the other way as script text. Whether a command may run is decided from the window label and the
 * page's origin. The policy test composes a content policy from directives and script hashes. The
 * tests call free functions and share no state, so they can run in any order.
 */
#include "shell/bridge.h"

#include <gtest/gtest.h>

#include "shell/content_policy.h"

namespace corvane::shell {
namespace {

TEST(InvokeMessage, TakesIdCommandAndArguments) {
  // The arguments come back as JSON text, not as parsed values, so whoever handles the command
  // parses them.
  auto m = parse_invoke_message(R"({"id":7,"cmd":"join_network","args":{"code":"CV-AB"}})");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->id, 7u);
  EXPECT_EQ(m->command, "join_network");
  EXPECT_EQ(m->args_json, R"({"code":"CV-AB"})");

  // Missing args become an empty object instead of empty text, which keeps args_json valid JSON.
  auto bare = parse_invoke_message(R"({"id":1,"cmd":"get_state"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args_json, "{}");
}

TEST(InvokeMessage, RefusesWhatOurBridgeNeverSends) {
  // An id has to be a positive integer, so 0, -1, 1.5 and the string "1" all fail, and cmd has to
  // be a string. Text after the closing brace refuses the whole message.
  for (const char* text : {
           "",
           "null",
           "[1,\"get_state\"]",
           "{\"cmd\":\"get_state\"}",
           "{\"id\":0,\"cmd\":\"get_state\"}",
           "{\"id\":-1,\"cmd\":\"get_state\"}",
           "{\"id\":1.5,\"cmd\":\"get_state\"}",
           "{\"id\":\"1\",\"cmd\":\"get_state\"}",
           "{\"id\":1,\"cmd\":5}",
           "{\"id\":1}",
           "{\"id\":1,\"cmd\":\"x\"} trailing",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_invoke_message(text));
  }
}

TEST(BridgeScripts, CarryJsonOnlyAsStringLiterals) {
  // Line and paragraph separators end a statement in older engines; quotes and the closing
  // script tag must not leave the literal.
  EXPECT_EQ(js_string("a\"b\\c"), R"("a\"b\\c")");
  EXPECT_EQ(js_string("\u2028\u2029ü"), R"("\u2028\u2029\u00fc")");
  EXPECT_EQ(js_string("\x01\n"), R"("\u0001\n")");
  EXPECT_EQ(js_string("\xff"), R"("\ufffd")");  // invalid UTF-8 is replaced

  // The JSON is escaped once more to become a string literal, and the leading window.__SHELL__&&
  // makes the script do nothing in a page without that object.
  EXPECT_EQ(reply_script(3, true, R"({"a":1})"),
            R"(window.__SHELL__&&window.__SHELL__.__reply(3,true,"{\"a\":1}");)");
  EXPECT_EQ(reply_script(4, false, "Netzwerk nicht gefunden"),
            R"(window.__SHELL__&&window.__SHELL__.__reply(4,false,"Netzwerk nicht gefunden");)");
  EXPECT_EQ(emit_script("state", "null"),
            R"(window.__SHELL__&&window.__SHELL__.__emit("state","null");)");
  const std::string hostile = emit_script("state", "\");alert(1);(\"");
  EXPECT_EQ(hostile, R"(window.__SHELL__&&window.__SHELL__.__emit("state","\");alert(1);(\"");)");
}

TEST(CommandAccess, OnlyTheCommandWindowOnTheProgramsOwnPages) {
  // No value means the call is allowed; otherwise the text is the reason. Labels are compared with
  // case, so "Main" is not "main".
  EXPECT_EQ(command_refusal("main", true, "main"), std::nullopt);
  EXPECT_EQ(command_refusal("other", true, "main"), "the window other may not call commands");
  EXPECT_EQ(command_refusal("Main", true, "main"), "the window Main may not call commands");
  EXPECT_EQ(command_refusal("main", false, "main"),
            "only the program's own pages may call commands");
}

TEST(CommandAccess, OwnPagesAreThoseOfTheProgramsOrigin) {
  struct Case {
    const char* uri;
    bool own;
  } cases[] = {
      {"corvane://localhost/index.html", true},
      {"corvane://localhost/", true},
      {"corvane://localhost", false},
      {"corvane://localhost.evil.example/", false},
      {"corvane://localhostx/index.html", false},
      {"http://localhost/index.html", false},
      {"about:blank", false},
      {nullptr, false},
  };
  // A null char pointer must not be streamed, so that case prints a word instead.
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.uri), c.own) << (c.uri ? c.uri : "null");
}

TEST(BridgeScripts, TheUserScriptUsesTheRegisteredHandler) {
  // Ties the script to the constant, so that changing the handler's name in one place alone fails
  // here.
  EXPECT_NE(bridge_script().find("messageHandlers." + std::string(kMessageHandler)),
            std::string_view::npos);
}

TEST(ContentPolicy, AddsTheScriptHashes) {
  const std::string csp =
      "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
  // Hashes join an existing script-src in its place; without one, a new directive with 'self' goes
  // at the end. The name must match whole, so script-src-elem does not count, and empty parts
  // between semicolons vanish.
  struct Case {
    std::string csp;
    std::vector<std::string> hashes;
    std::string want;
  } cases[] = {
      {csp, {"'sha256-AAA='"}, csp + "; script-src 'self' 'sha256-AAA='"},
      {"default-src 'self'; script-src 'self'; img-src data:",
       {"'sha256-A='", "'sha256-B='"},
       "default-src 'self'; script-src 'self' 'sha256-A=' 'sha256-B='; img-src data:"},
      {"script-src-elem 'self';  ; default-src 'none' ;",
       {"'sha256-A='"},
       "script-src-elem 'self'; default-src 'none'; script-src 'self' 'sha256-A='"},
      {csp, {}, csp},
  };
  for (const auto& c : cases) EXPECT_EQ(compose_content_policy(c.csp, c.hashes), c.want) << c.csp;
}

}  // namespace
}  // namespace corvane::shell
