// The track packers of the Amiga disk packer DMS: none, simple (run-length),
// quick, medium, deep (adaptive Huffman) and heavy 1 and 2 (static Huffman),
// each but the last two followed by a run-length stage. Tracks are decoded one
// after the other by one decoder, because a track may go on from the state the
// previous one left (its ring and tables). Every track's output has a size
// given by the caller and bounded by it (at most one HD track); input and
// output are never read or written past their ends.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qlb::codecs {

class DmsDecoder {
 public:
  DmsDecoder();
  ~DmsDecoder();

  // Decodes one track. `stage1` is the length after the first stage (the LZ
  // or Huffman stage), `size` the final length; `flags` bit 0 keeps the state
  // for the next track, bit 1 reads new heavy tables, bit 2 runs the
  // run-length stage after heavy.
  std::expected<std::vector<unsigned char>, std::string> decode_track(unsigned mode, unsigned flags,
                                                                      std::span<const unsigned char> packed,
                                                                      std::size_t stage1, std::size_t size);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace qlb::codecs
