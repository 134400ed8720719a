/*
 * Maps each MultiFormatKind to the function that opens its format. kFormats pairs kinds with
 * openers: most rows name a format's own reader, and the rest are instances of the libarchive
 * template. reader_for scans the table for the asked kind. A kind with no row gets
 * open_not_yet_readable.
 */
#include "format_table.hpp"

#include <array>

#include "ace/ace_reader.hpp"
#include "adf/adf_reader.hpp"
#include "arc/arc_reader.hpp"
#include "arj/arj_reader.hpp"
#include "atr/atr_reader.hpp"
#include "cbm/d64_reader.hpp"
#include "cbm/lynx_reader.hpp"
#include "cbm/t64_reader.hpp"
#include "compress/compress_reader.hpp"
#include "dms/dms_reader.hpp"
#include "fat12/fat12_reader.hpp"
#include "ha/ha_reader.hpp"
#include "hdf/hdf_reader.hpp"
#include "hyp/hyp_reader.hpp"
#include "jar/jar_reader.hpp"
#include "lha/lha_reader.hpp"
#include "libarchive/libarchive_reader.hpp"
#include "lzx/lzx_reader.hpp"
#include "not_yet.hpp"
#include "packice/pack_ice_reader.hpp"
#include "rar/rar_reader.hpp"
#include "sevenzip/sevenzip_reader.hpp"
#include "sq/sq_reader.hpp"
#include "sqz/sqz_reader.hpp"
#include "uc2/uc2_reader.hpp"
#include "zoo/zoo_reader.hpp"

namespace qlb::multiformat {
namespace {

// Fixing the container and filter as template arguments makes each pair a plain function whose
// address fits OpenReader; libarchive<Container::Tar, Filter::Gzip> opens a tar inside gzip, and
// Container::Raw with a filter opens a lone compressed stream.
template <Container C, Filter F = Filter::None>
std::expected<std::unique_ptr<FormatReader>, std::string> libarchive(const OpenRequest& request) {
  return open_with_libarchive(request, LibarchiveFormat{C, F});
}

// kind is the table's key, and open is the function reader_for hands back for it.
struct FormatRow {
  MultiFormatKind kind;
  OpenReader open;
};

using K = MultiFormatKind;

// One row per kind. Kinds still on open_not_yet_readable get readers of their own
// in platform/multiformat/<format>/, each replacing its row here.
constexpr std::array kFormats = {
    FormatRow{K::SevenZip, open_7z},
    FormatRow{K::Rar, open_rar},
    FormatRow{K::Zip, libarchive<Container::Zip>},
    FormatRow{K::Tar, libarchive<Container::Tar>},
    FormatRow{K::Tgz, libarchive<Container::Tar, Filter::Gzip>},
    FormatRow{K::Tbz, libarchive<Container::Tar, Filter::Bzip2>},
    FormatRow{K::TarZ, libarchive<Container::Tar, Filter::Compress>},
    FormatRow{K::Txz, libarchive<Container::Tar, Filter::Xz>},
    FormatRow{K::Tzst, libarchive<Container::Tar, Filter::Zstd>},
    FormatRow{K::Lha, open_lha},
    FormatRow{K::Cab, libarchive<Container::Cab>},
    FormatRow{K::Gz, libarchive<Container::Raw, Filter::Gzip>},
    FormatRow{K::Bz2, libarchive<Container::Raw, Filter::Bzip2>},
    FormatRow{K::Xz, libarchive<Container::Raw, Filter::Xz>},
    FormatRow{K::Zst, libarchive<Container::Raw, Filter::Zstd>},
    FormatRow{K::Z, open_compress_stream},
    FormatRow{K::Ace, open_ace},
    FormatRow{K::Arc, open_arc},
    FormatRow{K::Arj, open_arj},
    FormatRow{K::Zoo, open_zoo},
    FormatRow{K::Sq, open_sq},
    FormatRow{K::Sqz, open_sqz},
    FormatRow{K::Ice, open_ice},
    FormatRow{K::PackIce, open_pack_ice},
    FormatRow{K::Hyp, open_hyp},
    FormatRow{K::Ha, open_ha},
    FormatRow{K::Jar, open_jar},
    FormatRow{K::Uc2, open_uc2},
    FormatRow{K::Lzx, open_lzx},
    FormatRow{K::Lynx, open_lynx},
    FormatRow{K::T64, open_t64},
    FormatRow{K::D64, open_d64},
    FormatRow{K::Adf, open_adf},
    FormatRow{K::Hdf, open_hdf},
    FormatRow{K::Fat12, open_fat12},
    FormatRow{K::Dms, open_dms},
    FormatRow{K::Atr, open_atr},
};

}  // namespace

// Rows are scanned in order, so if a kind had two rows, the first one would win.
OpenReader reader_for(MultiFormatKind kind) {
  for (const auto& row : kFormats)
    if (row.kind == kind) return row.open;
  return open_not_yet_readable;  // a kind added to the name rule before its row
}

}  // namespace qlb::multiformat
