// corvane-key-id SEED: the endpoint id (64 lower-case hex) of the Ed25519 seed SEED (64 lower-case
// hex), as the program derives it. The scenarios write seeds into the settings files and need
// every id before the first driver starts.
#include <cstdio>
#include <string_view>

#include "main/secret_key.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: corvane-key-id SEED\n");
    return 2;
  }
  auto key = corvane::decode_secret_key(argv[1]);
  if (!key) {
    std::fprintf(stderr, "corvane-key-id: the seed must be 64 lower-case hexadecimal characters\n");
    return 2;
  }
  std::printf("%s\n", key->public_id().to_hex().c_str());
  return 0;
}
