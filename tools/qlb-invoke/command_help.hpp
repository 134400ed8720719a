// What `qlb-invoke --help` prints: every page command with the JSON arguments it reads.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qlb::tools {

struct CommandHelp {
  std::string_view name;
  std::string_view arguments;  // a JSON example with every key the command reads
  std::string_view note;       // what it answers
};

std::span<const CommandHelp> command_help();

// The whole --help text: the usage line, then one block per command.
std::string help_text();

}  // namespace qlb::tools
