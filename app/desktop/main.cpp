#include <iostream>
#include <string>
#include <vector>

#include "command_line_help.hpp"
#include "desktop.hpp"
#include "quillbark/app/startup_action.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // Answered before any window or instance hand-over, so it works without a display.
  if (qlb::app::asks_for_help(args)) {
    std::cout << qlb::app::command_line_help();
    return 0;
  }
  // Recorded before the host sees them, for the page command startup_action.
  qlb::app::set_process_arguments(std::move(args));
  qlb::app::run();
}
