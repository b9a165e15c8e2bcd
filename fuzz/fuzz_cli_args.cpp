// velmora-cli's argument parsing: the input split at zero bytes is an argv. The parser never
// crashes, accepts exactly the options it was given, and keeps every other word as a positional;
// the capacity reader accepts exactly the decimal numbers that fit in 32 bits.
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "plan_checks.h"

namespace {

// An independent reading of a whole unsigned decimal number up to 4,294,967,295.
bool ReferenceCapacity(const std::string& text, unsigned* value) {
  if (text.empty()) return false;
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 0xFFFFFFFFull) return false;
  }
  *value = static_cast<unsigned>(v);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1, "velmora-cli");
  words.emplace_back();
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      words.emplace_back();
    else
      words.back().push_back(static_cast<char>(data[i]));
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  const cli::OptionSpec spec{{"--formatter", "--label", "--sectors"}, {"--yes", "--json", "--help"}};
  cli::Args args;
  std::string error;
  const bool ok = cli::ParseArgs(argc, argv.data(), 1, spec, &args, &error);
  FUZZ_CHECK(ok || !error.empty(), "a refusal says why", 0, ok, 0);
  if (ok) {
    for (const auto& [name, value] : args.values)
      FUZZ_CHECK(spec.with_value.count(name), "only known options take values", 0, 0, 0);
    for (const std::string& name : args.switches)
      FUZZ_CHECK(spec.switches.count(name), "only known switches", 0, 0, 0);
    size_t words_used = args.positional.size() + args.switches.size();
    FUZZ_CHECK(words_used <= static_cast<size_t>(argc - 1), "no word counted twice", 0, words_used, argc - 1);
    // Every positional is a word of the input.
    for (const std::string& p : args.positional) {
      bool found = false;
      for (int i = 1; i < argc && !found; ++i) found = p == words[static_cast<size_t>(i)];
      FUZZ_CHECK(found, "positionals come from the input", 0, 0, 0);
    }
  }

  for (int i = 1; i < argc; ++i) {
    unsigned got = 0, want = 0;
    const bool parsed = cli::ParseCapacity(words[static_cast<size_t>(i)].c_str(), &got);
    const bool reference = ReferenceCapacity(words[static_cast<size_t>(i)], &want);
    FUZZ_CHECK(parsed == reference && got == (reference ? want : got), "capacity reading", got, parsed,
               reference);
  }
  return 0;
}
