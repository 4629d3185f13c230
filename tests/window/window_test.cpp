// The shell's window under Xvfb, driven from outside as a user and a window manager would: the
// page served by the shell talks to a scripted command handler, the content policy refuses
// foreign loads, a second start hands over and exits 0, closing runs the close hook.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "test_process.h"
#include "virtual_display.h"

namespace corvane::window_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const Rgb kDark{13, 17, 24};
const Rgb kLight{243, 237, 226};

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    std::string templ = (fs::temp_directory_path() / "corvane-window-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
    for (const char* sub : {"run", "home", "data"}) fs::create_directory(dir_ / sub);
    chmod((dir_ / "run").c_str(), 0700);
    display_ = std::make_unique<VirtualDisplay>();
    ASSERT_TRUE(display_->ok()) << "Xvfb did not start";
  }

  void TearDown() override {
    display_.reset();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  std::map<std::string, std::string> env() const {
    std::map<std::string, std::string> e = {
        {"DISPLAY", display_->name()},
        {"XDG_RUNTIME_DIR", (dir_ / "run").string()},
        {"HOME", (dir_ / "home").string()},
        {"XDG_CACHE_HOME", (dir_ / "home" / "cache").string()},
        {"XDG_DATA_HOME", (dir_ / "home" / "data").string()},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
        // Xvfb has no GL worth the name.
        {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
        {"LANG", "C.UTF-8"},
    };
    // The web process sandbox refuses to run as root; only the test ever turns it off.
    if (geteuid() == 0) e["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1";
    return e;
  }

  std::vector<std::string> app_args(std::vector<std::string> extra) const {
    std::vector<std::string> a = {app_, (dir_ / "data").string()};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }

  // Waits until exactly the window titled "Corvane" is shown, or gives up.
  std::vector<WindowBox> wait_windows(std::size_t want, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto w = display_->shown_windows("Corvane");
      if (w.size() == want || std::chrono::steady_clock::now() >= deadline) return w;
      std::this_thread::sleep_for(50ms);
    }
  }

  json wait_report(TestProcess& app) {
    auto report = app.wait_line("REPORT ", 90s);
    if (!report) {
      std::string all;
      for (const auto& l : app.lines()) all += l + "\n";
      ADD_FAILURE() << "the page sent no report; the app printed:\n" << all;
      return json::object();
    }
    return json::parse(*report);
  }

  fs::path dir_;
  std::unique_ptr<VirtualDisplay> display_;
  std::string app_ = WINDOW_TEST_APP;
};

// `directive` may be reported in its finer form ("script-src-elem").
bool has_violation(const json& report, const std::string& directive, const std::string& uri) {
  for (const auto& v : report["violations"])
    if (v["directive"].get<std::string>().starts_with(directive) &&
        v["uri"].get<std::string>().starts_with(uri))
      return true;
  return false;
}

TEST_F(WindowTest, PageTalksToTheShellUnderItsPolicyAndASecondStartHandsOver) {
  TestProcess app(app_args({}), env());
  ASSERT_TRUE(app.started());
  json r = wait_report(app);
  ASSERT_FALSE(r.contains("error")) << r["error"];

  EXPECT_EQ(r["shellType"], "object");
  EXPECT_EQ(r["first"]["counter"], 1);
  EXPECT_EQ(r["first"]["name"], "Ada");
  EXPECT_TRUE(r["bumpReply"].is_null());
  ASSERT_GE(r["events"].size(), 1u);
  EXPECT_EQ(r["events"][0]["counter"], 3);
  EXPECT_EQ(r["second"]["counter"], 3);
  EXPECT_EQ(r["calls"]["thrower"], r["events"].size());
  EXPECT_EQ(r["calls"]["removed"], 0);
  EXPECT_EQ(r["calls"]["names"][0], "state");
  EXPECT_EQ(r["failed"], "Absichtlich fehlgeschlagen: mit „Grund“");
  EXPECT_EQ(r["unknown"], "unknown command no_such_command");
  EXPECT_EQ(r["dropped"], "the command gave no reply");
  EXPECT_TRUE(r["copied"].is_null());
  // The script was decoded as UTF-8.
  EXPECT_EQ(r["text"], "Grüße – „ok“");

  // Own files and data: images load; foreign origins and the inline script are refused.
  EXPECT_EQ(r["selfImage"], "loaded");
  EXPECT_EQ(r["dataImage"], "loaded");
  EXPECT_EQ(r["remoteImage"], "refused");
  EXPECT_EQ(r["remoteScript"], "refused");
  EXPECT_FALSE(r["inlineRan"]);
  EXPECT_TRUE(has_violation(r, "img-src", "http://127.0.0.1:9")) << r["violations"];
  EXPECT_TRUE(has_violation(r, "script-src", "http://127.0.0.1:9")) << r["violations"];

  EXPECT_EQ(app.wait_line("CLIPBOARD ", 10s), "CV-Grüße – „ok“");

  auto windows = wait_windows(1, 10s);
  ASSERT_EQ(windows.size(), 1u);
  const WindowBox w = windows[0];
  EXPECT_EQ(w.width, 460);
  EXPECT_EQ(w.height, 720);
  EXPECT_EQ(w.x, (display_->width() - 460) / 2);
  EXPECT_EQ(w.y, (display_->height() - 720) / 2);
  // The page leaves its top transparent: the dark background of window and web view shows.
  EXPECT_EQ(display_->pixel(w.x + 6, w.y + 6), kDark);

  const fs::path shot = dir_ / "window.png";
  const std::string import =
      "import -display " + display_->name() + " -window root " + shot.string();
  ASSERT_EQ(std::system(import.c_str()), 0);
  EXPECT_GT(fs::file_size(shot), 1000u);
  EXPECT_GT(display_->distinct_colours(w), 20u) << "the window looks blank";
  fs::copy_file(shot, fs::path(SCREENSHOT_DIR) / "window.png",
                fs::copy_options::overwrite_existing);

  EXPECT_TRUE(fs::is_directory(dir_ / "data" / "webview"));
  EXPECT_EQ(display_->icon_sizes(w.id), (std::vector<int>{32, 16}));

  // Minimised and without focus; a second start, even without a display, hands over and ends
  // with 0, and the first brings its window back with the focus.
  display_->unmap(w.id);
  ASSERT_EQ(wait_windows(0, 5s).size(), 0u);
  display_->focus_root();
  auto second_env = env();
  second_env["DISPLAY"] = "";
  TestProcess second(app_args({"--lang", "en"}), second_env);
  EXPECT_EQ(second.wait_exit(20s), 0);
  EXPECT_FALSE(second.saw_line("SETUP"));
  auto handed = app.wait_line("SECOND_START ", 10s);
  ASSERT_TRUE(handed);
  json h = json::parse(*handed);
  EXPECT_EQ(h["args"].back(), "en");
  EXPECT_FALSE(h["cwd"].get<std::string>().empty());
  ASSERT_EQ(wait_windows(1, 5s).size(), 1u);
  const auto focus_deadline = std::chrono::steady_clock::now() + 5s;
  while (!display_->has_focus(w.id) && std::chrono::steady_clock::now() < focus_deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(display_->has_focus(w.id));

  // Closing with "a network running": hidden at once, then the stop, then exit code 0.
  display_->request_close(w.id);
  EXPECT_TRUE(app.wait_line("CLOSE_REQUESTED main", 10s));
  EXPECT_EQ(wait_windows(0, 5s).size(), 0u);
  EXPECT_TRUE(app.wait_line("STOPPED", 10s));
  EXPECT_EQ(app.wait_exit(20s), 0);
  EXPECT_TRUE(app.saw_line("EXIT 0"));

  // No clipboard manager runs here: the copied text is still served after the exit.
  EXPECT_EQ(display_->clipboard_text(), "CV-Grüße – „ok“");
  display_->take_clipboard();
}

// The window hidden by closing during a network stays hidden: a second start before the stop has
// ended does not bring it back.
TEST_F(WindowTest, ASecondStartWhileTheStopRunsLeavesTheWindowHidden) {
  TestProcess app(app_args({"--slow-stop"}), env());
  ASSERT_TRUE(app.started());
  wait_report(app);
  auto windows = wait_windows(1, 10s);
  ASSERT_EQ(windows.size(), 1u);
  display_->request_close(windows[0].id);
  EXPECT_TRUE(app.wait_line("CLOSE_REQUESTED main", 10s));
  ASSERT_EQ(wait_windows(0, 5s).size(), 0u);

  auto second_env = env();
  second_env["DISPLAY"] = "";
  TestProcess second(app_args({}), second_env);
  EXPECT_EQ(second.wait_exit(20s), 0);
  ASSERT_TRUE(app.wait_line("SECOND_START ", 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(display_->shown_windows("Corvane").empty());
  EXPECT_FALSE(app.saw_line("STOPPED")) << "the stop ended before the check";

  EXPECT_TRUE(app.wait_line("STOPPED", 10s));
  EXPECT_EQ(app.wait_exit(20s), 0);
}

TEST_F(WindowTest, LightThemeAndClosingWithoutANetworkEndsAtOnce) {
  TestProcess app(app_args({"--theme", "light", "--close-at-once"}), env());
  ASSERT_TRUE(app.started());
  wait_report(app);
  auto windows = wait_windows(1, 10s);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(display_->pixel(windows[0].x + 6, windows[0].y + 6), kLight);

  display_->request_close(windows[0].id);
  EXPECT_TRUE(app.wait_line("CLOSE_REQUESTED main", 10s));
  EXPECT_EQ(app.wait_exit(20s), 0);
  EXPECT_FALSE(app.saw_line("STOPPED"));
}

TEST_F(WindowTest, IconsAreSizedForTheScaleFactor) {
  auto e = env();
  e["GDK_SCALE"] = "2";
  TestProcess app(app_args({"--close-at-once"}), e);
  ASSERT_TRUE(app.started());
  wait_report(app);
  auto windows = wait_windows(1, 10s);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].width, 920);
  EXPECT_EQ(display_->icon_sizes(windows[0].id), (std::vector<int>{64, 32}));
  display_->request_close(windows[0].id);
  EXPECT_EQ(app.wait_exit(20s), 0);
}

// The program's own page, served from the packed ui/: its script runs under the policy (it
// subscribes, asks for the state and tells its language) and it draws the home screen.
TEST_F(WindowTest, TheProgramsPageLoadsUnderThePolicy) {
  app_ = REAL_PAGE_APP;
  TestProcess app(app_args({}), env());
  ASSERT_TRUE(app.started());
  ASSERT_TRUE(app.wait_line("INVOKE get_state", 60s));
  // C.UTF-8 names no language, which the web view reports as English.
  ASSERT_EQ(app.wait_line("INVOKE set_language ", 10s), "{\"english\":true}");
  auto windows = wait_windows(1, 10s);
  ASSERT_EQ(windows.size(), 1u);
  // Fonts and logo take a moment after the first paint.
  std::this_thread::sleep_for(1500ms);
  const fs::path shot = dir_ / "page.png";
  const std::string import =
      "import -display " + display_->name() + " -window root " + shot.string();
  ASSERT_EQ(std::system(import.c_str()), 0);
  EXPECT_GT(display_->distinct_colours(windows[0]), 50u) << "the page looks blank";
  fs::copy_file(shot, fs::path(SCREENSHOT_DIR) / "page.png", fs::copy_options::overwrite_existing);

  display_->request_close(windows[0].id);
  EXPECT_TRUE(app.wait_line("CLOSE_REQUESTED main", 10s));
  EXPECT_EQ(app.wait_exit(20s), 0);
}

// A confirmation box of the page is a dialog of the window, titled as the window; closing it
// declines.
TEST_F(WindowTest, TheConfirmationBoxIsADialogOfTheWindow) {
  TestProcess app(app_args({"--confirm", "--close-at-once"}), env());
  ASSERT_TRUE(app.started());
  wait_report(app);
  auto windows = wait_windows(2, 10s);
  ASSERT_EQ(windows.size(), 2u) << "no box titled Corvane besides the window";
  const auto box = std::find_if(windows.begin(), windows.end(),
                                [](const WindowBox& w) { return w.width != 460; });
  ASSERT_NE(box, windows.end());
  EXPECT_FALSE(app.saw_line("INVOKE confirmed"));
  display_->request_close(box->id);
  EXPECT_EQ(app.wait_line("INVOKE confirmed ", 10s), "{\"answer\":false}");
  windows = wait_windows(1, 5s);
  ASSERT_EQ(windows.size(), 1u);
  display_->request_close(windows[0].id);
  EXPECT_EQ(app.wait_exit(20s), 0);
}

// The page's language follows the user's locale variables even where that locale is not generated
// (this machine has only C.UTF-8): the shell tells the web view the preferred languages.
TEST_F(WindowTest, ThePageTakesItsLanguageFromTheLocaleVariables) {
  app_ = REAL_PAGE_APP;
  struct Case {
    std::map<std::string, std::string> vars;
    const char* want;
  };
  const Case cases[] = {
      {{{"LANG", "de_DE.UTF-8"}}, "{\"english\":false}"},
      {{{"LANG", "C.UTF-8"}, {"LC_MESSAGES", "de_AT.UTF-8"}}, "{\"english\":false}"},
      {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "en_GB:de"}}, "{\"english\":true}"},
  };
  for (const Case& c : cases) {
    auto e = env();
    for (const auto& [name, value] : c.vars) e[name] = value;
    SCOPED_TRACE(c.want);
    TestProcess app(app_args({"--close-at-once"}), e);
    ASSERT_TRUE(app.started());
    ASSERT_TRUE(app.wait_line("INVOKE get_state", 60s));
    EXPECT_EQ(app.wait_line("INVOKE set_language ", 10s), c.want);
    auto windows = wait_windows(1, 10s);
    ASSERT_EQ(windows.size(), 1u);
    display_->request_close(windows[0].id);
    EXPECT_EQ(app.wait_exit(20s), 0);
  }
}

}  // namespace
}  // namespace corvane::window_test
