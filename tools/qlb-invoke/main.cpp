// qlb-invoke COMMAND ['JSON']: runs one page command through the real dispatcher with a
// stand-in host, prints the answer as the page receives it (the success JSON, or the
// error text), then every qlb-progress payload on a line of its own.
// Exit code: 0 for a success answer, 1 for a failure answer, 2 for a name that is no command.
// `qlb-invoke --help` lists every command with its JSON arguments.
#include <cstdio>
#include <future>
#include <iostream>
#include <string>

#include "command_help.hpp"
#include "quillbark/app/lib.hpp"
#include "quillbark/host/recording_app.hpp"

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << qlb::tools::help_text();
    return 0;
  }
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: qlb-invoke COMMAND ['JSON arguments'] (qlb-invoke --help lists the commands)\n";
    return 2;
  }
  nlohmann::json args = nlohmann::json::object();
  if (argc == 3) {
    try {
      args = nlohmann::json::parse(argv[2]);
    } catch (const std::exception& e) {
      std::cerr << "qlb-invoke: the arguments are not JSON: " << e.what() << "\n";
      return 2;
    }
  }
  auto app = std::make_shared<qlb::host::RecordingApp>();
  std::promise<qlb::host::CommandAnswer> answered;
  auto answer = answered.get_future();
  qlb::host::CommandCall call{argv[1], std::move(args), app,
                              qlb::host::Responder([&answered](qlb::host::CommandAnswer a) { answered.set_value(std::move(a)); })};
  if (!qlb::app::dispatch_command(std::move(call))) {
    std::cout << "Command " << argv[1] << " not found\n";
    return 2;
  }
  qlb::host::CommandAnswer result = answer.get();
  if (result.success) {
    std::cout << result.json << "\n";
  } else {
    // The page receives the error text itself, not its JSON form.
    std::cout << nlohmann::json::parse(result.json).get<std::string>() << "\n";
  }
  for (const auto& event : app->events())
    if (event.name == "qlb-progress") std::cout << event.payload << "\n";
  std::cout.flush();
  if (auto code = app->exit_code()) return *code;
  return result.success ? 0 : 1;
}
