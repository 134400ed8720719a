// HYP's HP decoder on its own, pulled as the HYP reader pulls it: the first byte sets
// the length of the first piece handed out, the second is the member's version byte,
// then come the declared size and the packed data. The pieces vary in length, so
// every way of splitting a block's bits over pulls is met.
#include <algorithm>

#include "harness_support.hpp"
#include "quillbark/codecs/hyp_hp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qlb::fuzz::InputCursor cursor({data, size});
  std::size_t piece = 1 + cursor.byte();
  const unsigned version = cursor.byte();
  const std::uint64_t declared = cursor.u32() % (qlb::fuzz::kOutputCap + 1);
  std::span<const std::uint8_t> rest = cursor.rest();
  qlb::codecs::ByteSource in = [&](std::span<unsigned char> buffer) -> std::expected<std::size_t, std::string> {
    const std::size_t n = std::min({piece, buffer.size(), rest.size()});
    std::copy_n(rest.data(), n, buffer.data());
    rest = rest.subspan(n);
    piece = piece * 5 % 8191 + 1;
    return n;
  };
  qlb::fuzz::OutputBudget budget;
  qlb::codecs::ByteSink out = [&](std::span<const char> bytes) -> std::expected<void, std::string> {
    if (!budget.take(bytes.size())) return std::unexpected(std::string("output cap reached"));
    return {};
  };
  qlb::codecs::HypHpDecoder decoder(version);
  (void)decoder.decode(in, out, declared);
  return 0;
}
