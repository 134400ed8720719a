// What `quillbark --help` prints instead of opening the window: the command-line actions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qlb::app {

std::string_view command_line_help();

// Whether the arguments (the program's own path first) ask for the help text.
bool asks_for_help(const std::vector<std::string>& args);

}  // namespace qlb::app
