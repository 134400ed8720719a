#include "command_help.hpp"

#include <array>

namespace qlb::tools {

std::span<const CommandHelp> command_help() {
  // In the dispatcher's order; a test checks that every command it knows has a row.
  static constexpr std::array rows = {
      CommandHelp{"open_archive", R"({"path":"/tmp/a.zip","password":null})",
                  "the listing: entries with sizes and flags, totals, format label; password optional"},
      CommandHelp{"create_archive", R"({"sources":["/tmp/dir","/tmp/f.txt"],"output":"/tmp/new.zip","level":6,"password":null})",
                  "a new ZIP: level 0 stores, 1 to 9 deflate; a non-empty password encrypts with AES-256"},
      CommandHelp{"extract_archive",
                  R"({"path":"/tmp/a.zip","outputDir":"/tmp/out","indices":[],"overwrite":false,"password":null})",
                  "extracted, skipped and bytes; indices are listing positions, [] for every entry"},
      CommandHelp{"startup_action", "{}", "this process's command-line action, or null"},
      CommandHelp{"close_app", "{}", "null; ends the program"},
      CommandHelp{"open_in_explorer", R"({"path":"/tmp/out","select":false})",
                  "null; shows the folder, or selects the item in its folder"},
      CommandHelp{"open_default_apps", "{}", "null; opens the desktop's default-applications settings"},
      CommandHelp{"default_app_status", R"({"extensions":["zip","7z"]})",
                  "one row per extension: its default application and whether it is Quillbark"},
      CommandHelp{"set_shell_language", R"({"language":"ko"})", "null; \"ko\" or \"en\" for the context menu"},
      CommandHelp{"suggest_archive_path", R"({"sources":["/tmp/dir"]})", "a free path for a new ZIP beside the sources"},
  };
  return rows;
}

std::string help_text() {
  std::string text =
      "usage: qlb-invoke COMMAND ['JSON arguments']\n"
      "Runs one page command through the real dispatcher and prints its answer (the JSON, or the\n"
      "error text), then every progress event, one JSON line each. Exit code 0 for a success,\n"
      "1 for a failure, 2 for a name that is no command or arguments that are not JSON.\n"
      "\n"
      "Commands and their arguments (password may be left out; null or \"\" mean none):\n";
  for (const auto& row : command_help()) {
    text += "  ";
    text += row.name;
    text += " '";
    text += row.arguments;
    text += "'\n      ";
    text += row.note;
    text += "\n";
  }
  return text;
}

}  // namespace qlb::tools
