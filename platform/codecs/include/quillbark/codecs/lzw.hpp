// The dynamic LZW of the DOS-era archivers: codes of 9 bits growing to a maximum,
// least significant bit first, code 256 clearing the table. Two families use it:
// ZOO (13 bits, 257 ends the data, the first free code is 258) and ARC's crunched
// (method 8, 12 bits) and squashed (method 9, 13 bits) members, which have no end
// code and inherit the grouped code reading of Unix compress: codes come in groups
// of eight, and a change of width or a clear drops the rest of the group. Memory
// is one table of at most 2^max_bits codes and one string's worth of output.
#pragma once

#include <expected>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

struct LzwOptions {
  unsigned max_bits = 13;      // 9 to 16
  bool end_code = true;        // 257 ends the data (and is no table code); else the packed bytes do
  bool grouped_codes = false;  // the compress-style groups of eight codes
  // 256 clears the table; without it (Unix compress outside block mode) 256 is the
  // first table code.
  bool clear_code = true;
};

// Unpacks all of the data. Packed data that stops before the end code, or a code
// the table cannot hold yet, ends with an error naming `entry`.
std::expected<void, std::string> lzw_decode(const ByteSource& in, const ByteSink& out, const LzwOptions& options,
                                            const std::string& entry);

}  // namespace qlb::codecs
