// What every Ferrowen tool does the same on its command line (CLI11):
//
//   --version        prints "PROGRAM (Ferrowen) VERSION" on standard output, exit 0
//   --help           prints the commands and options on standard output, exit 0
//   a usage error    "PROGRAM: error: <what is wrong, naming the word>" and a
//                    pointer to --help on standard error, exit kUsageExit (or
//                    the tool's own documented code)
//
// Every message a tool writes on standard error in its own words has one of
// two forms, so that a script (or a reader of several tools' output) can
// tell whose it is and how bad:
//
//   "PROGRAM: error: <what is wrong>"   a bad command line, or a failure
//   "PROGRAM: warning: <what>"          the tool went on
//
// (message boxes keep their own layout and texts).
//
// A word where a command is expected that is none of the commands is named
// together with the list of commands.
//
// Thread-safety: plain functions, called from main() before anything else.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "ferrowen_version.h"

namespace fewn::cli {

inline constexpr int kUsageExit = 2;

// "fewn-host: error: " and "fewn-host: warning: ".
inline std::string ErrorPrefix(std::string_view program) { return std::string(program) + ": error: "; }
inline std::string WarningPrefix(std::string_view program) { return std::string(program) + ": warning: "; }

// "fewn-host (Ferrowen) 0.1".
inline std::string VersionLine(std::string_view program) {
  return std::string(program) + " (Ferrowen) " + std::string(kVersion);
}

inline void AddVersionFlag(CLI::App& app, std::string_view program) {
  app.set_version_flag("--version", VersionLine(program), "Print the version and exit");
}

// The names of app's commands, separated by blanks.
inline std::string CommandList(const CLI::App& app) {
  std::string list;
  for (const CLI::App* sub : const_cast<CLI::App&>(app).get_subcommands({})) {
    if (!list.empty()) list += ", ";
    list += sub->get_name();
  }
  return list;
}

// Handles what app.parse threw: help and version go to `out` with exit 0;
// every other error is one message on `err` and `usage_exit`. An unknown
// option is named first; a word left over where a command word belongs that
// names no command is named with the list of commands.
inline int ReportParseError(CLI::App& app, const CLI::ParseError& e, std::string_view program,
                            std::ostream& out, std::ostream& err, int usage_exit = kUsageExit) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    app.exit(e, out, err);
    return 0;
  }
  const std::vector<std::string> left = app.remaining(/*recurse=*/true);
  for (const std::string& arg : left) {
    if (arg.size() > 1 && arg.front() == '-') {
      err << ErrorPrefix(program) << "unknown option \"" << arg << "\". Run " << program
          << " --help for more." << std::endl;
      return usage_exit;
    }
  }
  const std::string word = left.empty() ? std::string() : left.front();
  const auto commands = app.get_subcommands({});
  if (!commands.empty() && !word.empty() && word.front() != '-') {
    bool known = false;
    for (const CLI::App* sub : commands) known = known || sub->check_name(std::string(word));
    if (!known) {
      err << ErrorPrefix(program) << "\"" << word
          << "\" is not a command; the commands are: " << CommandList(app) << ". Run " << program
          << " --help for more." << std::endl;
      return usage_exit;
    }
  }
  err << ErrorPrefix(program) << e.what() << ". Run " << program << " --help for more." << std::endl;
  return usage_exit;
}

}  // namespace fewn::cli
