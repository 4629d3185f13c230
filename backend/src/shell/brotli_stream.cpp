/*
 * Unpacks a complete Brotli stream held in memory into a string, one buffer at a time, and reports
 * truncated, corrupt or overlong input as an error.
 */
#include "shell/brotli_stream.h"

#include <brotli/decode.h>

#include <memory>

namespace corvane::shell {

Result<std::string> brotli_decompress(std::span<const std::uint8_t> stream) {
  // The deleter frees the decoder on every return below.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return fail("BrotliDecoderCreateInstance failed");

  std::string out;
  std::size_t avail_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::uint8_t buffer[16384];
  for (;;) {
    // The output window restarts each round while the input position carries over: 40000 bytes
    // arrive as 16384, 16384 and 7232.
    std::size_t avail_out = sizeof buffer;
    std::uint8_t* next_out = buffer;
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    // Appended before the result is examined, since the final round delivers bytes too.
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (avail_in != 0) return fail("brotli stream followed by extra bytes");
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      // The whole input was offered at once, so a request for more means it ended early; an empty
      // stream lands here.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return fail("brotli stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
        return fail(std::string("brotli stream is corrupt: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
  }
}

}  // namespace corvane::shell
