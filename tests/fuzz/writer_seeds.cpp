// Writes seeds for the ALZ and EGG harnesses with the readers' own test writers: every
// method, encryption, folders, odd size widths, solid and split archives. Run by
// make_seeds.py as `qlb-fuzz-writer-seeds CORPUS_FOLDER`.
#include <filesystem>
#include <fstream>
#include <string>

#include "alz_writer.hpp"
#include "egg_writer.hpp"

namespace {

void put(const std::filesystem::path& folder, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream(folder / ("seed-writer-" + name), std::ios::binary) << bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::filesystem::path corpus(argv[1]);
  namespace alzw = qlb::alz::testing;
  namespace eggw = qlb::egg::testing;
  const std::string text = "a line of text that repeats, a line of text that repeats\n";
  std::string body;
  for (int i = 0; i < 20; ++i) body += text;

  put(corpus / "alz", "methods.alz",
      alzw::archive({{"stored.txt", body, 0x20, 0}, {"bzip2.txt", body, 0x20, 1}, {"deflate.txt", body, 0x20, 2},
                     {"dir", "", 0x10}}));
  alzw::FileSpec encrypted{"secret.txt", body};
  encrypted.password = "password";
  put(corpus / "alz", "zipcrypto.alz", alzw::archive({encrypted}));
  alzw::FileSpec wide{"wide.txt", body, 0x20, 2};
  wide.width = 8;
  alzw::FileSpec narrow{"narrow.txt", "tiny", 0x20, 0};
  narrow.width = 1;
  put(corpus / "alz", "widths.alz", alzw::archive({wide, narrow}));

  put(corpus / "egg", "deflate.egg", eggw::archive({{"a.txt", body, 0, true}, {"dir/", "", 0x80}, {"b.txt", "b"}}));
  eggw::FileSpec dated{"dated.txt", body};
  dated.filetime = 133000000000000000ull;
  put(corpus / "egg", "times.egg", eggw::archive({dated}));
  put(corpus / "egg", "solid.egg", eggw::solid_archive({{"s1.txt", body}, {"s2.txt", text}}));
  // Split volumes joined into one input: the harness cuts at the last "EGGA" again.
  const auto volumes = eggw::split_archive(eggw::body({{"v.txt", body}}), {0xCAFE0001, 0xCAFE0002}, {40});
  put(corpus / "egg", "split.egg", volumes[0] + volumes[1]);
  return 0;
}
