// The adapter library's 14 entry points as our stand-in DLL exports them, plus the controls
// that tests use to play the part of the programs and the network stack around the adapter.
#pragma once

#include <windows.h>
// after windows.h
#include <ifdef.h>

#include <cstdint>

extern "C" {

using StandinAdapterHandle = void*;
using StandinSessionHandle = void*;
using StandinLoggerCallback = void(WINAPI*)(int level, DWORD64 timestamp, LPCWSTR message);

// Counters and recorded arguments, read by tests through StandinGetStats.
struct StandinStats {
  DWORD create_calls;
  DWORD adapters_open;
  DWORD sessions_open;
  DWORD receive_calls;       // every WintunReceivePacket call
  DWORD empty_receives;      // calls that found the ring empty (last error 259)
  DWORD wait_event_fetches;  // WintunGetReadWaitEvent calls
  DWORD released_packets;
  DWORD sent_packets;  // packets handed over by WintunSendPacket
  DWORD delete_driver_calls;
  DWORD open_calls;
  DWORD last_capacity;
  GUID last_guid;
  WCHAR last_name[64];
  WCHAR last_tunnel_type[64];
  BOOL logger_set;
};

// Failures a test can ask for; each applies to the next matching call only.
enum StandinFailure : DWORD {
  standin_fail_create = 1,
  standin_fail_start_session = 2,
  standin_fail_receive = 3,  // with the error code given as `code`
};
}
