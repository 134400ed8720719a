// From the file to the header database: the signature header and its CRC, the
// next header (plain, or packed and possibly encrypted, as often as it is
// wrapped), and where each packed stream lies.
#pragma once

#include <cstdint>
#include <vector>

#include "archive_database.hpp"
#include "coder_methods.hpp"
#include "folder_stream.hpp"

namespace qlb::multiformat::sevenzip {

struct OpenedArchive {
  ArchiveDatabase database;
  std::vector<PackedStream> packed;
};

Result<OpenedArchive> read_archive_database(const ArchiveFile& file, CoderEnvironment& env);

// The texts of a wrong password, shared by the header and the entries.
inline constexpr const char* kWrongPasswordHeader =
    "The password is wrong, or the archive's encrypted header is damaged";
inline constexpr const char* kHeaderNeedsPassword = "The 7z archive's header is encrypted: a password is needed to list it";

}  // namespace qlb::multiformat::sevenzip
