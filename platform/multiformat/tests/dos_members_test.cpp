// The HA, HYP and SQZ readers against the sample archives and damaged copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "test_support.hpp"

namespace qlb::multiformat::testing {
namespace {

constexpr std::uint32_t kLicenseCrc = 0x7B5D04BC;  // the Apache-2.0 text most samples hold
constexpr std::uint64_t kLicenseSize = 11357;

struct Member {
  std::string name;
  std::uint64_t size;
  std::optional<std::uint32_t> crc32;  // stored members: extracted and checked
  const char* refusal = nullptr;       // packed members: the extraction's text
};

struct Case {
  const char* fixture;
  std::vector<Member> members;
};

const Case kCases[] = {
    {"ha/unarcrs_copy.ha", {{"license", kLicenseSize, kLicenseCrc}}},
    {"ha/unarcrs_asc.ha", {{"license", kLicenseSize, kLicenseCrc}}},
    {"ha/unarcrs_hsc.ha", {{"license", kLicenseSize, kLicenseCrc}}},
    {"hyp/unarcrs_stored.hyp",
     {{"A", 3, 0xE32FEF56},
      {"B", 14, 0x8D124421},  // HP: "aaaaaaaaaaaa\r\n"
      {"C", 4, 0xBEB0793E}}},
    {"hyp/unarcrs_license.hyp",
     {{"LICENSE", kLicenseSize, kLicenseCrc}}},
    {"sqz/unarcrs_store.sqz", {{"..\\LICENSE", kLicenseSize, kLicenseCrc}}},
    {"sqz/unarcrs_license_m1.sqz", {{"LICENSE", kLicenseSize, kLicenseCrc}}},
    {"sqz/unarcrs_license_m2.sqz", {{"LICENSE", kLicenseSize, kLicenseCrc}}},
    {"sqz/unarcrs_license_m3.sqz", {{"LICENSE", kLicenseSize, kLicenseCrc}}},
    {"sqz/unarcrs_license_m4.sqz", {{"LICENSE", kLicenseSize, kLicenseCrc}}},
};

struct Collect : EntryWriter {
  std::string bytes;
  std::expected<void, std::string> write(std::span<const char> b) override {
    bytes.append(b.data(), b.size());
    return {};
  }
};

TEST(DosMemberReaders, ListAndExtractEveryFixture) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.fixture);
    QLB_FIXTURE(path, c.fixture);
    auto listed = list_archive(path.string());
    ASSERT_FALSE(listed.error) << *listed.error;
    ASSERT_EQ(listed.entries.size(), c.members.size());
    auto reader = open_multi_format(path.string(), {});
    ASSERT_TRUE(reader) << reader.error();
    for (const auto& m : c.members) {
      SCOPED_TRACE(m.name);
      auto header = (*reader)->next_entry();
      ASSERT_TRUE(header && *header);
      EXPECT_EQ((*header)->name, m.name);
      EXPECT_EQ((*header)->size, m.size);
      EXPECT_EQ((*header)->kind, EntryKind::File);
      Collect out;
      auto written = (*reader)->extract_entry(out);
      if (m.refusal) {
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), m.refusal);
      } else {
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(out.bytes.size(), m.size);
        EXPECT_EQ(crc32_of(out.bytes), *m.crc32);
      }
    }
    auto end = (*reader)->next_entry();
    ASSERT_TRUE(end);
    EXPECT_FALSE(*end);
  }
}

TEST(DosMemberReaders, DamagedArchivesEndWithClearTexts) {
  QLB_FIXTURE(ha, "ha/unarcrs_copy.ha");
  QLB_FIXTURE(hyp, "hyp/unarcrs_stored.hyp");
  QLB_FIXTURE(hyp_hp, "hyp/unarcrs_license.hyp");
  QLB_FIXTURE(sqz, "sqz/unarcrs_store.sqz");
  const std::string h = read_file(ha), y = read_file(hyp), q = read_file(sqz), hp = read_file(hyp_hp);
  // The HP member with its packed size shortened in the header and the file cut to match.
  std::string hp_cut = hp.substr(0, 29 + 2000);
  hp_cut[4] = static_cast<char>(2000 & 0xFF);
  hp_cut[5] = static_cast<char>(2000 >> 8);
  auto flipped = [](std::string bytes, std::size_t at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
    return bytes;
  };
  struct Damage {
    const char* name;
    std::string bytes;
    const char* error;
  };
  const Damage cases[] = {
      {"a.ha", "XA\x01", "The file is not an HA archive"},
      {"a.ha", h.substr(0, 4), "The HA archive is cut short (it holds 0 of its 1 members)"},
      {"a.ha", h.substr(0, 20), "The HA archive is cut short (a header runs past the end)"},
      {"a.ha", h.substr(0, 5000), "The data of 'license' runs past the end of the archive"},
      {"a.ha", flipped(h, 3000), "CRC error in 'license'"},
      {"a.hyp", "hello", "The file is not a HYP archive"},
      {"a.hyp", y.substr(0, 25), "The data of 'A' runs past the end of the archive"},
      {"a.hyp", y.substr(0, 40), "The HYP archive is cut short (a header runs past the end)"},
      {"a.hyp", flipped(y, 24), "Checksum error in 'A'"},
      {"a.hyp", flipped(y, 27), "A HYP member header is damaged"},
      {"a.hyp", hp_cut, "Cannot unpack 'LICENSE': damaged data (it ends early)"},
      // The last byte holds only the end marker, which the decoder never reads: the checksum tells.
      {"a.hyp", flipped(hp, hp.size() - 1), "Checksum error in 'LICENSE'"},
      {"a.sqz", "HLSQ", "The file is not an SQZ archive"},
      {"a.sqz", q.substr(0, 20), "The SQZ archive is cut short (a header runs past the end)"},
      {"a.sqz", q.substr(0, q.size() - 1), "The SQZ archive is cut short (its end marker is missing)"},
      {"a.sqz", flipped(q, 12), "An SQZ file header is damaged (checksum error)"},
      {"a.sqz", flipped(q, 5000), "CRC error in '..\\LICENSE'"},
  };
  TempDir dir;
  for (const auto& d : cases) {
    SCOPED_TRACE(std::string(d.name) + ": " + d.error);
    write_file(dir / d.name, d.bytes);
    auto read = read_archive((dir / d.name).string());
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, d.error);
  }
}

// A flipped bit inside ASC-, HSC-, HP- or SQZ-coded data derails the decoder: it ends
// in an error (a CRC mismatch or a code the decoder cannot take), never in a quiet success.
TEST(DosMemberReaders, FlippedPackedDataIsCaught) {
  TempDir dir;
  for (const char* fixture : {"ha/unarcrs_asc.ha", "ha/unarcrs_hsc.ha", "hyp/unarcrs_license.hyp",
                              "sqz/unarcrs_license_m1.sqz", "sqz/unarcrs_license_m2.sqz", "sqz/unarcrs_license_m3.sqz",
                              "sqz/unarcrs_license_m4.sqz"}) {
    QLB_FIXTURE(path, fixture);
    const std::string bytes = read_file(path);
    const fs::path damaged = dir / fs::path(fixture).filename().string();
    // The last bytes of an SQZ archive are its closing blocks, not packed data.
    for (std::size_t at = 40; at + 10 < bytes.size(); at += 37) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ (1 << (at % 8)));
      write_file(damaged, flipped);
      auto read = read_archive(damaged.string());
      EXPECT_TRUE(read.error) << fixture << " flipped at " << at;
    }
  }
}

// Cut at every length and flipped at every byte: always an ending, never a crash.
TEST(DosMemberReaders, EveryCutAndFlipEnds) {
  TempDir dir;
  struct Sample {
    const char* fixture;
    std::vector<std::size_t> member_ends;  // HYP has no end marker: a cut there is a smaller archive
  };
  const Sample samples[] = {{"ha/unarcrs_asc.ha", {}}, {"ha/unarcrs_hsc.ha", {}}, {"hyp/unarcrs_stored.hyp", {26, 59}},
                            {"hyp/unarcrs_license.hyp", {}}, {"sqz/unarcrs_license_m2.sqz", {}},
                            {"sqz/unarcrs_license_m3.sqz", {}}};
  for (const auto& [fixture, member_ends] : samples) {
    QLB_FIXTURE(path, fixture);
    const std::string bytes = read_file(path);
    const fs::path damaged = dir / fs::path(fixture).filename().string();
    for (std::size_t keep = 0; keep < std::min<std::size_t>(bytes.size(), 120); ++keep) {
      write_file(damaged, bytes.substr(0, keep));
      if (std::find(member_ends.begin(), member_ends.end(), keep) != member_ends.end()) continue;
      EXPECT_TRUE(read_archive(damaged.string()).error) << fixture << " cut to " << keep;
    }
    for (std::size_t at = 0; at < std::min<std::size_t>(bytes.size(), 120); ++at) {
      std::string flipped = bytes;
      flipped[at] = static_cast<char>(flipped[at] ^ 0x21);
      write_file(damaged, flipped);
      (void)read_archive(damaged.string());
    }
  }
}

}  // namespace
}  // namespace qlb::multiformat::testing
