/*
 * Sorts argv[first..] into out's switches, values and positionals by the names in spec; the first
 * error stops the walk and leaves the words already stored in out.
 */
#include "args.h"

namespace cli {

bool ParseArgs(int argc, char** argv, int first, const OptionSpec& spec, Args* out, std::string* error) {
  bool options_done = false;
  for (int i = first; i < argc; ++i) {
    std::string arg = argv[i];
    if (options_done || arg.size() < 2 || arg[0] != '-') {
      out->positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    std::string value;
    bool inline_value = false;
    // Only words starting with -- are split at their first '=', so --label=a=b gives --label the
    // value a=b.
    if (auto eq = arg.find('='); eq != std::string::npos && arg.rfind("--", 0) == 0) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_value = true;
    }
    if (spec.switches.count(arg) && !inline_value) {
      out->switches.insert(arg);
    } else if (spec.with_value.count(arg)) {
      if (!inline_value) {
        if (i + 1 >= argc) {
          *error = arg + " needs a value";
          return false;
        }
        // The next word is taken as the value even if it starts with '-'; a repeated option keeps
        // its last value.
        value = argv[++i];
      }
      out->values[arg] = value;
    } else {
      *error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace cli
