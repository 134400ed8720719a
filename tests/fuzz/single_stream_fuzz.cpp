// The single-stream decoders (LZ4 frame, Brotli, .lzma) as the engine reads them:
// the first input byte picks the kind, the rest is the stream, decoded to its end.
#include <algorithm>
#include <cstring>
#include <vector>

#include "harness_support.hpp"
#include "quillbark/streams/single_stream.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using qlb::streams::StreamKind;
  constexpr StreamKind kKinds[] = {StreamKind::Lz4Frame, StreamKind::Brotli, StreamKind::Lzma};
  const StreamKind kind = kKinds[data[0] % 3];
  std::span<const std::uint8_t> rest(data + 1, size - 1);
  qlb::streams::DecodedReader reader(kind, [&rest](std::span<std::byte> out) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min(out.size(), rest.size());
    if (n == 0) return 0;
    std::memcpy(out.data(), rest.data(), n);
    rest = rest.subspan(n);
    return n;
  });
  qlb::fuzz::OutputBudget budget;
  std::vector<std::byte> buffer(8192);
  for (;;) {
    auto n = reader.read(buffer);
    if (!n || *n == 0 || !budget.take(*n)) break;
  }
  return 0;
}
