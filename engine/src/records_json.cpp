#include "json_text.hpp"
#include "quillbark/engine/archive.hpp"
#include "quillbark/engine/progress.hpp"

namespace qlb::engine {

namespace {

std::size_t decimal_digits(std::uint64_t value) {
  std::size_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// The length of the listing's text when no name needs an escape, so that a listing of many
// entries is written into one buffer of the right size instead of one that doubles as it fills.
std::size_t listing_text_size(const ArchiveListing& listing) {
  constexpr std::size_t kEntryFrame = sizeof(R"({"index":,"name":"","size":,"compressed":,"isDir":,"encrypted":},)") - 1;
  std::size_t size = 192 + listing.path.size() + listing.name.size() + listing.format.size();
  for (const auto& e : listing.entries)
    size += kEntryFrame + e.name.size() + decimal_digits(e.index) + decimal_digits(e.size) +
            decimal_digits(e.compressed) + (e.isDir ? 4 : 5) + (e.encrypted ? 4 : 5);
  return size;
}

// One entry as its fixed text with the values between: the same text as an ObjectWriter's,
// without looking at the keys once per entry (a listing may have hundreds of thousands).
void append_entry(std::string& out, const ArchiveEntry& e) {
  using namespace std::string_view_literals;
  out += R"({"index":)"sv;
  json::append_number(out, e.index);
  out += R"(,"name":)"sv;
  json::append_string(out, e.name);
  out += R"(,"size":)"sv;
  json::append_number(out, e.size);
  out += R"(,"compressed":)"sv;
  json::append_number(out, e.compressed);
  out += e.isDir ? R"(,"isDir":true)"sv : R"(,"isDir":false)"sv;
  out += e.encrypted ? R"(,"encrypted":true})"sv : R"(,"encrypted":false})"sv;
}

}  // namespace

std::string to_json(const ArchiveListing& listing) {
  std::string out;
  out.reserve(listing_text_size(listing));
  json::ObjectWriter w(out);
  w.field("path", listing.path).field("name", listing.name).field("format", listing.format);
  std::string& arr = w.raw("entries");
  arr += '[';
  bool first = true;
  for (const auto& e : listing.entries) {
    if (!first) arr += ',';
    first = false;
    append_entry(arr, e);
  }
  arr += ']';
  w.field("totalSize", listing.totalSize).field("totalCompressed", listing.totalCompressed);
  w.field("encrypted", listing.encrypted);
  w.close();
  return out;
}

std::string to_json(const ExtractResult& r) {
  std::string out;
  out.reserve(128);
  json::ObjectWriter w(out);
  w.field("extracted", r.extracted).field("skipped", r.skipped).field("bytes", r.bytes);
  w.close();
  return out;
}

std::string to_json(const CreateResult& r) {
  std::string out;
  out.reserve(128);
  json::ObjectWriter w(out);
  w.field("entries", r.entries).field("bytes", r.bytes).field("output", r.output);
  w.close();
  return out;
}

std::string to_json(const ProgressEvent& e) {
  std::string out;
  out.reserve(128);
  json::ObjectWriter w(out);
  w.field("phase", e.phase).field("current", e.current).field("total", e.total).field("name", e.name);
  w.field("bytesDone", e.bytesDone).field("bytesTotal", e.bytesTotal);
  w.close();
  return out;
}

}  // namespace qlb::engine
