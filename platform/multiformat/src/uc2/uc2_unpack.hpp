// Unpacking one UC2 stream (a file, a master or the directory): the method tells
// the delta distance to undo after the LZ stage, the master what the window holds
// before the first byte. Master 1 is 512 zero bytes; a master from 2 up is the
// data of that master record, unpacked first, through its own master in turn;
// master 0 is UC2's built-in dictionary, which we do not have. A master's bytes
// that came from it are flagged unknown rather than guessed, so a file unpacks
// exactly when it copies none of them. The checksum covers the bytes before the
// delta is undone.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "../archive_file.hpp"
#include "uc2_directory.hpp"

namespace qlb::multiformat {

class Uc2Unpacker {
 public:
  Uc2Unpacker(const ArchiveFile& file, std::vector<Uc2Master> masters, std::uint64_t memory_limit);

  // Pushes the stream's bytes (at most `size`) into `sink` and checks them against
  // `check`. `subject` names the stream in the texts ("'NAME'" or "the UC2 directory").
  std::expected<void, std::string> unpack(const Uc2Stream& stream, std::uint64_t size, std::uint16_t check,
                                          const std::string& subject, const codecs::ByteSink& sink);

 private:
  struct MasterData {
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> unknown;  // empty when every byte is known, else one flag per byte
  };
  using Master = std::shared_ptr<const MasterData>;
  std::expected<Master, std::string> master(std::uint32_t id, unsigned depth);
  // With `unknown_out` (a master), bytes made from unknown ones are flagged there
  // instead of failing, and the delta is left for the caller to undo.
  std::expected<void, std::string> decode(const Uc2Stream& stream, std::uint64_t size, std::optional<std::uint16_t> check,
                                          const std::string& subject, unsigned depth, const codecs::ByteSink& sink,
                                          std::vector<unsigned char>* unknown_out);

  const ArchiveFile& file_;
  std::map<std::uint32_t, Uc2Master> masters_;
  std::map<std::uint32_t, Master> cache_;
  std::uint64_t cached_bytes_ = 0;
  std::uint64_t cache_limit_;
  std::vector<std::uint32_t> chain_;  // the masters being unpacked, to catch a master that needs itself
};

}  // namespace qlb::multiformat
