// velmora-cli plan: prints a formatter's layout for a capacity; touches no card.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "args.h"
#include "commands.h"
#include "formatters.h"

namespace cli {

// The first character must be a digit. This rejects the leading whitespace, sign or "-" that
// strtoull would otherwise accept, where "-1" would wrap to a huge value. Trailing text ("12ab")
// and values above 32 bits ("4294967296") also fail. *value is written only on success.
bool ParseCapacity(const char* text, unsigned* value) {
  if (!text || !*text || *text < '0' || *text > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull) return false;
  *value = static_cast<unsigned>(v);
  return true;
}

int RunPlan(int argc, char** argv, int first) {
  const OptionSpec spec{{"--formatter", "--sectors", "--label"}, {"--json", "--help"}};
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, first, spec, &args, &error)) {
    std::fprintf(stderr, "velmora-cli plan: %s\n", error.c_str());
    return kExitUsage;
  }
  if (args.Has("--help")) {
    std::printf(
        "usage: velmora-cli plan --formatter %s --sectors N [--label TEXT] [--json]\n"
        "Prints the layout a formatter would write to a card whose READ CAPACITY answers N\n"
        "(the last LBA, which the FAT formatters take as the sector count). Touches nothing.\n"
        "Exit status: 0 layout printed, 1 the formatter refuses this capacity, 2 bad arguments.\n",
        FormatterNames().c_str());
    return kExitOk;
  }
  // The formatter is checked before --sectors, so a bad formatter name is reported even when the
  // sector count is also wrong.
  const FormatterEntry* formatter = FindFormatter(args.Value("--formatter"));
  unsigned n = 0;
  if (!formatter) {
    std::fprintf(stderr, "velmora-cli plan: --formatter must be one of %s\n", FormatterNames().c_str());
    return kExitUsage;
  }
  if (!ParseCapacity(args.Value("--sectors").c_str(), &n)) {
    std::fprintf(stderr, "velmora-cli plan: --sectors needs a whole number from 0 to 4294967295\n");
    return kExitUsage;
  }
  if (!args.positional.empty()) {
    std::fprintf(stderr, "velmora-cli plan: unexpected argument %s\n", args.positional.front().c_str());
    return kExitUsage;
  }
  // The planner touches no card. It runs for any capacity that parsed, including 0, and turns an
  // unusable one into a refused view rather than an error.
  const PlanView view = formatter->plan(n, args.Value("--label"));
  if (args.Has("--json"))
    PrintPlanJson(view, formatter->name, n);
  else
    PrintPlanText(view);
  // A refusal is still printed in the chosen format before the exit status reports it as
  // kExitFailed.
  return view.refused ? kExitFailed : kExitOk;
}

}  // namespace cli
