// The RISC-V branch converter (7z method 0B, xz filter 0x0B): JAL targets and
// AUIPC+instruction pairs were turned from pc-relative into absolute addresses
// when packed, and are turned back here. It works on 2-byte steps with 8 bytes of
// look-ahead, so the decoder holds a 64 KiB stage and nothing that grows; it never
// reads past the input it is given nor writes past the output span. The last
// bytes of the stream, too few to hold an instruction pair, pass unchanged.
#pragma once

#include <cstdint>
#include <memory>

#include "quillbark/codecs/stream_decoder.hpp"

namespace qlb::codecs {

std::unique_ptr<StreamDecoder> make_riscv_decoder(std::uint32_t start_offset = 0);

}  // namespace qlb::codecs
