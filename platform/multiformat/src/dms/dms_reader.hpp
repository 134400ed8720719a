// The DMS reader: the packed tracks are unpacked into the disk image they came
// from, which is then listed and extracted by the ADF reader.
#pragma once

#include <vector>

#include "../format_table.hpp"

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_dms(const OpenRequest& request);

namespace dms {
// The disk image a DMS archive holds: every disk track at its place, tracks
// the archive leaves out as zeros. Banner and FILEID text tracks are skipped.
std::expected<std::vector<unsigned char>, std::string> unpack_disk(std::string_view path, const ReaderOptions& options);
}  // namespace dms

}  // namespace qlb::multiformat
