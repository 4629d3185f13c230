// The library's messages through the log callback, across the DLL boundary. A program of its own:
// the callback is registered once per process.
#include <gtest/gtest.h>

#include "base/log.h"
#include "standin.h"
#include "test_paths.h"
#include "tun/adapter.h"
#include "tun/wintun_library.h"

namespace corvane {
namespace {

TEST(WintunLog, TheLibrarysMessagesReachTheLog) {
  corvane::testing::TempDir dir;
  auto library = install_and_load_wintun(dir.path());  // keeps the module and its callback
#ifdef CORVANE_REAL_WINTUN
  GTEST_SKIP() << "the build holds the real wintun.dll";
#endif
  ASSERT_TRUE(library) << library.error().to_string();
  auto standin = corvane::testing::Standin::attach(dir.path() / "wintun.dll");
  if (!standin) GTEST_SKIP() << "the build holds the real wintun.dll";
  (void)create_adapter(dir.path());  // registers the callback
  ASSERT_TRUE(standin->stats().logger_set);

  log::install(*log::LogFilter::parse("debug"), /*colour=*/false, log::Output::standard_output);
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(standin->log(0, L"Adapter bereit"));
  EXPECT_TRUE(standin->log(1, L"Warnung"));
  EXPECT_TRUE(standin->log(2, L"Fehler \u00e4"));
  EXPECT_TRUE(standin->log(7, L"seltsam"));
  EXPECT_TRUE(standin->log(0, nullptr));
  const std::string out = ::testing::internal::GetCapturedStdout();
  for (const char* line : {" INFO wintun: WinTun: Adapter bereit", " WARN wintun: WinTun: Warnung",
                           "ERROR wintun: WinTun: Fehler \xC3\xA4",
                           "DEBUG wintun: WinTun: seltsam (with invalid log level 7)",
                           " INFO wintun: WinTun: Null pointer received"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

}  // namespace
}  // namespace corvane
