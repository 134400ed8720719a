// The help lists exactly the commands the dispatcher knows, so it cannot fall behind.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "../command_help.hpp"
#include "quillbark/app/command_table.hpp"

TEST(QlbInvokeHelp, ListsEveryCommandWithJsonArguments) {
  std::set<std::string> known, helped;
  for (const auto& row : qlb::app::command_table()) known.emplace(row.name);
  for (const auto& row : qlb::tools::command_help()) {
    helped.emplace(row.name);
    EXPECT_TRUE(nlohmann::json::accept(row.arguments)) << row.name;
    EXPECT_TRUE(nlohmann::json::parse(row.arguments).is_object()) << row.name;
  }
  EXPECT_EQ(helped, known);
  const std::string text = qlb::tools::help_text();
  EXPECT_TRUE(text.starts_with("usage: qlb-invoke COMMAND"));
  for (const auto& name : known) EXPECT_NE(text.find("  " + name + " '"), std::string::npos) << name;
}
