// corvane-raw-send SRC DST PORT TEXT: writes one IPv4 UDP packet carrying TEXT, with any source
// address, into the machine's routing through a raw socket, as a member's misbehaving program
// could. The scenarios use it to forge sources on the virtual adapter.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::uint16_t header_checksum(const std::uint8_t* h) {
  std::uint32_t sum = 0;
  for (int i = 0; i < 20; i += 2) sum += std::uint32_t(h[i]) << 8 | h[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace

int main(int argc, char** argv) {
  in_addr src{}, dst{};
  if (argc != 5 || inet_pton(AF_INET, argv[1], &src) != 1 ||
      inet_pton(AF_INET, argv[2], &dst) != 1) {
    std::fprintf(stderr, "usage: corvane-raw-send SRC DST PORT TEXT\n");
    return 2;
  }
  const auto port = static_cast<std::uint16_t>(std::atoi(argv[3]));
  const std::string text = argv[4];
  const std::size_t total = 20 + 8 + text.size();
  std::vector<std::uint8_t> p(total, 0);
  p[0] = 0x45;
  p[2] = std::uint8_t(total >> 8);
  p[3] = std::uint8_t(total);
  p[8] = 64;  // TTL
  p[9] = 17;  // UDP
  std::memcpy(&p[12], &src, 4);
  std::memcpy(&p[16], &dst, 4);
  const std::uint16_t sum = header_checksum(p.data());
  p[10] = std::uint8_t(sum >> 8);
  p[11] = std::uint8_t(sum);
  p[20] = 0x27;  // source port 9998
  p[21] = 0x0E;
  p[22] = std::uint8_t(port >> 8);
  p[23] = std::uint8_t(port);
  p[24] = std::uint8_t((8 + text.size()) >> 8);
  p[25] = std::uint8_t(8 + text.size());  // checksum 0: none, allowed for UDP over IPv4
  std::memcpy(&p[28], text.data(), text.size());

  const int s = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);  // the header is ours (IP_HDRINCL)
  if (s < 0) {
    std::fprintf(stderr, "corvane-raw-send: socket: %s\n", std::strerror(errno));
    return 1;
  }
  const int on = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = dst;
  const ssize_t n = sendto(s, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
  if (n != static_cast<ssize_t>(p.size())) {
    std::fprintf(stderr, "corvane-raw-send: sendto: %s\n", std::strerror(errno));
    return 1;
  }
  return 0;
}
