#include "hyp_reader.hpp"

#include <array>
#include <utility>
#include <vector>

#include "../dos_text.hpp"
#include "../member_list_reader.hpp"
#include "quillbark/codecs/hyp_hp.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kFixed = 22;
constexpr unsigned kStored = 0;
constexpr unsigned kHp = 1;

// The checksum adds each packed byte and then turns the sum left by one bit.
template <typename Byte>
void add_to_checksum(std::uint32_t& sum, std::span<Byte> bytes) {
  for (Byte c : bytes) {
    sum += static_cast<unsigned char>(c);
    sum = (sum << 1) | (sum >> 31);
  }
}

std::expected<std::vector<ListedMember>, std::string> read_members(const ArchiveFile& file) {
  std::vector<ListedMember> members;
  std::uint64_t at = 0;
  std::vector<unsigned char> h(kFixed + 255);
  while (at < file.length()) {
    auto got = file.read_at(at, h);
    if (!got) return std::unexpected(got.error());
    auto head = std::span<const unsigned char>(h.data(), *got);
    const bool marked = head.size() >= 3 && head[0] == 0x1A;
    const bool stored = marked && head[1] == 'S' && head[2] == 'T';
    const bool packed_hp = marked && head[1] == 'H' && head[2] == 'P';
    if (!stored && !packed_hp) {
      if (at == 0) return std::unexpected(std::string("The file is not a HYP archive"));
      return std::unexpected(std::string("A HYP member header is damaged"));
    }
    if (head.size() < kFixed || head.size() < kFixed + head[21])
      return std::unexpected(std::string("The HYP archive is cut short (a header runs past the end)"));
    ListedMember m;
    m.method = stored ? kStored : kHp;
    m.version = head[3];
    const std::uint32_t packed = le32(head, 4);
    m.header.size = le32(head, 8);
    m.header.size_known = true;
    m.header.compressed = packed;
    m.check = le32(head, 16);
    m.header.name = dos_name(head.subspan(kFixed, head[21]));
    m.data = at + kFixed + head[21];
    if (stored && packed != m.header.size) return std::unexpected(std::string("A HYP member header is damaged"));
    if (packed > file.length() - m.data)
      return std::unexpected(qlb::format("The data of '{}' runs past the end of the archive", m.header.name));
    at = m.data + packed;
    members.push_back(std::move(m));
  }
  if (members.empty()) return std::unexpected(std::string("The file is not a HYP archive"));
  return members;
}

class HypReader final : public MemberListReader {
 public:
  using MemberListReader::MemberListReader;

 private:
  std::expected<void, std::string> unpack(const ListedMember& m, const codecs::ByteSink& sink) override {
    const std::string& name = m.header.name;
    std::uint32_t sum = 0;
    codecs::ByteSink summed = [&](std::span<const char> bytes) {
      add_to_checksum(sum, bytes);
      return sink(bytes);
    };
    auto copied = m.method == kHp ? unpack_hp(m, sink, sum) : copy_stored(file(), m.data, m.header.size, summed);
    if (!copied) return std::unexpected(qlb::format("Cannot unpack '{}': {}", name, copied.error()));
    if (sum != m.check) return std::unexpected(qlb::format("Checksum error in '{}'", name));
    return {};
  }

  // The checksum covers every packed byte, also those past the last one the decoder needed.
  std::expected<void, std::string> unpack_hp(const ListedMember& m, const codecs::ByteSink& sink, std::uint32_t& sum) {
    auto range = file().range(m.data, m.header.compressed);
    codecs::ByteSource summed = [&](std::span<unsigned char> buffer) -> std::expected<std::size_t, std::string> {
      auto got = range(buffer);
      if (got) add_to_checksum(sum, buffer.first(*got));
      return got;
    };
    codecs::HypHpDecoder decoder(m.version);
    if (auto decoded = decoder.decode(summed, sink, m.header.size); !decoded) return decoded;
    std::array<unsigned char, 4096> rest;
    for (;;) {
      auto got = summed(rest);
      if (!got) return std::unexpected(got.error());
      if (*got == 0) return {};
    }
  }
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_hyp(const OpenRequest& request) {
  return open_member_list<HypReader>(request, read_members);
}

}  // namespace qlb::multiformat
