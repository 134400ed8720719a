/*
 * Builds a folder's decoded data as one ByteSource, starting from its main output. Coder streams
 * are first given folder-wide indices by prefix sums. build_output finds the coder owning an
 * output index and builds each of its inputs. build_input follows a bind pair to another coder's
 * output, or maps the input to a packed stream in the file. Each coder may be built once, which
 * rejects bind loops, and all coders draw on one memory budget copied from the caller's.
 */
#include "folder_stream.hpp"

#include "quillbark/common/format.hpp"

namespace qlb::multiformat::sevenzip {
namespace {

struct Wiring {
  const ArchiveFile& file;
  const Folder& folder;
  const std::vector<PackedStream>& packed;
  CoderEnvironment& env;
  // Prefix sums: coders with (1 in, 1 out) then (4 in, 1 out) give first_in 0, 1 and first_out 0,
  // 1.
  std::vector<std::uint64_t> first_in, first_out;  // each coder's first stream index
  std::vector<bool> used;                          // a coder is built once; a cycle is damage
};

std::unexpected<std::string> damaged(std::string_view what) {
  return std::unexpected(qlb::format("The 7z archive is damaged: {}", what));
}

Result<std::unique_ptr<ByteSource>> build_output(Wiring& w, std::uint64_t out_index);

Result<CoderInput> build_input(Wiring& w, std::uint64_t in_index) {
  // Bind pairs are checked before packed inputs, so an input listed in both is fed by the other
  // coder.
  for (const auto& pair : w.folder.bind_pairs)
    if (pair.in_index == in_index) {
      QLB_7Z_TRY(source, build_output(w, pair.out_index));
      // The input's size is the unpack size recorded for the bound output, which that coder's
      // source is limited to.
      return CoderInput{std::move(source), w.folder.unpack_sizes[pair.out_index]};
    }
  for (std::size_t k = 0; k < w.folder.packed_inputs.size(); ++k)
    if (w.folder.packed_inputs[k] == in_index) {
      // The position k within packed_inputs, not the input index, selects the packed stream,
      // counting from the folder's first.
      const std::size_t at = w.folder.first_pack_stream + k;
      if (at >= w.packed.size()) return damaged("a folder needs a packed stream that is not there");
      const PackedStream& p = w.packed[at];
      return CoderInput{make_packed_source(w.file, p.offset, p.size), p.size};
    }
  return damaged("a coder input is fed by nothing");
}

Result<std::unique_ptr<ByteSource>> build_output(Wiring& w, std::uint64_t out_index) {
  const auto& coders = w.folder.coders;
  for (std::size_t c = 0; c < coders.size(); ++c) {
    if (out_index < w.first_out[c] || out_index >= w.first_out[c] + coders[c].out_streams) continue;
    if (coders[c].out_streams != 1) return damaged("a coder with several outputs");
    // Because a coder is built at most once, an output bound to two inputs also fails here, as
    // does a loop.
    if (w.used[c]) return damaged("its coders are bound in a loop");
    w.used[c] = true;
    std::vector<CoderInput> inputs;
    for (std::uint64_t i = 0; i < coders[c].in_streams; ++i) {
      QLB_7Z_TRY(input, build_input(w, w.first_in[c] + i));
      inputs.push_back(std::move(input));
    }
    return make_coder(coders[c], std::move(inputs), w.folder.unpack_sizes[out_index], w.env);
  }
  return damaged("a bind pair points at no coder");
}

}  // namespace

Result<std::vector<PackedStream>> locate_packed_streams(const StreamsInfo& streams, std::uint64_t file_size) {
  std::vector<PackedStream> out;
  out.reserve(streams.pack_sizes.size());
  constexpr std::uint64_t kSignatureHeader = 32;
  // Each packed stream begins right after the previous one, all counted from the end of the
  // 32-byte start header.
  if (streams.pack_pos > file_size) return damaged("packed data starts past the end of the file");
  std::uint64_t at = kSignatureHeader + streams.pack_pos;
  for (std::uint64_t size : streams.pack_sizes) {
    // Both tests avoid overflow: `at` is checked first, then size is compared with the room left.
    if (at > file_size || size > file_size - at)
      return std::unexpected(std::string("The 7z archive is truncated: packed data runs past the end of the file"));
    out.push_back({at, size});
    at += size;
  }
  return out;
}

Result<std::unique_ptr<ByteSource>> open_folder(const ArchiveFile& file, const Folder& folder, const std::vector<PackedStream>& packed,
                                                CoderEnvironment& env) {
  // Only the copy's memory limit is lowered by the coders, so each folder starts from the caller's
  // full limit; the key cache stays shared by reference.
  CoderEnvironment budget = env;  // this folder's coders share one memory budget
  Wiring w{file, folder, packed, budget, {}, {}, std::vector<bool>(folder.coders.size(), false)};
  std::uint64_t in = 0, out = 0;
  for (const auto& coder : folder.coders) {
    w.first_in.push_back(in);
    w.first_out.push_back(out);
    in += coder.in_streams;
    out += coder.out_streams;
  }
  auto main = folder.main_output();
  // Without a main output there is nothing for the folder to yield, and no coders are built.
  if (!main) return damaged("a folder has no output of its own");
  return build_output(w, *main);
}

}  // namespace qlb::multiformat::sevenzip
