// The Windows executable while its core cannot be built here: the start-up, the node and the
// peer-to-peer layer need libsodium, GnuTLS, ngtcp2 and brotli, which have no MinGW builds in
// Debian 12. It carries the product's resources and says what it lacks.
#include <cstdio>

int main() {
  std::fputs(
      "Corvane: this Windows build holds the platform layer only; the core needs libsodium, "
      "GnuTLS, ngtcp2 and brotli built for MinGW.\n",
      stderr);
  return 1;
}
