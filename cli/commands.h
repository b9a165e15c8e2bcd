// The subcommands of velmora-cli. Each takes the whole argv and the index of its first argument
// and returns an exit code (args.h).
#pragma once

namespace cli {

struct Target;

int RunFormat(int argc, char** argv, int first);
int RunPlan(int argc, char** argv, int first);
int RunList(int argc, char** argv, int first);
int RunIdentify(int argc, char** argv, int first);
// The identify subcommand's work on a resolved target: prints what the reader answered.
int ReportIdentity(const Target& target, bool json);

// Reads a whole unsigned decimal number that fits in 32 bits.
bool ParseCapacity(const char* text, unsigned* value);

}  // namespace cli
