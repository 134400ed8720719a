// One decoder of platform/codecs, chosen when the harness is built (QLB_FUZZ_CODEC),
// driven as the ZIP reader drives it: the first bytes give the declared size (and
// the method's parameters), the rest is the compressed data, fed in pieces of
// varying length so that every way of splitting the input is met.
#include <algorithm>
#include <memory>
#include <vector>

#include "harness_support.hpp"
#include "quillbark/codecs/deflate64.hpp"
#include "quillbark/codecs/implode.hpp"
#include "quillbark/codecs/ppmd.hpp"
#include "quillbark/codecs/reduce.hpp"
#include "quillbark/codecs/shrink.hpp"

namespace {

std::unique_ptr<qlb::codecs::StreamDecoder> make(qlb::fuzz::InputCursor& in) {
  const std::uint8_t parameter = in.byte();
  const std::uint64_t declared = in.u32() % (qlb::fuzz::kOutputCap + 1);
  (void)parameter;
#if QLB_FUZZ_CODEC == 1
  return qlb::codecs::make_deflate64_decoder(declared);
#elif QLB_FUZZ_CODEC == 2
  return qlb::codecs::make_implode_decoder(parameter & 0x06, declared);
#elif QLB_FUZZ_CODEC == 3
  return qlb::codecs::make_ppmd_decoder(declared);
#elif QLB_FUZZ_CODEC == 4
  return qlb::codecs::make_reduce_decoder(1 + parameter % 4, declared);
#elif QLB_FUZZ_CODEC == 5
  return qlb::codecs::make_shrink_decoder(declared);
#else
#error "QLB_FUZZ_CODEC names no decoder"
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qlb::fuzz::InputCursor cursor({data, size});
  const std::uint8_t piece_seed = cursor.byte();
  auto decoder = make(cursor);
  std::span<const std::uint8_t> rest = cursor.rest();
  std::vector<std::byte> out(8192);
  qlb::fuzz::OutputBudget budget;
  std::size_t piece = 1 + piece_seed;
  // A decoder that neither takes input nor gives output at the end of its input is stuck:
  // a bound on idle steps keeps that from looking like a hang and lets the harness stop.
  int idle = 0;
  while (idle < 16) {
    const std::size_t take = std::min(piece, rest.size());
    const bool end = take == rest.size();
    auto step = decoder->decode(std::as_bytes(rest.first(take)), out, end);
    if (!step || step->finished) break;
    rest = rest.subspan(step->consumed);
    if (!budget.take(step->produced)) break;
    idle = (step->consumed == 0 && step->produced == 0) ? idle + 1 : 0;
    piece = piece * 5 % 8191 + 1;
  }
  return 0;
}
