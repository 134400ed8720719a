// The listing's JSON text: escapes wherever they fall in a name, numbers at their limits, and
// a large listing written exactly as a general JSON writer writes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "quillbark/engine/archive.hpp"

namespace {

using qlb::engine::ArchiveEntry;
using qlb::engine::ArchiveListing;

// The same record written by nlohmann's writer, keys in declared order, UTF-8 kept as it is.
std::string reference_json(const ArchiveListing& l) {
  nlohmann::ordered_json entries = nlohmann::ordered_json::array();
  for (const auto& e : l.entries)
    entries.push_back({{"index", e.index}, {"name", e.name}, {"size", e.size}, {"compressed", e.compressed},
                       {"isDir", e.isDir}, {"encrypted", e.encrypted}});
  nlohmann::ordered_json j = {{"path", l.path},           {"name", l.name},
                              {"format", l.format},       {"entries", entries},
                              {"totalSize", l.totalSize}, {"totalCompressed", l.totalCompressed},
                              {"encrypted", l.encrypted}};
  return j.dump();
}

TEST(ListingJson, NamesAndNumbersAsAJsonWriterWritesThem) {
  ArchiveListing l;
  l.path = "C:\\압축\\\"quoted\".zip";
  l.name = "\"quoted\".zip";
  l.format = "ZIP";
  // Every character that needs an escape, at every position within and across eight-byte runs.
  const std::string specials = std::string("\"\\\b\f\n\r\t\x01\x1f\x7f", 10) + std::string(1, '\0');
  std::uint64_t i = 0;
  for (char special : specials) {
    for (std::size_t at = 0; at < 19; ++at) {
      std::string name = "abcdefghijklmnopq/폴더/" + std::string(at, 'x');
      name.insert(at, 1, special);
      l.entries.push_back(ArchiveEntry{i, name, i * 7919, i + 1, (i % 3) == 0, (i % 5) == 0});
      ++i;
    }
  }
  l.entries.push_back(ArchiveEntry{i, "", 0, 0, false, false});
  l.entries.push_back(ArchiveEntry{i + 1, "한국어 이름.txt", UINT64_MAX, UINT64_MAX, false, true});
  l.entries.push_back(ArchiveEntry{UINT64_MAX, "\t", 10, 9'999'999'999, false, false});
  l.totalSize = UINT64_MAX;
  l.totalCompressed = 1'000'000'000'000;
  l.encrypted = true;
  EXPECT_EQ(qlb::engine::to_json(l), reference_json(l));
}

TEST(ListingJson, MalformedNameBytesAreReplacedNotDropped) {
  ArchiveListing l;
  l.path = "a.zip";
  l.name = "a.zip";
  l.format = "ZIP";
  l.entries.push_back(ArchiveEntry{0, std::string("ab\xff" "cdefghij\xc3", 12), 1, 1, false, false});
  EXPECT_EQ(qlb::engine::to_json(l),
            "{\"path\":\"a.zip\",\"name\":\"a.zip\",\"format\":\"ZIP\",\"entries\":[{\"index\":0,\"name\":\"ab\xef\xbf\xbd"
            "cdefghij\xef\xbf\xbd\",\"size\":1,\"compressed\":1,\"isDir\":false,\"encrypted\":false}],"
            "\"totalSize\":0,\"totalCompressed\":0,\"encrypted\":false}");
}

}  // namespace
