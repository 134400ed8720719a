// UC2's one bitstream, behind every method from 1 to 9 (the levels differ only in
// how hard the packer searched): LZ77 over a 64 KiB window in Huffman blocks whose
// code lengths are coded as changes against the previous block's, read most
// significant bit first out of little-endian 16-bit words. A block ends with the
// distance 64001, the stream with a 0 bit where the next block would start.
//
// The window is preloaded with a history (the file's master: its last byte sits
// right before the first byte out), so the first matches may reach into it; what
// lies before the history reads as zeros. Some history bytes may be unknown (they
// came from UC2's built-in dictionary, which we do not have), and so may all that
// lies before the history; data that never copies them still unpacks. Memory is
// the window, its unknown-byte flags and the code tables. The decoder never
// produces more than `limit` bytes and fails on packed data that ends early, a
// code table that cannot be built or a code no table holds.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

struct Uc2History {
  std::span<const unsigned char> bytes;
  std::span<const unsigned char> unknown;  // empty, or one flag per byte: nonzero where it is not known
  bool unknown_before = false;             // what lies before `bytes` is not known either
};

inline constexpr std::string_view kUc2UnknownHistory = "a match copies bytes that are not known";

// With `unknown_out` null, a byte copied from an unknown one fails with
// kUc2UnknownHistory. Otherwise such bytes go out as placeholders and one flag per
// byte out is appended to `unknown_out` (for a master, whose unknown bytes matter
// only where a file copies them).
std::expected<void, std::string> uc2_decode(const ByteSource& in, const ByteSink& out, const Uc2History& history,
                                            std::uint64_t limit, std::vector<unsigned char>* unknown_out = nullptr);

}  // namespace qlb::codecs
