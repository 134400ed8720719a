// What the harness loads: a listing starts without GIO, libcrypto and their dependencies, and a
// system command still answers from the desktop's settings through GIO loaded at its first call.
// (The engine's, the 7z and the EGG tests, which do not link libcrypto, decrypt through it loaded
// at the first call; here a run that decrypts could end while the job's thread still frees
// OpenSSL's thread state, which the leak checker of the sanitizer build then reports.)
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xdg_sandbox.hpp"

namespace {

struct Invocation {
  int status = -1;
  std::string out;     // the answer
  std::string loader;  // the dynamic loader's report of the files it loaded
};

Invocation invoke(const qlb::test::XdgSandbox& sandbox, const std::string& command, const std::string& args) {
  const std::string report = (sandbox.root() / "loader.txt").string();
  const std::string line = "LD_DEBUG=files " + std::string(QLB_INVOKE_PATH) + " " + command + " '" + args + "' 2>" + report;
  Invocation run;
  FILE* p = ::popen(line.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  run.status = ::pclose(p);
  std::ostringstream loaded;
  loaded << std::ifstream(report).rdbuf();
  run.loader = loaded.str();
  return run;
}

}  // namespace

TEST(QlbInvokeStartUp, LoadsNeitherGioNorLibcryptoForAListing) {
  qlb::test::XdgSandbox sandbox;
  sandbox.add_mime_globs({{"*.zip", "application/zip"}});
  sandbox.add_application("org.example.QuillBark.desktop",
                          "Name=Archive Helper\nExec={recorder} helper %f\nMimeType=application/zip;\n");
  sandbox.set_defaults({{"application/zip", "org.example.QuillBark.desktop"}});
  const std::string fixtures = std::getenv("QLB_FIXTURES");
  const std::string zip = fixtures + "/zip-legacy/zip2_shrink.zip";

  struct Case {
    std::string command, args, answer;
    std::vector<const char*> loaded, not_loaded;
  } cases[] = {
      {"open_archive", R"({"path":")" + zip + R"("})",
       R"({"path":")" + zip + R"(","name":"zip2_shrink.zip","format":"ZIP","entries":[)"
       R"({"index":0,"name":"FIRST.TXT","size":1092,"compressed":709,"isDir":false,"encrypted":false}],)"
       R"("totalSize":1092,"totalCompressed":709,"encrypted":false})",
       {"libstdc++"},
       {"libgio-2.0", "libgobject-2.0", "libglib-2.0", "libcrypto"}},
      {"default_app_status", R"({"extensions":["zip","7z"]})",
       R"([{"ext":"zip","progId":"org.example.QuillBark.desktop","friendlyName":"Archive Helper",)"
       R"("isQuillbark":true},{"ext":"7z","progId":null,"friendlyName":null,"isQuillbark":false}])",
       {"libgio-2.0"},
       {"libcrypto"}},
  };
  for (const Case& c : cases) {
    Invocation run = invoke(sandbox, c.command, c.args);
    EXPECT_EQ(run.status, 0) << c.args;
    EXPECT_EQ(run.out, c.answer + "\n") << c.args;
    for (const char* library : c.loaded)
      EXPECT_NE(run.loader.find(library), std::string::npos) << library << " not loaded for " << c.args;
    for (const char* library : c.not_loaded)
      EXPECT_EQ(run.loader.find(library), std::string::npos) << library << " loaded for " << c.args;
  }
}
