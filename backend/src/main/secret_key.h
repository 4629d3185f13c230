// The installation's long-lived Ed25519 key, kept in the settings.
#pragma once

#include <optional>
#include <string_view>

#include "base/endpoint_id.h"

namespace corvane {

class App;

// The seed of exactly 64 lower-case hexadecimal characters; none otherwise.
std::optional<SecretKey> decode_secret_key(std::string_view hex);

// The stored key, or a new one stored and saved when the settings hold no
// valid one. Takes the settings mutex itself.
SecretKey load_or_create_secret_key(App& app);

}  // namespace corvane
