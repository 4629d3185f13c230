// What the packer gathers from the configuration and the page folder, and the C++ source it
// writes from it: the definition of `build_app_context`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace corvane::shell::pack {

struct PackedFile {
  std::string key;  // "/app.js"
  std::vector<std::uint8_t> bytes;
};

struct PackedApp {
  std::string product_name, version, identifier, csp;
  unsigned major = 0, minor = 0, patch = 0;
  std::string package_name, description;
  std::vector<std::string> authors;
  bool global_shell_object = true;
  std::vector<std::string> script_hashes;
  std::vector<PackedFile> assets;  // Brotli streams
  struct Icon {
    int size = 0;
    std::vector<std::uint8_t> png;
  };
  std::vector<Icon> icons;  // smallest first
};

// "MAJOR.MINOR.PATCH" with plain decimal numbers; pre-release or build parts are refused.
Result<void> parse_version(const std::string& text, unsigned& major, unsigned& minor,
                           unsigned& patch);

// Width of a square PNG, read from its header; refuses other files and non-square images.
Result<int> png_square_size(const std::vector<std::uint8_t>& png);

std::string write_context_source(const PackedApp& app);

}  // namespace corvane::shell::pack
