/*
 * Lists the members of an SQZ archive by walking its blocks from offset 8, then hands the list to
 * the shared member-list reader, which calls SqzReader::unpack for each member's data.
 * read_members skips comment blocks and other numbered blocks. For each file header it checks the
 * byte sum and records the method, sizes, check value, name and data offset. Stored members are
 * copied unchanged; others go through the SQZ codec, both inside the unpack_crc32_checked wrapper.
 */
#include "sqz_reader.hpp"

#include <cstring>
#include <utility>
#include <vector>

#include "../dos_text.hpp"
#include "../member_list_reader.hpp"
#include "quillbark/codecs/sqz.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat {
namespace {

constexpr std::size_t kArchiveHeader = 8;
constexpr unsigned kFileFixed = 18;
constexpr unsigned kComment = 1;
constexpr unsigned kLastBlockType = 18;

std::unexpected<std::string> cut_short() {
  return std::unexpected(std::string("The SQZ archive is cut short (a header runs past the end)"));
}

std::expected<std::vector<ListedMember>, std::string> read_members(const ArchiveFile& file) {
  std::vector<unsigned char> head(kArchiveHeader);
  auto got = file.read_exact(0, head);
  if (!got) return std::unexpected(got.error());
  // A false result from read_exact means fewer than 8 bytes exist.
  if (!*got || std::memcmp(head.data(), "HLSQZ", 5) != 0) return std::unexpected(std::string("The file is not an SQZ archive"));
  std::vector<ListedMember> members;
  std::uint64_t at = kArchiveHeader;
  // One type byte, one checksum byte and up to 255 header bytes: the largest block header a single
  // type byte can describe.
  std::vector<unsigned char> block(2 + 255);
  for (;;) {
    auto read = file.read_at(at, block);
    if (!read) return std::unexpected(read.error());
    std::span<const unsigned char> b(block.data(), *read);
    // A read at or past the end returns no bytes, so an archive without a type-0 block stops here.
    if (b.empty()) return std::unexpected(std::string("The SQZ archive is cut short (its end marker is missing)"));
    const unsigned type = b[0];
    if (type == 0) break;
    if (type <= kLastBlockType) {
      // A comment carries its two sizes, flags and CRC before its packed text;
      // every other block is its length and that many bytes.
      if (b.size() < 3) return cut_short();
      std::uint64_t next = at + 3 + le16(b, 1);
      if (type == kComment) {
        if (b.size() < 5) return cut_short();
        // For a comment, the text length is the 16-bit field at offset 3, and ten bytes precede
        // the text. For example, a comment block at 100 with length 50 ends at 160.
        next = at + 10 + le16(b, 3);
      }
      if (next > file.length()) return cut_short();
      at = next;
      continue;
    }
    // The type byte is the header length. Since it exceeds 18, every field read below, up to the
    // name at offset 18, lies inside it. For example, type 30 at offset 8 gives fields at 10 to 39
    // and data from 40.
    if (b.size() < 2 + type) return cut_short();
    auto fields = b.subspan(2, type);
    unsigned sum = 0;
    for (unsigned char c : fields) sum += c;
    // The low byte of the sum of the header bytes must equal the byte after the type.
    if ((sum & 0xFF) != b[1]) return std::unexpected(std::string("An SQZ file header is damaged (checksum error)"));
    ListedMember m;
    // Only the low four bits of the first header byte select the method.
    m.method = fields[0] & 0x0F;
    const std::uint32_t packed = le32(fields, 1);
    m.header.size = le32(fields, 5);
    m.header.size_known = true;
    m.header.compressed = packed;
    m.check = le32(fields, 14);
    m.header.name = dos_name(fields.subspan(kFileFixed));
    m.data = at + 2 + type;
    if (m.method > 4) return std::unexpected(qlb::format("'{}' uses SQZ method {}, which does not exist", m.header.name, m.method));
    // Method 0 stores, so its packed and unpacked sizes must agree.
    if (m.method == 0 && packed != m.header.size) return std::unexpected(std::string("An SQZ file header is damaged"));
    // m.data is within the file because those header bytes were just read from it, so the
    // subtraction cannot wrap.
    if (packed > file.length() - m.data)
      return std::unexpected(qlb::format("The data of '{}' runs past the end of the archive", m.header.name));
    at = m.data + packed;
    members.push_back(std::move(m));
  }
  return members;
}

class SqzReader final : public MemberListReader {
 public:
  using MemberListReader::MemberListReader;

 private:
  std::expected<void, std::string> unpack(const ListedMember& m, const codecs::ByteSink& sink) override {
    // Both paths write into the sink that unpack_crc32_checked hands the lambda, not into `sink`
    // directly, so every byte of the member passes through the wrapper.
    return unpack_crc32_checked(m, sink, [&](const codecs::ByteSink& checked) {
      return m.method == 0 ? copy_stored(file(), m.data, m.header.size, checked)
                           : codecs::sqz_decode(file().range(m.data, m.header.compressed), checked, m.header.size,
                                                m.method, m.header.name);
    });
  }
};

}  // namespace

std::expected<std::unique_ptr<FormatReader>, std::string> open_sqz(const OpenRequest& request) {
  return open_member_list<SqzReader>(request, read_members);
}

}  // namespace qlb::multiformat
