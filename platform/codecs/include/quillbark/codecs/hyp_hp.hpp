// HYP's HP method. The stream is a run of blocks, each a 13-bit count of string
// table entries and then one code per entry from an adaptive Huffman tree: a
// byte, a string pair chosen from a table ranked by use, a pair near the previous
// one or near the current entry, or a run of consecutive pairs. An entry that
// refers to a pair stands for the two strings it joins, so a block's text is its
// entries expanded in order. A full table keeps the entries the last ones still
// need into the next block; the count 255 ends the stream. Streams of version 3.x
// use a wider set of near references than later ones.
//
// Memory is fixed (the 8,191-entry string table, the ranked table and the tree,
// about 130 KiB, and a 64 KiB buffer each for input and output): no number in the
// stream sizes anything. Decoding stops at `size`;
// packed data that ends first, a reference to an entry that holds nothing, a string
// that contains itself or a tree that outgrows its arrays ends with an error.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "quillbark/codecs/byte_pipe.hpp"

namespace qlb::codecs {

namespace hyp {
struct HpState;
}

class HypHpDecoder {
 public:
  // `version` is the member's version byte (BCD, 0x25 for version 2.5).
  explicit HypHpDecoder(unsigned version);
  ~HypHpDecoder();
  HypHpDecoder(const HypHpDecoder&) = delete;
  HypHpDecoder& operator=(const HypHpDecoder&) = delete;

  // Pulls packed bytes from `in` as it needs them and pushes exactly `size`
  // unpacked bytes into `out`, or fails.
  std::expected<void, std::string> decode(const ByteSource& in, const ByteSink& out, std::uint64_t size);

 private:
  std::unique_ptr<hyp::HpState> state_;
  bool older_;
};

}  // namespace qlb::codecs
