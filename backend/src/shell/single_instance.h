// One running instance per user: the first process holds an exclusive lock on
// "<identifier>.lock" and listens on the Unix socket "<identifier>.sock" in a private folder
// (the user's runtime folder, else a private folder under the temporary folder). A later start
// finds the lock taken, hands its arguments and working folder over that socket, and ends.
//
// Wire form of a handover: one JSON object {"args": [...], "cwd": "..."}, then end of stream;
// the first process closes the connection once it has read it, which tells the second that the
// handover arrived.
#pragma once

#include <glib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace corvane::shell {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const Handover&) const = default;
};

std::string encode_handover(const Handover& h);
Result<Handover> decode_handover(std::string_view text);

// $XDG_RUNTIME_DIR when it is an absolute path, else "<tmp>/<identifier>-<uid>" (made 0700 and
// checked to be the user's own and closed to others).
Result<std::filesystem::path> single_instance_folder(const std::string& identifier);

class SingleInstance {
 public:
  using OnHandover = std::function<void(Handover)>;

  // Either becomes the first instance (is_primary) or hands `self` to the running one.
  static Result<SingleInstance> acquire(const std::filesystem::path& folder,
                                        const std::string& identifier, const Handover& self);

  SingleInstance(SingleInstance&& other) noexcept;
  SingleInstance& operator=(SingleInstance&&) = delete;
  SingleInstance(const SingleInstance&) = delete;
  ~SingleInstance();

  bool is_primary() const { return lock_fd_ >= 0; }

  // Primary only: serves later starts from `context` (the main loop's), calling `on_handover`
  // there with each one. Connections from other users are refused.
  void serve(GMainContext* context, OnHandover on_handover);

 private:
  SingleInstance() = default;
  struct Server;

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
  std::unique_ptr<Server> server_;  // while serving
};

}  // namespace corvane::shell
