// What the harness loads: a listing starts without GIO and its dependencies, and a system
// command still answers from the desktop's settings through GIO loaded at its first call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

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

TEST(QlbInvokeStartUp, ListingLeavesGioUnloadedAndSystemCommandsLoadIt) {
  qlb::test::XdgSandbox sandbox;
  sandbox.add_mime_globs({{"*.zip", "application/zip"}});
  sandbox.add_application("org.example.QuillBark.desktop",
                          "Name=Archive Helper\nExec={recorder} helper %f\nMimeType=application/zip;\n");
  sandbox.set_defaults({{"application/zip", "org.example.QuillBark.desktop"}});

  const std::string zip = std::string(std::getenv("QLB_FIXTURES")) + "/zip-legacy/zip2_shrink.zip";
  Invocation listed = invoke(sandbox, "open_archive", R"({"path":")" + zip + R"("})");
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out, R"({"path":")" + zip + R"(","name":"zip2_shrink.zip","format":"ZIP","entries":[)"
                        R"({"index":0,"name":"FIRST.TXT","size":1092,"compressed":709,"isDir":false,"encrypted":false}],)"
                        R"("totalSize":1092,"totalCompressed":709,"encrypted":false})" "\n");
  ASSERT_NE(listed.loader.find("libstdc++"), std::string::npos) << "no loader report:\n" << listed.loader;
  for (const char* library : {"libgio-2.0", "libgobject-2.0", "libglib-2.0"})
    EXPECT_EQ(listed.loader.find(library), std::string::npos) << library << " loaded for a listing";

  Invocation answer = invoke(sandbox, "default_app_status", R"({"extensions":["zip","7z"]})");
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.out, R"([{"ext":"zip","progId":"org.example.QuillBark.desktop","friendlyName":"Archive Helper",)"
                        R"("isQuillbark":true},{"ext":"7z","progId":null,"friendlyName":null,"isQuillbark":false}])" "\n");
  EXPECT_NE(answer.loader.find("libgio-2.0"), std::string::npos);
}
