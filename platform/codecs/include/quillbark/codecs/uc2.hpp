// UC2's one bitstream, behind every method from 1 to 9 (the levels differ only in
// how hard the packer searched): LZ77 over a 64 KiB window in Huffman blocks whose
// code lengths are coded as changes against the previous block's, read most
// significant bit first out of little-endian 16-bit words. A block ends with the
// distance 64001, the stream with a 0 bit where the next block would start.
//
// The window is preloaded with `history` (the file's master: its last byte sits
// right before the first byte out), so the first matches may reach into it; what
// lies before the history reads as zeros. A history that is not known (UC2's
// built-in dictionary, which we do not have) is passed as empty with
// `history_known` false: a match that reaches before the first byte out then
// fails with kUc2UnknownHistory, so data that never uses it still unpacks. Memory is the window and the code
// tables. The decoder never produces more than `limit` bytes and fails on packed
// data that ends early, a code table that cannot be built or a code no table holds.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

inline constexpr std::string_view kUc2UnknownHistory = "a match reaches into a dictionary that is not known";

std::expected<void, std::string> uc2_decode(const ByteSource& in, const ByteSink& out,
                                            std::span<const unsigned char> history, bool history_known,
                                            std::uint64_t limit);

}  // namespace qlb::codecs
