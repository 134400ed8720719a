/*
 * Maps a RAR compression version to its decoder; the 1.5 decoder gets only the memory limit
 * because its window size is fixed.
 */
#include "quillbark/codecs/rar.hpp"

#include "rar15.hpp"
#include "rar20.hpp"
#include "rar29.hpp"

namespace qlb::codecs {

std::expected<std::unique_ptr<RarDecoder>, std::string> make_rar_decoder(RarVersion version,
                                                                         std::uint32_t dictionary_size,
                                                                         std::uint64_t memory_limit) {
  switch (version) {
    case RarVersion::v29:
      return detail::make_rar29_decoder(dictionary_size, memory_limit);
    case RarVersion::v20:
      return detail::make_rar20_decoder(dictionary_size, memory_limit);
    case RarVersion::v15:
      return detail::make_rar15_decoder(memory_limit);
  }
  // Reached only for a value outside the three listed versions, since each case returns.
  return std::unexpected(std::string("unknown RAR compression version"));
}

}  // namespace qlb::codecs
