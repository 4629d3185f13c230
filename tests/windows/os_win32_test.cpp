// The Win32 primitives: library loading, events and the wait, interface lookup.
#include <gtest/gtest.h>

#include <fstream>

#include "os/win32/dynamic_library_win32.h"
#include "os/win32/event_win32.h"
#include "os/win32/interface_index_win32.h"
#include "test_paths.h"

namespace corvane::win32 {
namespace {

using corvane::testing::exe_dir;
using corvane::testing::TempDir;

// Each result is asserted before it is dereferenced, so a failed load ends the test with its error
// text instead of reading a value that isn't there.
TEST(DynamicLibrary, LoadsAndResolvesTheStandIn) {
  auto lib = DynamicLibrary::load(exe_dir() / "wintun_standin.dll");
  ASSERT_TRUE(lib) << lib.error().to_string();
  auto p = lib->symbol("WintunStartSession");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_NE(*p, nullptr);
}

TEST(DynamicLibrary, FailuresCarryTheSystemError) {
  TempDir dir;
  { std::ofstream(dir.path() / "not-a-pe.dll") << "plain text, no PE header"; }
  struct Case {
    const char* name;
    std::filesystem::path path;
    const char* code;
  } cases[] = {
      {"missing file", dir.path() / "absent.dll", "(os error 126)"},
      {"not a PE image", dir.path() / "not-a-pe.dll", "(os error 193)"},
  };
  // The message is the same in both cases, so only the cause tells them apart: 126 is Windows'
  // code for a module that can't be found, 193 for a file that isn't a valid image.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lib = DynamicLibrary::load(c.path);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().message(), "LoadLibraryExW failed");
    ASSERT_EQ(lib.error().causes().size(), 1u);
    EXPECT_NE(lib.error().causes()[0].find(c.code), std::string::npos) << lib.error().to_string();
  }
}

TEST(DynamicLibrary, MissingEntryPointIsGetProcAddressFailed) {
  auto lib = DynamicLibrary::load(exe_dir() / "wintun_missing_entry.dll");
  ASSERT_TRUE(lib) << lib.error().to_string();
  // An entry point that does resolve shows that the library is usable, so the failure below is
  // down to the missing name alone (127, procedure not found).
  EXPECT_TRUE(lib->symbol("WintunAllocateSendPacket"));
  auto p = lib->symbol("WintunSendPacket");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "GetProcAddress failed");
  ASSERT_EQ(p.error().causes().size(), 1u);
  EXPECT_NE(p.error().causes()[0].find("(os error 127)"), std::string::npos);
}

TEST(DynamicLibrary, RestoresTheThreadErrorMode) {
  // Two starting modes are needed: a load that always put back 0, or always left
  // SEM_FAILCRITICALERRORS set, would pass with one and fail with the other. The file is absent,
  // so it is the failure path that must restore the mode.
  for (DWORD before : {DWORD(0), DWORD(SEM_FAILCRITICALERRORS)}) {
    SCOPED_TRACE(before);
    ASSERT_TRUE(SetThreadErrorMode(before, nullptr));
    (void)DynamicLibrary::load(exe_dir() / "absent.dll");
    EXPECT_EQ(GetThreadErrorMode(), before);
  }
  // The last pass leaves SEM_FAILCRITICALERRORS set on this thread, which later tests would
  // inherit.
  SetThreadErrorMode(0, nullptr);
}

TEST(DynamicLibrary, UnloadsOnceWhenTheOwnerGoes) {
  auto path = exe_dir() / "wintun_missing_entry.dll";
  {
    auto lib = DynamicLibrary::load(path);
    ASSERT_TRUE(lib);
    // Both objects die at the closing brace, but just one may release the module. GetModuleHandleW
    // adds no reference, so the probes don't keep it loaded themselves.
    DynamicLibrary moved = std::move(*lib);
    EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
  }
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST(Event, AutoResetAndTheLowerIndexWins) {
  auto a = Event::create();
  auto b = Event::create();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->set());
  ASSERT_TRUE(b->set());
  // Both signalled: the first handle is reported, and only it is consumed.
  EXPECT_EQ(wait_any(a->handle(), b->handle()).kind, WaitResult::first);
  EXPECT_EQ(wait_any(a->handle(), b->handle()).kind, WaitResult::second);
  // A zero timeout polls: a timeout here means the waits above have used up both signals.
  EXPECT_EQ(WaitForSingleObject(a->handle(), 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(b->handle(), 0), DWORD(WAIT_TIMEOUT));
}

TEST(Event, WaitOnAClosedHandleFails) {
  auto a = Event::create();
  auto b = Event::create();
  ASSERT_TRUE(a && b);
  // Copied before close(), so that the wait gets a value which no longer names an open handle.
  // Create no handle in between, since Windows may reuse the value.
  HANDLE stale = b->handle();
  ASSERT_TRUE(b->close());
  EXPECT_EQ(wait_any(a->handle(), stale).kind, WaitResult::failed);
}

TEST(InterfaceByAlias, FindsLoopbackAndNamesTheUnknown) {
  // Under Wine the aliases are the Linux interface names.
  auto lo = interface_by_alias("lo");
  if (!lo) GTEST_SKIP() << "no interface called lo here: " << lo.error().to_string();
  EXPECT_NE(lo->luid, 0u);
  EXPECT_NE(lo->index, 0u);

  auto none = interface_by_alias("corvane-no-such-interface");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().to_string().find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace corvane::win32
