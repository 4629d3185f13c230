// The Win32 primitives behind os/: library loading, events and the wait, interface lookup, file
// replacement.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <thread>

#include "os/event.h"
#include "os/file_replace.h"
#include "os/interface.h"
#include "os/library.h"
#include "os/wait.h"
#include "test_paths.h"

namespace corvane::os {
namespace {

using corvane::testing::exe_dir;
using corvane::testing::TempDir;

TEST(Library, LoadsAndResolvesTheStandIn) {
  EXPECT_EQ(library_file_name("wintun"), "wintun.dll");
  auto lib = Library::load(exe_dir() / "wintun.dll");
  ASSERT_TRUE(lib) << lib.error().to_string();
  auto p = lib->symbol("WintunStartSession");
  ASSERT_TRUE(p) << p.error().to_string();
  EXPECT_NE(*p, nullptr);
}

TEST(Library, LoadFailuresCarryTheSystemError) {
  TempDir dir;
  std::ofstream(dir.path() / "not-a-pe.dll") << "plain text, no PE header";
  struct Case {
    const char* name;
    std::filesystem::path path;
    const char* code;
  } cases[] = {
      {"missing file", dir.path() / "absent.dll", "(os error 126)"},
      {"not a PE image", dir.path() / "not-a-pe.dll", "(os error 193)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lib = Library::load(c.path);
    ASSERT_FALSE(lib);
    EXPECT_EQ(lib.error().message(), "LoadLibraryExW failed");
    ASSERT_EQ(lib.error().causes().size(), 1u);
    EXPECT_NE(lib.error().causes()[0].find(c.code), std::string::npos) << lib.error().to_string();
  }
}

TEST(Library, MissingEntryPointIsGetProcAddressFailed) {
  auto lib = Library::load(exe_dir() / "wintun_missing_entry.dll");
  ASSERT_TRUE(lib) << lib.error().to_string();
  EXPECT_TRUE(lib->symbol("WintunAllocateSendPacket"));
  auto p = lib->symbol("WintunSendPacket");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "GetProcAddress failed");
  ASSERT_EQ(p.error().causes().size(), 1u);
  EXPECT_NE(p.error().causes()[0].find("(os error 127)"), std::string::npos);
}

TEST(Library, RestoresTheThreadErrorModeItFound) {
  for (DWORD before : {DWORD(0), DWORD(SEM_NOGPFAULTERRORBOX), DWORD(SEM_FAILCRITICALERRORS)}) {
    SCOPED_TRACE(before);
    ASSERT_TRUE(SetThreadErrorMode(before, nullptr));
    (void)Library::load(exe_dir() / "absent.dll");
    EXPECT_EQ(GetThreadErrorMode(), before);
  }
  SetThreadErrorMode(0, nullptr);
}

TEST(Library, UnloadsOnceWhenTheLastOwnerGoes) {
  auto path = exe_dir() / "wintun_missing_entry.dll";
  {
    auto lib = Library::load(path);
    ASSERT_TRUE(lib);
    Library moved = std::move(*lib);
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
  const WaitHandle both[] = {a->handle(), b->handle()};
  // Both signalled: the first is reported and only it is consumed.
  EXPECT_EQ(wait_any(both), 0u);
  EXPECT_EQ(wait_any(both), 1u);
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(a->handle()), 0), DWORD(WAIT_TIMEOUT));
  EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(b->handle()), 0), DWORD(WAIT_TIMEOUT));
}

TEST(Event, ClosedEventsNeitherSetNorWait) {
  auto a = Event::create();
  auto b = Event::create();
  ASSERT_TRUE(a && b);
  const WaitHandle stale = b->handle();
  ASSERT_TRUE(b->close());
  EXPECT_FALSE(b->set());
  EXPECT_TRUE(b->close());  // a second close has nothing left to do
  const WaitHandle handles[] = {a->handle(), stale};
  auto r = wait_any(handles);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("(os error 6)"), std::string::npos) << r.error().to_string();
}

TEST(Event, AnImpossibleWaitResultComesBackAsItIs) {
  // A mutex whose owner ended without releasing it: the wait reports WAIT_ABANDONED_0, which
  // is no index of the handles; the caller (the reader loop) treats it as fatal.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  ASSERT_NE(mutex, nullptr);
  std::thread([mutex] { WaitForSingleObject(mutex, INFINITE); }).join();
  auto other = Event::create();
  ASSERT_TRUE(other);
  const WaitHandle handles[] = {reinterpret_cast<WaitHandle>(mutex), other->handle()};
  auto r = wait_any(handles);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::size_t(WAIT_ABANDONED_0));
  CloseHandle(mutex);
}

TEST(Interface, AliasToLuidToIndexAndBack) {
  // Under Wine the aliases are the Linux interface names.
  auto luid = interface_luid_from_alias("lo");
  if (!luid) GTEST_SKIP() << "no interface called lo here: " << luid.error().to_string();
  auto index = interface_index_from_luid(*luid);
  ASSERT_TRUE(index) << index.error().to_string();
  EXPECT_NE(*index, 0u);
  auto alias = interface_alias_from_index(*index);
  ASSERT_TRUE(alias) << alias.error().to_string();
  EXPECT_EQ(*alias, "lo");

  auto none = interface_luid_from_alias("corvane-none");
  ASSERT_FALSE(none);
  EXPECT_NE(none.error().to_string().find("(os error "), std::string::npos);
}

TEST(ReplaceFile, WritesAndReplacesWholeFiles) {
  TempDir dir;
  const auto path = dir.path() / "wintun.dll";
  const std::uint8_t first[] = {1, 2, 3, 4};
  const std::uint8_t second[] = {9};
  ASSERT_TRUE(replace_file(path, first));
  ASSERT_TRUE(replace_file(path, second));
  EXPECT_EQ(std::filesystem::file_size(path), 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "wintun.dll.new"));

  auto refused = replace_file(dir.path() / "no-such-folder" / "wintun.dll", first);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string().find("(os error 3)"), std::string::npos)
      << refused.error().to_string();
}

}  // namespace
}  // namespace corvane::os
