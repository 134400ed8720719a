#include "test_support.hpp"

#include <random>
#include <stdexcept>
#include <string_view>

#include "quillbark/testing/support.hpp"

namespace qlb::codecs::tests {
namespace {

std::uint32_t u16(const Bytes& b, std::size_t at) { return b.at(at) | b.at(at + 1) << 8; }
std::uint32_t u32(const Bytes& b, std::size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

}  // namespace

Bytes read_file(const std::filesystem::path& path) {
  std::string bytes = test_support::read_file(path);
  return Bytes(bytes.begin(), bytes.end());
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> data) {
  test_support::write_file(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::vector<RawEntry> read_zip_entries(const std::filesystem::path& zip) {
  Bytes b = read_file(zip);
  std::size_t eocd = b.size() >= 22 ? b.size() - 22 : 0;
  while (eocd > 0 && u32(b, eocd) != 0x06054b50) --eocd;
  if (u32(b, eocd) != 0x06054b50) throw std::runtime_error("no end of central directory in " + zip.string());
  std::size_t count = u16(b, eocd + 10);
  std::size_t at = u32(b, eocd + 16);
  std::vector<RawEntry> entries;
  for (std::size_t i = 0; i < count; ++i) {
    if (u32(b, at) != 0x02014b50) throw std::runtime_error("bad central header in " + zip.string());
    RawEntry e;
    e.flags = static_cast<std::uint16_t>(u16(b, at + 8));
    e.method = static_cast<std::uint16_t>(u16(b, at + 10));
    e.crc32 = u32(b, at + 16);
    std::size_t csize = u32(b, at + 20);
    e.uncompressed_size = u32(b, at + 24);
    std::size_t name_len = u16(b, at + 28), extra_len = u16(b, at + 30), comment_len = u16(b, at + 32);
    std::size_t local = u32(b, at + 42);
    e.name.assign(reinterpret_cast<const char*>(&b.at(at + 46)), name_len);
    at += 46 + name_len + extra_len + comment_len;
    if (u32(b, local) != 0x04034b50) throw std::runtime_error("bad local header in " + zip.string());
    std::size_t data_at = local + 30 + u16(b, local + 26) + u16(b, local + 28);
    e.data.assign(b.begin() + static_cast<std::ptrdiff_t>(data_at),
                  b.begin() + static_cast<std::ptrdiff_t>(data_at + csize));
    entries.push_back(std::move(e));
  }
  return entries;
}

std::expected<Bytes, std::string> decode_in_pieces(StreamDecoder& decoder, std::span<const std::uint8_t> data,
                                                   std::size_t in_piece, std::size_t out_piece,
                                                   std::size_t out_limit) {
  Bytes out;
  Bytes buf(out_piece);
  std::size_t pos = 0;
  int idle = 0;
  for (;;) {
    std::size_t n = std::min(in_piece, data.size() - pos);
    bool last = pos + n == data.size();
    auto step = decoder.decode(std::as_bytes(data.subspan(pos, n)), std::as_writable_bytes(std::span(buf)), last);
    if (!step) return std::unexpected(step.error());
    if (step->consumed > n || step->produced > buf.size()) return std::unexpected("decoder overstepped its spans");
    pos += step->consumed;
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(step->produced));
    if (out.size() > out_limit) return std::unexpected("decoder wrote past the declared size");
    if (step->finished) return out;
    idle = (step->consumed == 0 && step->produced == 0) ? idle + 1 : 0;
    if (idle > 2) return std::unexpected("decoder stalled");
  }
}

std::uint32_t crc32_of(std::span<const std::uint8_t> data) {
  return test_support::crc32_of(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

Bytes far_match_data(std::size_t size, std::uint32_t seed) {
  static const char* const words[] = {"archive", "bark",  "quill", "window", "stream", "decoder", "match",
                                      "length",  "tree",  "code",  "bit",    "entry",  "folder",  "name",
                                      "size",    "crc",   "zip",   "method", "data",   "byte"};
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(size);
  while (out.size() < size) {
    switch (rng() % 4) {
      case 0:
      case 1: {  // fresh words
        std::size_t n = 2000 + rng() % 6000;
        for (std::size_t i = 0; i < n && out.size() < size; ++i) {
          const char* w = words[rng() % 20];
          while (*w) out.push_back(static_cast<std::uint8_t>(*w++));
          out.push_back(rng() % 7 == 0 ? '\n' : ' ');
          if (rng() % 5 == 0) out.push_back(static_cast<std::uint8_t>('0' + rng() % 10));
        }
        break;
      }
      case 2: {  // a repeat from 33 to 64 KiB back
        if (out.size() < 70000) break;
        std::size_t dist = 33 * 1024 + rng() % (31 * 1024);
        std::size_t len = 300 + rng() % 3000;
        std::size_t from = out.size() - dist;
        for (std::size_t i = 0; i < len && out.size() < size; ++i) out.push_back(out[from + i]);
        break;
      }
      default: {  // a long run: lengths past 258 in one match
        std::size_t len = 1000 + rng() % 70000;
        std::uint8_t b = static_cast<std::uint8_t>('a' + rng() % 26);
        for (std::size_t i = 0; i < len && out.size() < size; ++i) out.push_back(b);
        break;
      }
    }
  }
  out.resize(size);
  return out;
}

Bytes ppmd_test_data(std::uint32_t text_seed, std::uint32_t record_seed) {
  Bytes d = far_match_data(3 * 1024 * 1024, text_seed);
  std::mt19937 rng(record_seed);
  for (std::uint32_t i = 0; d.size() < 4 * 1024 * 1024; ++i) {
    for (int k = 0; k < 4; ++k) d.push_back(static_cast<std::uint8_t>((i * 2654435761u) >> (8 * k)));
    d.push_back(static_cast<std::uint8_t>(rng() % 16));
    d.push_back(static_cast<std::uint8_t>(0x40 + rng() % 64));
  }
  return d;
}

int run_command(const std::string& command) { return test_support::run_shell(command); }

std::filesystem::path fixtures_dir() {
  return test_support::fixtures_dir().value_or(std::filesystem::path("../shared/fixtures"));
}

}  // namespace qlb::codecs::tests
