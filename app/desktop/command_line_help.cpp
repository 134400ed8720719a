#include "command_line_help.hpp"

#include <algorithm>

namespace qlb::app {

std::string_view command_line_help() {
  return "usage: quillbark [ACTION] [PATH...]\n"
         "Opens the Quillbark window and carries out one action on the paths.\n"
         "\n"
         "  --open PATH               open the archive (also when no action is given)\n"
         "  --compress PATH...        pack the files and folders into a new ZIP archive\n"
         "  --extract-here PATH       extract the archive into the folder it is in\n"
         "  --extract-to-folder PATH  extract the archive into a new folder named after it\n"
         "  --auto-extract PATH       extract into the archive's folder when everything in it lies\n"
         "                            under one top folder, else into a new folder named after it\n"
         "  --help                    print this text and exit\n"
         "\n"
         "When several actions are given, the last counts. Paths that do not exist are dropped;\n"
         "the extraction actions take files only. After an extraction or a compression the result\n"
         "is shown in the file manager and the program closes. When Quillbark is already running,\n"
         "the action is handed to its window.\n";
}

bool asks_for_help(const std::vector<std::string>& args) {
  return std::any_of(args.begin() + (args.empty() ? 0 : 1), args.end(),
                     [](const std::string& a) { return a == "--help" || a == "-h"; });
}

}  // namespace qlb::app
