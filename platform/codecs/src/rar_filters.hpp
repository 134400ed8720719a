// The six standard RAR 2.9/3.x filter programs, run natively. A writer sends each
// filter as RarVM bytecode; every RAR writer only ever sends these six programs, so
// they are recognised by their length and CRC-32 instead of being interpreted, and
// each rewrites one finished block of output: E8 and E8E9 turn absolute x86 call and
// jump targets back into relative ones, ITANIUM does the same for IA-64 branch
// bundles, DELTA, RGB and AUDIO undo per-channel prediction.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qlb::codecs::detail {

enum class RarFilterType { e8, e8e9, itanium, delta, rgb, audio };

// The largest block a filter may work on: the VM's memory.
constexpr std::uint32_t kRarFilterMemory = 0x40000;

std::optional<RarFilterType> identify_rar_filter(std::span<const std::uint8_t> code);

// Rewrites `block` with the filter, `registers` holding the program's start values
// (R0 to R6) and `file_offset` the block's position in the file. `scratch` is
// working room the caller keeps between calls.
std::expected<void, std::string> run_rar_filter(RarFilterType type, std::vector<std::uint8_t>& block,
                                                const std::array<std::uint32_t, 7>& registers,
                                                std::uint32_t file_offset, std::vector<std::uint8_t>& scratch);

}  // namespace qlb::codecs::detail
