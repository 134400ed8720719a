// Local headers are read many at a time and the central directory in pieces: whatever the
// order the entries are asked for, each entry's check, record and data stay its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <tuple>

#include "test_support.hpp"

namespace qlb::zip::test {
namespace {

namespace fs = std::filesystem;

std::uint32_t load32_at(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[at + k]);
  return v;
}
std::uint16_t load16_at(const std::string& s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | (static_cast<unsigned char>(s[at + 1]) << 8));
}

// Stored members: mostly a few hundred bytes (hundreds of headers to one read), some of
// 300 KiB (a header alone in its read), names of every length up to `longest_name`.
std::vector<RawMember> members(std::size_t count, std::size_t longest_name) {
  std::vector<RawMember> out;
  std::mt19937 rng(5);
  for (std::size_t i = 0; i < count; ++i) {
    RawMember m;
    m.name = "d" + std::to_string(i % 7) + "/f" + std::to_string(i);
    m.name.resize(std::max(m.name.size(), static_cast<std::size_t>(rng() % (longest_name + 1))), 'n');
    m.payload = sample_data(i % 97 == 5 ? 300 * 1024 : rng() % 700, static_cast<unsigned>(i));
    m.crc = crc32_of(m.payload);
    m.size = m.payload.size();
    out.push_back(std::move(m));
  }
  return out;
}

// The same archive with its central headers in reverse order (their offsets then fall).
std::string with_central_directory_reversed(const std::string& zip) {
  const std::size_t end = zip.size() - 22;
  const std::size_t cd_size = load32_at(zip, end + 12), cd_offset = load32_at(zip, end + 16);
  std::vector<std::string> headers;
  for (std::size_t pos = cd_offset; pos < cd_offset + cd_size;) {
    const std::size_t len = 46 + load16_at(zip, pos + 28);
    headers.push_back(zip.substr(pos, len));
    pos += len;
  }
  std::reverse(headers.begin(), headers.end());
  std::string out = zip.substr(0, cd_offset);
  for (const auto& h : headers) out += h;
  return out + zip.substr(end);
}

// What a listing sees of an archive file, told the way list_entries tells it: either the
// entries (name, flags, sizes) or where it stopped and why.
struct Seen {
  std::vector<std::tuple<std::string, std::uint16_t, std::uint64_t, std::uint64_t>> entries;
  std::optional<ListingError> error;
};

Seen through_archive(const fs::path& p) {
  Seen seen;
  auto archive = open_archive(p);
  if (!archive) {
    seen.error = ListingError{std::nullopt, archive.error()};
    return seen;
  }
  for (std::size_t i = 0; i < archive->size(); ++i) {
    auto r = archive->entry(i);
    if (!r) {
      seen.error = ListingError{i, r.error()};
      return seen;
    }
    seen.entries.emplace_back(r->raw_name, r->flags, r->compressed_size, r->uncompressed_size);
  }
  return seen;
}

Seen through_listing(const fs::path& p) {
  Seen seen;
  auto input = open_file_input(p.string());
  EXPECT_TRUE(input);
  std::size_t counted = 0;
  auto listed = list_entries(
      std::move(*input), [&](std::size_t n) { counted = n; },
      [&](const ListedEntry& e) { seen.entries.emplace_back(e.raw_name, e.flags, e.compressed_size, e.uncompressed_size); });
  if (!listed) {
    seen.error = listed.error();
    return seen;
  }
  EXPECT_EQ(counted, seen.entries.size());
  return seen;
}

void expect_same_listing(const fs::path& p) {
  const Seen a = through_archive(p), b = through_listing(p);
  ASSERT_EQ(a.error.has_value(), b.error.has_value()) << p << ": " << (a.error ? a.error->message : b.error->message);
  if (a.error) {
    EXPECT_EQ(a.error->entry, b.error->entry) << p;
    EXPECT_EQ(a.error->message, b.error->message) << p;
  } else {
    EXPECT_EQ(a.entries, b.entries) << p;
  }
}

TEST(HeaderReads, EveryEntryInAnyOrderKeepsItsRecordAndData) {
  TempDir scratch;
  const auto list = members(3'000, 40);
  const std::string zip = build_zip(list);
  write_file(scratch / "forward.zip", zip);
  write_file(scratch / "reversed.zip", with_central_directory_reversed(zip));

  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), 0);
  std::vector<std::size_t> backward(order.rbegin(), order.rend());
  std::vector<std::size_t> shuffled = order;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(9));

  for (const char* file : {"forward.zip", "reversed.zip"}) {
    for (const auto* visit : {&order, &backward, &shuffled}) {
      SCOPED_TRACE(std::string(file) + (visit == &order ? " in order" : visit == &backward ? " backward" : " shuffled"));
      auto archive = open_archive(scratch / file);
      ASSERT_TRUE(archive) << archive.error();
      ASSERT_EQ(archive->size(), list.size());
      const bool reversed = std::string(file) == "reversed.zip";
      for (std::size_t i : *visit) {
        const RawMember& m = list[reversed ? list.size() - 1 - i : i];
        auto record = archive->entry(i);
        ASSERT_TRUE(record) << i << ": " << record.error();
        ASSERT_EQ(record->raw_name, m.name);
        ASSERT_EQ(record->compressed_size, m.payload.size());
        auto data = read_entry(*archive, i);
        ASSERT_TRUE(data) << i << ": " << data.error();
        ASSERT_EQ(*data, m.payload) << i;
      }
    }
    expect_same_listing(scratch / file);
  }
}

TEST(HeaderReads, DamagedHeadersFailOnlyTheirEntries) {
  TempDir scratch;
  const auto list = members(2'000, 20);
  std::string zip = build_zip(list);
  const std::size_t cd_offset = load32_at(zip, zip.size() - 22 + 16);
  // Damaged: one header inside a read of many, the first and the last in the file.
  std::vector<std::size_t> damaged = {0, 1'234, list.size() - 1};
  for (std::size_t pos = 0, i = 0; pos < cd_offset; ++i) {
    const std::size_t next = pos + 30 + load16_at(zip, pos + 26) + load32_at(zip, pos + 18);
    if (std::find(damaged.begin(), damaged.end(), i) != damaged.end()) zip[pos + 1] = 'X';
    pos = next;
  }
  write_file(scratch / "damaged.zip", zip);
  auto archive = open_archive(scratch / "damaged.zip");
  ASSERT_TRUE(archive) << archive.error();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto record = archive->entry(i);
    if (std::find(damaged.begin(), damaged.end(), i) != damaged.end()) {
      ASSERT_FALSE(record) << i;
      EXPECT_EQ(record.error(), "invalid Zip archive: Invalid local file header");
      EXPECT_FALSE(archive->open_entry(i, std::nullopt));
    } else {
      ASSERT_TRUE(record) << i << ": " << record.error();
      auto data = read_entry(*archive, i);
      ASSERT_TRUE(data) << i << ": " << data.error();
      ASSERT_EQ(*data, list[i].payload) << i;
    }
  }
  expect_same_listing(scratch / "damaged.zip");
}

TEST(HeaderReads, HeaderPastTheEndReadsAsBefore) {
  // Two members; the second's central offset is moved to the last bytes of the file.
  TempDir scratch;
  std::vector<RawMember> list = members(2, 10);
  for (auto& m : list) {
    m.payload = "x";
    m.crc = crc32_of(m.payload);
    m.size = 1;
  }
  std::string zip = build_zip(list);
  const std::size_t cd_offset = load32_at(zip, zip.size() - 22 + 16);
  const std::size_t second = cd_offset + 46 + list[0].name.size();
  const auto near_end = static_cast<std::uint32_t>(zip.size() - 10);
  for (int k = 0; k < 4; ++k) zip[second + 42 + k] = static_cast<char>((near_end >> (8 * k)) & 0xFF);
  write_file(scratch / "short.zip", zip);
  auto archive = open_archive(scratch / "short.zip");
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_TRUE(archive->entry(0));
  auto bad = archive->entry(1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid Zip archive: unexpected end of file");
  expect_same_listing(scratch / "short.zip");
}

TEST(HeaderReads, CentralDirectoryLargerThanOnePiece) {
  // Names up to 60,000 bytes make a directory of several MiB whose headers straddle every
  // boundary of the pieces it is read in.
  TempDir scratch;
  const auto list = members(300, 60'000);
  write_file(scratch / "long-names.zip", build_zip(list));
  auto archive = open_archive(scratch / "long-names.zip");
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->size(), list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto record = archive->entry(i);
    ASSERT_TRUE(record) << i << ": " << record.error();
    ASSERT_EQ(record->raw_name, list[i].name) << i;
  }
  expect_same_listing(scratch / "long-names.zip");
}

TEST(HeaderReads, ListingFailsWhereOpeningAndEntriesFail) {
  // Truncations and bit flips of a small archive (every record kind within reach), overlapping
  // entries, and no input: the listing stops where and as Archive::open and Archive::entry do.
  TempDir scratch;
  std::vector<RawMember> list = members(12, 12);
  for (auto& m : list) {
    m.payload = sample_data(m.payload.size() % 200, 3);
    m.crc = crc32_of(m.payload);
    m.size = m.payload.size();
  }
  list[4].flags = 0x0801;
  const std::string zip = build_zip(list);
  std::mt19937 rng(17);
  int opened_not = 0, entry_failed = 0, listed = 0;
  for (int round = 0; round < 400; ++round) {
    std::string damaged = zip;
    if (round % 4 == 0) {
      damaged.resize(rng() % zip.size());
    } else {
      for (int flips = 0; flips < 1 + round % 3; ++flips) damaged[rng() % damaged.size()] ^= static_cast<char>(1 << (rng() % 8));
    }
    write_file(scratch / "d.zip", damaged);
    SCOPED_TRACE(round);
    expect_same_listing(scratch / "d.zip");
    const Seen seen = through_listing(scratch / "d.zip");
    (seen.error ? (seen.error->entry ? entry_failed : opened_not) : listed) += 1;
  }
  // The damage reached every outcome.
  EXPECT_GT(opened_not, 0);
  EXPECT_GT(entry_failed, 0);
  EXPECT_GT(listed, 0);

  // Two central entries naming one local header.
  std::string twice = build_zip({list[0], list[1]});
  const std::size_t cd_offset = load32_at(twice, twice.size() - 22 + 16);
  const std::size_t second = cd_offset + 46 + list[0].name.size();
  for (int k = 0; k < 4; ++k) twice[second + 42 + k] = 0;
  write_file(scratch / "twice.zip", twice);
  expect_same_listing(scratch / "twice.zip");
  auto overlapped = through_listing(scratch / "twice.zip");
  ASSERT_TRUE(overlapped.error);
  EXPECT_EQ(overlapped.error->message, "invalid Zip archive: overlapped components");

  auto none = list_entries(nullptr, [](std::size_t) {}, [](const ListedEntry&) {});
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().entry);
}

}  // namespace
}  // namespace qlb::zip::test
