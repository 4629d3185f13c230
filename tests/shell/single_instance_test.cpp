/*
 * Tests how a later start of the program hands its arguments to the one already running, through a
 * lock and a socket file in a shared folder. The first start becomes primary and serves from a
 * GLib main context, which the test has to iterate while the second start runs on another thread.
 * The fixture gives each of its tests a fresh folder. The remaining tests cover the handover's
 * text form and the choice of folder.
 */
#include "shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <optional>
#include <thread>

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "corvane-si-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs the default main context until `done` or the deadline.
  template <typename F>
  void iterate_until(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // FALSE keeps the iteration from blocking, so the deadline is checked on every pass; the short
    // sleep avoids a busy loop.
    while (!done() && std::chrono::steady_clock::now() < deadline)
      g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
  }

  fs::path dir_;
  const std::string id_ = "com.example.test";
};

TEST_F(SingleInstanceTest, ASecondStartHandsItsArgumentsToTheFirst) {
  auto first = SingleInstance::acquire(dir_, id_, {{"corvane"}, "/"});
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->is_primary());
  std::optional<Handover> got;
  first->serve(g_main_context_default(), [&](Handover h) { got = std::move(h); });

  const Handover second_self{{"corvane", "--lang", "en", "Grüße"}, "/home/ada"};
  // std::launch::async forces a thread of its own. A deferred call would not start before
  // second.get(), and iterate_until would wait out its deadline for nothing.
  auto second = std::async(std::launch::async,
                           [&] { return SingleInstance::acquire(dir_, id_, second_self); });
  iterate_until([&] { return got.has_value(); });
  auto s = second.get();
  ASSERT_TRUE(s) << s.error().to_string();
  EXPECT_FALSE(s->is_primary());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, second_self);
}

TEST_F(SingleInstanceTest, AfterTheFirstEndsOrCrashedTheNextStartIsFirst) {
  {
    // The block ends this instance, which must give up the lock and remove its socket file.
    auto first = SingleInstance::acquire(dir_, id_, {});
    ASSERT_TRUE(first && first->is_primary());
  }
  EXPECT_FALSE(fs::exists(dir_ / (id_ + ".sock")));
  // A socket file left by a crash does not make a start think another instance runs.
  std::ofstream(dir_ / (id_ + ".sock")) << "";
  auto next = SingleInstance::acquire(dir_, id_, {});
  ASSERT_TRUE(next) << next.error().to_string();
  EXPECT_TRUE(next->is_primary());
}

TEST_F(SingleInstanceTest, ALockHolderThatDoesNotAnswerFailsTheSecondStart) {
  auto first = SingleInstance::acquire(dir_, id_, {});
  ASSERT_TRUE(first && first->is_primary());
  // The second start can neither take the lock nor reach anyone, so it must fail and not become a
  // second primary.
  fs::remove(dir_ / (id_ + ".sock"));  // lock held, nobody listening
  auto second = SingleInstance::acquire(dir_, id_, {});
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().to_string().starts_with("handing the start to the running instance"));
}

TEST(Handover, RoundTripsAndRefusesOtherText) {
  // An empty argument, a quote and a non-ASCII letter must all survive the trip.
  Handover h{{"a", "", "ü\"x"}, "/tmp"};
  EXPECT_EQ(decode_handover(encode_handover(h)), h);
  // Both fields are required, and args must be an array holding only strings.
  for (const char* text : {"", "[]", R"({"args":[1],"cwd":"/"})", R"({"args":[]})",
                           R"({"cwd":"/"})", R"({"args":"a","cwd":"/"})"})
    EXPECT_FALSE(decode_handover(text)) << text;
  // Arguments that are not UTF-8 arrive with replacement characters instead of failing.
  auto odd = decode_handover(encode_handover({{"\xff"}, "/"}));
  ASSERT_TRUE(odd);
  // These three bytes are U+FFFD in UTF-8.
  EXPECT_EQ(odd->args[0], "\xef\xbf\xbd");
}

TEST(SingleInstanceFolder, RuntimeFolderElseAPrivateTemporaryFolder) {
  // The pid in the id keeps the fallback folder apart from those of other running test processes.
  const std::string id = "com.example.folder-" + std::to_string(getpid());
  setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(single_instance_folder(id), fs::path("/run/user/4242"));

  // A relative path is not accepted as a runtime folder, so the fallback under the temporary
  // folder is used, with the user id in its name.
  setenv("XDG_RUNTIME_DIR", "relative", 1);
  auto fallback = single_instance_folder(id);
  ASSERT_TRUE(fallback) << fallback.error().to_string();
  EXPECT_EQ(*fallback, fs::path(g_get_tmp_dir()) / (id + "-" + std::to_string(getuid())));
  struct stat st {};
  ASSERT_EQ(stat(fallback->c_str(), &st), 0);
  // The mask leaves only the permission bits: full access for the owner, none for group and
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Open to others: someone else may be listening in it.
  chmod(fallback->c_str(), 0755);
  EXPECT_FALSE(single_instance_folder(id));
  fs::remove(*fallback);
  // The environment belongs to the whole process, so the setting is cleared for whatever runs
  // next.
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace corvane::shell
