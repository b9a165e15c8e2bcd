// A small argument parser for the subcommands: --name VALUE options, --flag switches, positionals.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace cli {

struct OptionSpec {
  std::set<std::string> with_value;  // "--label", "--formatter", ...
  std::set<std::string> switches;    // "--yes", "--json", ...
};

struct Args {
  std::map<std::string, std::string> values;
  std::set<std::string> switches;
  std::vector<std::string> positional;

  bool Has(const std::string& name) const { return switches.count(name) || values.count(name); }
  std::string Value(const std::string& name, const std::string& fallback = {}) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
};

// Parses argv[first..]; false with a message on an unknown option or a missing value.
bool ParseArgs(int argc, char** argv, int first, const OptionSpec& spec, Args* out, std::string* error);

// Exit codes of every subcommand.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // the card could not be formatted
inline constexpr int kExitUsage = 2;   // bad arguments or an unusable target

}  // namespace cli
