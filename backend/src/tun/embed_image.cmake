# Writes the bytes of INPUT as the body of wintun_image() into OUTPUT (a C++ source).
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.new"
  "// Generated from the built adapter library; do not edit.\n"
  "#include \"tun/wintun_image.h\"\n\n"
  "namespace corvane {\n\n"
  "namespace {\nalignas(16) const std::uint8_t kImage[] = {\n${bytes}\n};\n}  // namespace\n\n"
  "std::span<const std::uint8_t> wintun_image() { return kImage; }\n\n"
  "}  // namespace corvane\n")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
