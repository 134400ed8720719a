/*
 * Maps 7z method ids to decoders and readable names. make_coder first folds the long branch-filter
 * ids into their one-byte forms. BCJ2 gets its own four-input source. Every other method builds a
 * StreamDecoder, which is then wrapped in a DecoderSource over the coder's single input and
 * bounded to `size`. PPMd also lowers the shared memory budget so later coders of the same folder
 * see less.
 */
#include "coder_methods.hpp"

#include <algorithm>

#include "bcj2_source.hpp"
#include "library_decoders.hpp"
#include "lzma_coders.hpp"
#include "quillbark/codecs/deflate64.hpp"
#include "quillbark/codecs/ppmd_h.hpp"
#include "quillbark/codecs/riscv_filter.hpp"
#include "quillbark/common/format.hpp"

namespace qlb::multiformat::sevenzip {
namespace {

// Method ids as they appear in the header's coder records; the two Zstandard ids map to the same
// name.
enum : std::uint64_t {
  kCopy = 0x00,
  kDelta = 0x03,
  kX86 = 0x04,
  kPpc = 0x05,
  kIa64 = 0x06,
  kArm = 0x07,
  kArmThumb = 0x08,
  kSparc = 0x09,
  kArm64 = 0x0A,
  kRiscV = 0x0B,
  kLzma2 = 0x21,
  kLzma = 0x030101,
  kX86Long = 0x03030103,
  kBcj2 = 0x0303011B,
  kPpcLong = 0x03030205,
  kIa64Long = 0x03030401,
  kArmLong = 0x03030501,
  kArmThumbLong = 0x03030701,
  kSparcLong = 0x03030805,
  kPpmd = 0x030401,
  kDeflate = 0x040108,
  kDeflate64 = 0x040109,
  kBzip2 = 0x040202,
  kZstd = 0x04F71101,
  kZstdListed = 0x04015D,
};

// The long ids of the branch filters are the same filters as the one-byte ids.
std::uint64_t short_filter_id(std::uint64_t method) {
  switch (method) {
    case kX86Long: return kX86;
    case kPpcLong: return kPpc;
    case kIa64Long: return kIa64;
    case kArmLong: return kArm;
    case kArmThumbLong: return kArmThumb;
    case kSparcLong: return kSparc;
    default: return method;
  }
}

// Copy hands its input on as it is.
class CopyDecoder final : public codecs::StreamDecoder {
 public:
  std::expected<codecs::DecodeStep, std::string> decode(std::span<const std::byte> in, std::span<std::byte> out,
                                                        bool) override {
    // Consumes and produces the same count, limited by the smaller of the two buffers.
    std::size_t n = std::min(in.size(), out.size());
    std::copy_n(in.begin(), n, out.begin());
    return codecs::DecodeStep{n, n, false};
  }
};

// Moves the only input's source out, so `inputs` must not be used for its sources afterwards.
Result<std::unique_ptr<ByteSource>> one_input(const Coder& coder, std::vector<CoderInput>& inputs) {
  if (inputs.size() != 1)
    return std::unexpected(qlb::format("The 7z archive is damaged: {} has {} inputs", method_name(coder.method), inputs.size()));
  return std::move(inputs[0].source);
}

}  // namespace

std::string method_name(std::uint64_t method) {
  switch (short_filter_id(method)) {
    case kCopy: return "Copy";
    case kDelta: return "Delta";
    case kX86: return "BCJ";
    case kPpc: return "PPC";
    case kIa64: return "IA64";
    case kArm: return "ARM";
    case kArmThumb: return "ARMT";
    case kSparc: return "SPARC";
    case kArm64: return "ARM64";
    case kRiscV: return "RISCV";
    case kLzma2: return "LZMA2";
    case kLzma: return "LZMA";
    case kBcj2: return "BCJ2";
    case kPpmd: return "PPMd";
    case kDeflate: return "Deflate";
    case kDeflate64: return "Deflate64";
    case kBzip2: return "BZip2";
    case kZstd:
    case kZstdListed: return "Zstandard";
    case kMethodAes: return "7zAES";
    default: {
      // Ids without a name print as hex with leading zero bytes dropped; the id 0x1234 prints as
      // "method 1234".
      std::string hex;
      for (int shift = 56; shift >= 0; shift -= 8) {
        auto b = static_cast<unsigned>((method >> shift) & 0xFF);
        if (hex.empty() && b == 0 && shift > 0) continue;
        const char* digits = "0123456789ABCDEF";
        hex += digits[b >> 4];
        hex += digits[b & 15];
      }
      return "method " + hex;
    }
  }
}

Result<std::unique_ptr<ByteSource>> make_coder(const Coder& coder, std::vector<CoderInput> inputs, std::uint64_t size,
                                               CoderEnvironment& env) {
  // The name is taken from the folded id, so a long x86 id shows as "BCJ" in failure texts.
  const std::uint64_t method = short_filter_id(coder.method);
  const std::string name = method_name(method);
  if (method == kBcj2) {
    // Inputs are taken in the order main, CALL, jump, range; BCJ2 bounds its own output, so it
    // skips the DecoderSource wrapper.
    if (inputs.size() != 4) return std::unexpected(std::string("The 7z archive is damaged: BCJ2 needs four inputs"));
    return make_bcj2_source(std::move(inputs[0].source), std::move(inputs[1].source), std::move(inputs[2].source),
                            std::move(inputs[3].source), size);
  }
  std::unique_ptr<codecs::StreamDecoder> decoder;
  // The input size is passed only to Deflate; with any other number of inputs it is 0, and
  // one_input fails afterwards anyway.
  const std::uint64_t input_size = inputs.size() == 1 ? inputs[0].size : 0;
  switch (method) {
    case kCopy: decoder = std::make_unique<CopyDecoder>(); break;
    case kLzma: {
      QLB_7Z_TRY(d, make_lzma_decoder(coder.properties, env.memory_limit));
      decoder = std::move(d);
      break;
    }
    case kLzma2: {
      QLB_7Z_TRY(d, make_lzma2_decoder(coder.properties, env.memory_limit));
      decoder = std::move(d);
      break;
    }
    case kDelta:
    case kX86:
    case kPpc:
    case kIa64:
    case kArm:
    case kArmThumb:
    case kSparc:
    case kArm64: {
      QLB_7Z_TRY(d, make_filter_decoder(method, coder.properties));
      decoder = std::move(d);
      break;
    }
    case kRiscV: {
      // liblzma 5.4 has no RISC-V filter; ours takes the same optional start offset.
      std::uint32_t start = 0;
      // The start offset is read little-endian from the first four property bytes only when at
      // least four are present; otherwise it stays 0.
      for (std::size_t i = 0; i < 4 && coder.properties.size() >= 4; ++i)
        start |= static_cast<std::uint32_t>(coder.properties[i]) << (8 * i);
      decoder = codecs::make_riscv_decoder(start);
      break;
    }
    case kMethodAes: {
      QLB_7Z_TRY(d, make_aes_decoder(coder.properties, env.keys));
      decoder = std::move(d);
      break;
    }
    case kDeflate: decoder = zip::detail::make_deflate_decoder(input_size, size); break;
    case kDeflate64: decoder = codecs::make_deflate64_decoder(size); break;
    case kBzip2: decoder = zip::detail::make_bzip2_decoder(); break;
    case kPpmd: {
      QLB_7Z_TRY(d, codecs::make_ppmd_h_decoder(coder.properties, size, env.memory_limit));
      // The model size is bytes 1..4 of the properties, little-endian, and is read only as far as
      // the properties go.
      std::uint64_t model = 0;  // the 32-bit model size after the order byte
      for (std::size_t i = 1; i < 5 && i < coder.properties.size(); ++i)
        model |= static_cast<std::uint64_t>(coder.properties[i]) << (8 * (i - 1));
      // Clamped so the budget stops at zero instead of wrapping: a 64 MiB limit with a 16 MiB
      // model leaves 48 MiB for the folder's later coders.
      env.memory_limit -= std::min(model, env.memory_limit);
      decoder = std::move(d);
      break;
    }
    default: return std::unexpected(qlb::format("This 7z archive uses {}, which is not supported", name));
  }
  // The single-input check comes after the decoder is built, so an unsupported method is reported
  // before a wrong input count.
  QLB_7Z_TRY(input, one_input(coder, inputs));
  return make_decoder_source(std::move(decoder), std::move(input), size, name);
}

}  // namespace qlb::multiformat::sevenzip
