#include "quillbark/codecs/dms.hpp"

#include <algorithm>

#include "dms_modes.hpp"

namespace qlb::codecs {

struct DmsDecoder::State {
  State() : quick(256), medium(16384), deep(16384) {}
  dms::Ring quick, medium, deep;
  dms::DeepTree tree;
  dms::HeavyState heavy;

  // A track that does not keep its state leaves the next one to start afresh.
  void after_track(unsigned flags) {
    if (flags & 1) {
      quick.pos += 5;
      medium.pos += 66;
      deep.pos += 60;
      return;
    }
    quick.reset();
    medium.reset();
    deep.reset();
    tree.reset();
    heavy.ring1.reset();
    heavy.ring2.reset();
  }
};

DmsDecoder::DmsDecoder() : s_(std::make_unique<State>()) {}
DmsDecoder::~DmsDecoder() = default;

std::expected<std::vector<unsigned char>, std::string> DmsDecoder::decode_track(unsigned mode, unsigned flags,
                                                                                std::span<const unsigned char> packed,
                                                                                std::size_t stage1, std::size_t size) {
  constexpr std::size_t kMaxTrack = 2 * 11264;
  constexpr std::size_t kMaxStage1 = 0x10000;  // a first stage may grow a track, but not past this
  if (size > kMaxTrack || stage1 > kMaxStage1)
    return std::unexpected(std::string("the track claims more bytes than a disk track holds"));
  std::vector<unsigned char> out(size);
  std::vector<unsigned char> first;
  dms::Bits in(packed);
  dms::Result r;
  bool rle = true;
  switch (mode) {
    case 0:
      if (packed.size() < size) return std::unexpected(std::string("the stored track ends early"));
      std::copy_n(packed.begin(), size, out.begin());
      s_->after_track(flags);
      return out;
    case 1:
      r = dms::unrle(packed, out);
      if (!r) return std::unexpected(r.error());
      s_->after_track(flags);
      return out;
    case 2:
      first.resize(stage1);
      r = dms::unpack_quick(in, s_->quick, first);
      break;
    case 3:
      first.resize(stage1);
      r = dms::unpack_medium(in, s_->medium, first);
      break;
    case 4:
      first.resize(stage1);
      r = dms::unpack_deep(in, s_->deep, s_->tree, first);
      break;
    case 5:
    case 6:
      rle = (flags & 4) != 0;
      first.resize(rle ? stage1 : size);
      r = dms::unpack_heavy(in, s_->heavy, mode == 6, (flags & 2) != 0, first);
      break;
    default:
      return std::unexpected("packing mode " + std::to_string(mode) + " is not known");
  }
  if (!r) return std::unexpected(r.error());
  if (rle) {
    r = dms::unrle(first, out);
    if (!r) return std::unexpected(r.error());
  } else {
    out = std::move(first);
  }
  s_->after_track(flags);
  return out;
}

}  // namespace qlb::codecs
