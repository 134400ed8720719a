// BCJ2, the x86 branch converter with four inputs: the main stream (code with
// the targets of converted CALL and JMP/Jcc instructions taken out), the CALL
// targets and the jump targets (each a big-endian absolute address), and a
// range-coded stream of bits saying which branch opcodes were converted.
#pragma once

#include <cstdint>
#include <memory>

#include "byte_source.hpp"

namespace qlb::multiformat::sevenzip {

std::unique_ptr<ByteSource> make_bcj2_source(std::unique_ptr<ByteSource> main, std::unique_ptr<ByteSource> call,
                                             std::unique_ptr<ByteSource> jump, std::unique_ptr<ByteSource> range,
                                             std::uint64_t size);

}  // namespace qlb::multiformat::sevenzip
