// velmora-cli format: formats one card with one formatter of the library.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "args.h"
#include "commands.h"
#include "formatters.h"
#include "targets.h"
#include "velmora/emulated_reader.h"

namespace cli {
namespace {

bool Confirm(const Target& target, const std::string& what) {
  std::fprintf(stderr, "Format %s (%.1f MiB) as %s? Everything on it will be lost. [y/N] ",
               target.description.c_str(), static_cast<double>(target.size_bytes) / (1024.0 * 1024.0),
               what.c_str());
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

// Why a formatter returned 0: the failed command the platform noted, or the planner's refusal.
std::string FailureReason(const FormatterEntry& formatter, const Target& target, const std::string& label) {
  if (auto failure = vplat::LastFailure()) return failure->what + ": " + failure->why;
  const uint64_t sectors = target.size_bytes / vplat::kSectorSize;
  if (sectors > 0 && sectors - 1 <= 0xFFFFFFFFull) {
    const PlanView view = formatter.plan(static_cast<uint32_t>(sectors - 1), label);
    if (view.refused) return view.refusal;
  }
  return "the card was not formatted";
}

}  // namespace

int RunFormat(int argc, char** argv, int first) {
  const OptionSpec spec{{"--formatter", "--label"}, {"--yes", "--json", "--help"}};
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, first, spec, &args, &error)) {
    std::fprintf(stderr, "velmora-cli format: %s\n", error.c_str());
    return kExitUsage;
  }
  if (args.Has("--help")) {
    std::printf(
        "usage: velmora-cli format --formatter %s [--label TEXT] [--yes] [--json] TARGET\n"
        "Formats TARGET (an image file or a drive letter). Asks first on a terminal unless --yes.\n"
        "Exit status: 0 formatted, 1 not formatted (the reason is printed), 2 bad arguments or target.\n",
        FormatterNames().c_str());
    return kExitOk;
  }
  const FormatterEntry* formatter = FindFormatter(args.Value("--formatter"));
  if (!formatter) {
    std::fprintf(stderr, "velmora-cli format: --formatter must be one of %s\n", FormatterNames().c_str());
    return kExitUsage;
  }
  if (args.positional.size() != 1) {
    std::fprintf(stderr, "velmora-cli format: name one TARGET (an image file or a drive letter)\n");
    return kExitUsage;
  }
  std::unique_ptr<Target> target = ResolveTarget(args.positional[0], &error);
  if (!target) {
    std::fprintf(stderr, "velmora-cli format: %s\n", error.c_str());
    return kExitUsage;
  }
  if (!args.Has("--yes")) {
    if (!::isatty(STDIN_FILENO)) {
      std::fprintf(stderr, "velmora-cli format: not asking on a non-terminal; pass --yes to format %s\n",
                   target->description.c_str());
      return kExitUsage;
    }
    if (!Confirm(*target, formatter->name)) {
      std::fprintf(stderr, "velmora-cli format: nothing was written\n");
      return kExitUsage;
    }
  }

  std::string label = args.Value("--label");
  vplat::ClearLastFailure();
  const int formatted = formatter->format(target->letter, label.data());
  if (formatted) RefreshAfterFormat(*target);
  const std::string reason = formatted ? std::string() : FailureReason(*formatter, *target, label);
  if (args.Has("--json")) {
    std::printf("{\"target\":\"%s\",\"formatter\":\"%s\",\"formatted\":%s",
                JsonEscape(target->description).c_str(), formatter->name, formatted ? "true" : "false");
    if (!formatted) std::printf(",\"reason\":\"%s\"", JsonEscape(reason).c_str());
    // An image file's reader counts what reached the card, for scripts and benchmarks.
    if (auto image = std::dynamic_pointer_cast<vplat::EmulatedCardReader>(vplat::BoundDevice(target->letter)))
      std::printf(",\"commands\":%zu,\"bytes_read\":%llu,\"bytes_written\":%llu", image->CommandCount(),
                  static_cast<unsigned long long>(image->BytesRead()),
                  static_cast<unsigned long long>(image->BytesWritten()));
    std::printf("}\n");
  } else if (formatted) {
    std::printf("%s: formatted (%s)\n", target->description.c_str(), formatter->name);
  } else {
    std::fprintf(stderr, "velmora-cli format: %s was not formatted: %s\n", target->description.c_str(),
                 reason.c_str());
  }
  return formatted ? kExitOk : kExitFailed;
}

}  // namespace cli
