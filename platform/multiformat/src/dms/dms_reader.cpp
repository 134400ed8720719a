#include "dms_reader.hpp"

#include "../adf/adf_reader.hpp"
#include "../cbm/image_reader.hpp"
#include "../disk/disk_image.hpp"
#include "quillbark/codecs/dms.hpp"
#include "quillbark/common/crc16.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::dms {
namespace {

using disk::be16;
using disk::be32;

constexpr std::size_t kHeader = 56, kTrackHeader = 20;
constexpr std::size_t kTrack = 11264;  // 11 sectors of 512 bytes, both sides
// A DMS file holds at most a disk's tracks and a few text tracks; a file far
// larger than the largest disk is not read into memory.
constexpr std::uint64_t kMaxFile = 8u << 20;
constexpr unsigned kMaxTracks = 84;  // DD and HD disks have 80; some were formatted to 84

std::uint16_t crc_of(std::span<const unsigned char> bytes) { return qlb::crc16_update(0, bytes); }

// Encrypted tracks: each byte is XORed with the key, which then takes the
// packed byte in. The key starts from the password's CRC-16 and runs on
// through every track.
void decrypt(std::span<unsigned char> bytes, std::uint16_t& key) {
  for (auto& b : bytes) {
    const unsigned char packed = b;
    b = static_cast<unsigned char>(b ^ key);
    key = static_cast<std::uint16_t>((key >> 1) + packed);
  }
}

}  // namespace

std::expected<std::vector<unsigned char>, std::string> unpack_disk(std::string_view path, const ReaderOptions& options) {
  auto bytes = cbm::load_image(path, kMaxFile, "DMS");
  if (!bytes) return std::unexpected(bytes.error());
  const std::span<const unsigned char> file(*bytes);
  if (file.size() < kHeader || std::string_view(reinterpret_cast<const char*>(file.data()), 4) != "DMS!")
    return std::unexpected(std::string("The file is not a DMS archive"));
  if (crc_of(file.subspan(4, 50)) != be16(file, 54)) return std::unexpected(std::string("The DMS header fails its CRC"));
  const unsigned info = be16(file, 10);
  const std::size_t track_size = (info & 0x10) ? 2 * kTrack : kTrack;
  std::optional<std::uint16_t> key;
  if (info & 0x02) {
    if (!options.password || options.password->empty())
      return std::unexpected(std::string("The DMS archive is encrypted: a password is needed"));
    key = crc_of(std::span(reinterpret_cast<const unsigned char*>(options.password->data()), options.password->size()));
  }

  std::vector<unsigned char> image;
  codecs::DmsDecoder decoder;
  bool first_encrypted = true;
  for (std::size_t at = kHeader; at + kTrackHeader <= file.size();) {
    const auto h = file.subspan(at, kTrackHeader);
    if (h[0] != 'T' || h[1] != 'R') {
      if (image.empty()) return std::unexpected(qlb::format("DMS track header missing at byte {}", at));
      break;  // data appended after the archive
    }
    if (crc_of(h.first(18)) != be16(h, 18)) return std::unexpected(qlb::format("The DMS track header at byte {} fails its CRC", at));
    const auto number = static_cast<std::int16_t>(be16(h, 2));
    const std::size_t packed_len = be16(h, 6), stage1 = be16(h, 8), size = be16(h, 10);
    const unsigned flags = h[12], mode = h[13];
    if (packed_len > file.size() - at - kTrackHeader)
      return std::unexpected(qlb::format("The DMS archive is cut short: track {} ends early", number));
    std::vector<unsigned char> packed(file.begin() + static_cast<std::ptrdiff_t>(at + kTrackHeader),
                                      file.begin() + static_cast<std::ptrdiff_t>(at + kTrackHeader + packed_len));
    at += kTrackHeader + packed_len;
    // The CRC covers the packed bytes as stored, encrypted or not.
    if (crc_of(packed) != be16(h, 16)) return std::unexpected(qlb::format("DMS track {} fails its CRC", number));
    const bool was_encrypted = key.has_value();
    if (key) decrypt(packed, *key);
    // Banners (negative numbers) and FILEID.DIZ texts (not a whole track) carry no disk data.
    if (number < 0 || size != track_size) continue;
    if (number >= static_cast<int>(kMaxTracks)) return std::unexpected(qlb::format("DMS track {} lies past the end of a disk", number));
    auto track = decoder.decode_track(mode, flags, packed, stage1, size);
    if (!track && was_encrypted && first_encrypted)
      return std::unexpected(std::string("The password of the DMS archive is wrong"));
    if (!track) return std::unexpected(qlb::format("DMS track {} is damaged: {}", number, track.error()));
    std::uint16_t sum = 0;
    for (const unsigned char b : *track) sum = static_cast<std::uint16_t>(sum + b);
    if (sum != be16(h, 14) && was_encrypted && first_encrypted)
      return std::unexpected(std::string("The password of the DMS archive is wrong"));
    if (was_encrypted) first_encrypted = false;
    if (sum != be16(h, 14)) {
      // Heavy packers are known to get a track's last byte wrong; its sum tells what it was.
      const auto diff = static_cast<std::uint16_t>(be16(h, 14) - sum);
      if ((mode == 5 || mode == 6) && !track->empty() && track->back() + diff <= 0xFF)
        track->back() = static_cast<unsigned char>(track->back() + diff);
      else
        return std::unexpected(qlb::format("DMS track {} fails its checksum", number));
    }
    const std::size_t place = static_cast<std::size_t>(number) * track_size;
    if (image.size() < place + track_size) image.resize(place + track_size, 0);
    std::copy(track->begin(), track->end(), image.begin() + static_cast<std::ptrdiff_t>(place));
  }
  if (image.empty()) return std::unexpected(std::string("The DMS archive holds no disk tracks"));
  image.resize(std::max(image.size(), 80 * track_size), 0);
  return image;
}

}  // namespace qlb::multiformat::dms

namespace qlb::multiformat {

std::expected<std::unique_ptr<FormatReader>, std::string> open_dms(const OpenRequest& request) {
  auto image = dms::unpack_disk(request.path, request.options);
  if (!image) return std::unexpected(image.error());
  auto reader = adf::read_floppy(disk::image_in_memory(std::move(*image)), request.options);
  if (!reader) return std::unexpected("The disk inside the DMS archive cannot be read: " + reader.error());
  return reader;
}

}  // namespace qlb::multiformat
