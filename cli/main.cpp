// velmora-cli: the formatters and the format job from a terminal, for scripts and image files.
#include <cstdio>
#include <cstring>

#include "args.h"
#include "commands.h"

namespace {

// run receives the whole argv and the index of the first argument after the subcommand name (2),
// so each subcommand parses only its own arguments.
struct Subcommand {
  const char* name;
  int (*run)(int argc, char** argv, int first);
  const char* summary;
};

// The table order is the order Usage lists the subcommands in and the order in which argv[1] is
// matched.
const Subcommand kSubcommands[] = {
    {"format", cli::RunFormat, "format a card or an image file"},
    {"plan", cli::RunPlan, "print the layout a formatter would write, touching nothing"},
    {"list", cli::RunList, "list the removable drives with their letters, capacity and label"},
    {"identify", cli::RunIdentify, "tell whether a card reader is of a recognised kind, and its tester ID"},
};

// Prints to stdout when help was asked for and to stderr on a usage error, so scripts reading
// stdout get no noise on failure.
void Usage(FILE* to) {
  std::fprintf(to, "usage: velmora-cli SUBCOMMAND [OPTIONS]   (velmora-cli SUBCOMMAND --help for more)\n\n");
  for (const Subcommand& s : kSubcommands) std::fprintf(to, "  %-10s %s\n", s.name, s.summary);
  std::fprintf(to,
               "\n  --version  print the version\n"
               "  --help     print this list\n"
               "\nExit status: 0 done, 1 not done (a card not formatted, a layout refused, a reader not\n"
               "recognised), 2 bad arguments or target. man velmora-cli has every option and examples.\n");
}

}  // namespace

// --version and --help are recognised only as the first argument. Anything else must equal a
// subcommand name exactly, or main prints usage to stderr and exits with kExitUsage.
int main(int argc, char** argv) {
  if (argc < 2) {
    Usage(stderr);
    return cli::kExitUsage;
  }
  if (!std::strcmp(argv[1], "--version")) {
    std::printf("velmora-cli %s\n", VELMORA_VERSION);
    return cli::kExitOk;
  }
  if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "help")) {
    Usage(stdout);
    return cli::kExitOk;
  }
  for (const Subcommand& s : kSubcommands)
    if (!std::strcmp(argv[1], s.name)) return s.run(argc, argv, 2);
  std::fprintf(stderr, "velmora-cli: unknown subcommand %s\n", argv[1]);
  Usage(stderr);
  return cli::kExitUsage;
}
