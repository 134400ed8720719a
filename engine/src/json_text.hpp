// Compact JSON writing for the engine's records: keys in declared order, no white
// space, strings with the standard escapes and everything else as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlb::engine::json {

void append_string(std::string& out, std::string_view text);
// An unsigned number in plain decimal.
void append_number(std::string& out, std::uint64_t value);

// Keys are the records' own names (plain ASCII letters) and are written as they are.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ObjectWriter& field(std::string_view key, std::string_view value);
  ObjectWriter& field(std::string_view key, std::uint64_t value);
  ObjectWriter& field(std::string_view key, bool value);
  // Writes the key; the caller appends the raw value text.
  std::string& raw(std::string_view key);
  void close() { out_ += '}'; }

 private:
  void key(std::string_view k);
  std::string& out_;
  bool first_ = true;
};

}  // namespace qlb::engine::json
