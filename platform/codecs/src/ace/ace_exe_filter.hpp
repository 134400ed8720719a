// The EXE mode of ACE 2.0: the archiver made the targets of x86 CALL (E8) and
// JMP (E9) instructions absolute before compressing, so the decoder subtracts
// each opcode's position in the member again. An opcode needs the four bytes after
// it decoded before it can be handled, so the last bytes of a piece wait for the
// next one; at the end of an EXE run an opcode in its last bytes is carried into
// the next run, where that run's mode decides.
#pragma once

#include <cstdint>
#include <vector>

namespace qlb::codecs::ace {

class ExeFilter {
 public:
  // Rewrites `piece` (which starts with the carried bytes) in place and returns how
  // many of its bytes are final; the rest is kept for the next piece. `offset` is
  // the member position of piece[0]; `wide_calls` is the mode's choice of 32-bit
  // call targets; `run_end` says no more bytes of this run follow.
  std::size_t process(std::vector<std::uint8_t>& piece, std::uint64_t offset, bool wide_calls, bool run_end) {
    const std::size_t n = piece.size();
    std::size_t i = 0;
    while (i + 4 < n) {
      const std::uint8_t op = piece[i];
      if (op == 0xE8 && wide_calls) {
        std::uint32_t target = static_cast<std::uint32_t>(piece[i + 1]) | static_cast<std::uint32_t>(piece[i + 2]) << 8 |
                               static_cast<std::uint32_t>(piece[i + 3]) << 16 |
                               static_cast<std::uint32_t>(piece[i + 4]) << 24;
        target -= static_cast<std::uint32_t>(offset + i);
        for (int k = 0; k < 4; ++k) piece[i + 1 + k] = static_cast<std::uint8_t>(target >> (8 * k));
        i += 5;
      } else if (op == 0xE8 || op == 0xE9) {
        std::uint16_t target = static_cast<std::uint16_t>(piece[i + 1] | piece[i + 2] << 8);
        target = static_cast<std::uint16_t>(target - static_cast<std::uint16_t>(offset + i));
        piece[i + 1] = static_cast<std::uint8_t>(target);
        piece[i + 2] = static_cast<std::uint8_t>(target >> 8);
        i += 3;
      } else {
        ++i;
      }
    }
    if (!run_end) return i;
    // The byte where scanning stopped stays as it is; an opcode after it may still
    // be completed by the next run.
    for (std::size_t j = i + 1; j < n; ++j)
      if (piece[j] == 0xE8 || piece[j] == 0xE9) return j;
    return n;
  }
};

}  // namespace qlb::codecs::ace
