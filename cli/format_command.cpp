// velmora-cli format: either the format job of the dialog (--card: probe, erase pass, formatter by
// card type and size class) on one or more cards at once, or one named formatter of the library
// (--formatter) on one card.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "format_job.h"
#include "formatters.h"
#include "targets.h"
#include "velmora/emulated_reader.h"
#include "worker_thread.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

// Lists every target with its size in MiB on stderr, then reads one line from stdin; end of input
// counts as no, and only y, Y or yes agree, so YES or a leading space refuses.
bool Confirm(const std::vector<std::unique_ptr<Target>>& targets, const std::string& what) {
  for (const auto& target : targets)
    std::fprintf(stderr, "  %s (%.1f MiB)\n", target->description.c_str(),
                 static_cast<double>(target->size_bytes) / (1024.0 * 1024.0));
  std::fprintf(stderr, "Format %s as %s? Everything on %s will be lost. [y/N] ",
               targets.size() == 1 ? "this card" : "these cards", what.c_str(),
               targets.size() == 1 ? "it" : "them");
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

// The planner's refusal of a card of the target's size (empty when it would format it). A target
// whose size is unknown or beyond READ CAPACITY(10) is left to the formatter.
std::string PlanRefusal(const FormatterEntry& formatter, const Target& target, const std::string& label) {
  // The planner takes the last sector index, so a card of N sectors is planned as N-1; a size
  // under one sector or an index past 32 bits gets no verdict here.
  const uint64_t sectors = target.size_bytes / vplat::kSectorSize;
  if (sectors == 0 || sectors - 1 > 0xFFFFFFFFull) return {};
  const PlanView view = formatter.plan(static_cast<uint32_t>(sectors - 1), label);
  return view.refused ? view.refusal : std::string();
}

// Why a formatter returned 0: the failed command the platform noted, or the planner's refusal.
std::string FailureReason(const FormatterEntry& formatter, const Target& target, const std::string& label) {
  // A failure the platform noted during the format wins over the planner's view, since it names
  // the command that failed.
  if (auto failure = vplat::LastFailure()) return failure->what + ": " + failure->why;
  const std::string refusal = PlanRefusal(formatter, target, label);
  return refusal.empty() ? "the card was not formatted" : refusal;
}

// An image file's reader counts what reached the card, for scripts and benchmarks.
void PrintImageCounters(char letter) {
  // Only a target bound to an emulated reader adds counters; each field starts with a comma, so
  // this must come after the object's first field and before its closing brace.
  if (auto image = std::dynamic_pointer_cast<vplat::EmulatedCardReader>(vplat::BoundDevice(letter)))
    std::printf(",\"commands\":%zu,\"bytes_read\":%llu,\"bytes_written\":%llu", image->CommandCount(),
                static_cast<unsigned long long>(image->BytesRead()),
                static_cast<unsigned long long>(image->BytesWritten()));
}

// Binds every TARGET; false with the message printed when one cannot be used or two name the
// same card (two jobs on one card would overwrite each other).
bool ResolveTargets(const std::vector<std::string>& texts, std::vector<std::unique_ptr<Target>>* targets) {
  std::vector<std::string> seen;
  for (const std::string& text : texts) {
    std::string error;
    std::unique_ptr<Target> target = ResolveTarget(text, &error);
    if (!target) {
      std::fprintf(stderr, "velmora-cli format: %s\n", error.c_str());
      return false;
    }
    // Targets are compared by the bound device's path, else by the text itself; weakly_canonical
    // resolves . and .. and symlinks in the existing part, so card.img and ./card.img clash, and
    // on error the uncanonical form is kept.
    std::string identity = text;
    if (auto device = vplat::BoundDevice(target->letter)) identity = device->Path();
    std::error_code ec;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(identity, ec);
    if (!ec) identity = canonical.string();
    if (std::find(seen.begin(), seen.end(), identity) != seen.end()) {
      std::fprintf(stderr, "velmora-cli format: %s is named twice\n", text.c_str());
      return false;
    }
    seen.push_back(identity);
    targets->push_back(std::move(target));
  }
  return true;
}

// Writing is allowed by --yes, otherwise only after a yes on a terminal; a stdin that is not a
// terminal refuses outright rather than reading an answer from it.
bool MayWrite(const Args& args, const std::vector<std::unique_ptr<Target>>& targets,
              const std::string& what) {
  if (args.Has("--yes")) return true;
  if (!::isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "velmora-cli format: not asking on a non-terminal; pass --yes to format %s\n",
                 targets.size() == 1 ? targets[0]->description.c_str() : "these cards");
    return false;
  }
  if (!Confirm(targets, what)) {
    std::fprintf(stderr, "velmora-cli format: nothing was written\n");
    return false;
  }
  return true;
}

// ---- --formatter: one export of the library on one card ----------------------------------------

int RunOneFormatter(const Args& args) {
  // --formatter needs exactly one known formatter name and exactly one TARGET; either mistake is a
  // usage error, exit 2, before anything is resolved.
  const FormatterEntry* formatter = FindFormatter(args.Value("--formatter"));
  if (!formatter) {
    std::fprintf(stderr, "velmora-cli format: --formatter must be one of %s\n", FormatterNames().c_str());
    return kExitUsage;
  }
  if (args.positional.size() != 1) {
    std::fprintf(stderr,
                 "velmora-cli format: --formatter takes one TARGET (an image file or a drive letter)\n");
    return kExitUsage;
  }
  std::vector<std::unique_ptr<Target>> targets;
  if (!ResolveTargets(args.positional, &targets)) return kExitUsage;
  const Target& target = *targets[0];
  std::string label = args.Value("--label");
  // A card the formatter would refuse (too small, a label it cannot store) is reported before
  // anyone is asked to give up its contents; nothing is sent to it.
  const std::string refusal = PlanRefusal(*formatter, target, label);
  // A refused plan skips both the question and the format and ends with exit 1 and the refusal as
  // reason; a declined question ends with exit 2.
  if (refusal.empty() && !MayWrite(args, targets, formatter->name)) return kExitUsage;

  int formatted = 0;
  if (refusal.empty()) {
    // Cleared first so that FailureReason sees only a failure noted by this call.
    vplat::ClearLastFailure();
    // label is a non-const string, so data() hands the formatter a writable char buffer ending in
    // a null character.
    formatted = formatter->format(target.letter, label.data());
    if (formatted) RefreshAfterFormat(target);
  }
  // No reason on success; otherwise the planner's refusal when nothing was sent, or FailureReason
  // after a failed format.
  const std::string reason =
      formatted ? std::string() : (refusal.empty() ? FailureReason(*formatter, target, label) : refusal);
  if (args.Has("--json")) {
    std::printf("{\"target\":\"%s\",\"formatter\":\"%s\",\"formatted\":%s",
                JsonEscape(target.description).c_str(), formatter->name, formatted ? "true" : "false");
    if (!formatted) std::printf(",\"reason\":\"%s\"", JsonEscape(reason).c_str());
    PrintImageCounters(target.letter);
    std::printf("}\n");
  } else if (formatted) {
    std::printf("%s: formatted (%s)\n", target.description.c_str(), formatter->name);
  } else {
    std::fprintf(stderr, "velmora-cli format: %s was not formatted: %s\n", target.description.c_str(),
                 reason.c_str());
  }
  return formatted ? kExitOk : kExitFailed;
}

// ---- --card: the format job, one worker per card ------------------------------------------------

// What the terminal shows of every job: a bar per card redrawn in place on a terminal, plain
// lines (stage changes and every tenth of the erase pass) otherwise.
class ProgressBoard {
 public:
  // Line i belongs to job i; every public method takes the mutex, since each job's worker reports
  // from its own thread.
  ProgressBoard(std::vector<std::string> names, bool terminal) : terminal_(terminal), lines_(names.size()) {
    for (size_t i = 0; i < names.size(); ++i) lines_[i].name = std::move(names[i]);
  }

  // A new stage ends any erase bar for the job; on a terminal it forces a redraw, otherwise it
  // prints one line.
  void Stage(size_t job, const std::string& what) {
    std::lock_guard lock(mutex_);
    lines_[job].stage = what;
    lines_[job].in_erase = false;
    if (terminal_)
      Draw(true);
    else
      std::fprintf(stderr, "%s: %s\n", lines_[job].name.c_str(), what.c_str());
  }

  // Records the pass without drawing; reported_tenth -1 makes the first step print in plain mode,
  // and started times the speed and the estimate.
  void EraseBegin(size_t job, uint64_t last, uint32_t stride) {
    std::lock_guard lock(mutex_);
    Line& line = lines_[job];
    line.in_erase = true;
    line.last = last;
    line.stride = stride;
    line.position = 0;
    line.started = Clock::now();
    line.reported_tenth = -1;
  }

  void EraseStep(size_t job, uint64_t position) {
    std::lock_guard lock(mutex_);
    Line& line = lines_[job];
    line.position = position;
    if (terminal_) {
      // The last step is always drawn, so a fast pass still ends on a full bar.
      Draw(position == line.last);
    } else {
      // With last 1000, position 250 gives tenth 2; a line prints only when the tenth changes, so
      // a pass prints one line per tenth reached, and a last of 0 counts as done.
      const int tenth = line.last ? static_cast<int>(position * 10 / line.last) : 10;
      if (tenth != line.reported_tenth) {
        line.reported_tenth = tenth;
        std::fprintf(stderr, "%s: %s\n", line.name.c_str(), Describe(line).c_str());
      }
    }
  }

  void Finish() {
    std::lock_guard lock(mutex_);
    if (terminal_) Draw(true);
  }

 private:
  // One job's display state; stage reads waiting until the job reports its first stage, and last,
  // position and stride only matter while in_erase.
  struct Line {
    std::string name;
    std::string stage = "waiting";
    bool in_erase = false;
    uint64_t last = 0;
    uint64_t position = 0;
    uint32_t stride = 0;
    Clock::time_point started;
    int reported_tenth = -1;
  };

  // Outside an erase the text is just the stage; in one, a last of 0 counts as complete, and time
  // left is shown only once some fraction is done and half a second has passed, which also keeps
  // it from dividing by zero.
  static std::string Describe(const Line& line) {
    if (!line.in_erase) return line.stage;
    const double fraction =
        line.last ? static_cast<double>(line.position) / static_cast<double>(line.last) : 1.0;
    const double seconds = std::chrono::duration<double>(Clock::now() - line.started).count();
    // Speed over the card swept so far (the optimized mode writes one sixty-fourth of it).
    const double mib = static_cast<double>(line.position + 1) * line.stride / (1024.0 * 1024.0);
    // Position counts from 0, so position 99 with a stride of 1048576 bytes is 100 MiB; after 4
    // seconds that is 25 MiB/s.
    const double speed = seconds > 0 ? mib / seconds : 0;
    char text[160];
    if (fraction > 0 && seconds > 0.5) {
      // Remaining time scales elapsed time by the part left: 30 seconds at 25% gives 30 × 0.75 /
      // 0.25 = 90, shown as 1:30; adding 0.5 rounds to the nearest second.
      const long left = static_cast<long>(seconds * (1 - fraction) / fraction + 0.5);
      std::snprintf(text, sizeof text, "%s %5.1f%%  %7.1f MiB/s  %ld:%02ld left", line.stage.c_str(),
                    fraction * 100, speed, left / 60, left % 60);
    } else {
      std::snprintf(text, sizeof text, "%s %5.1f%%", line.stage.c_str(), fraction * 100);
    }
    return text;
  }

  std::string Bar(const Line& line) const {
    constexpr int kWidth = 24;
    std::string bar;
    if (line.in_erase) {
      // Filled cells are position × 24 / last, rounded down: position 500 of 1000 gives 12 of 24;
      // a last of 0 fills the bar.
      const int filled = line.last ? static_cast<int>(line.position * kWidth / line.last) : kWidth;
      bar = "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] ";
    }
    return line.name + "  " + bar + Describe(line);
  }

  // Redraws every line in place, at most ten times a second unless `now`.
  void Draw(bool now) {
    const Clock::time_point t = Clock::now();
    // The first draw and forced draws always happen; other calls within 100 ms of the last draw
    // are dropped.
    if (!now && drawn_ && t - last_draw_ < std::chrono::milliseconds(100)) return;
    last_draw_ = t;
    // Moving the cursor up one row per line lets each redraw overwrite the previous board, which
    // holds because every draw prints exactly one line per job.
    if (drawn_) std::fprintf(stderr, "\033[%zuA", lines_.size());
    for (const Line& line : lines_) std::fprintf(stderr, "\r\033[K%s\n", Bar(line).c_str());
    std::fflush(stderr);
    drawn_ = true;
  }

  const bool terminal_;
  std::mutex mutex_;
  std::vector<Line> lines_;
  bool drawn_ = false;
  Clock::time_point last_draw_;
};

// A stage value outside these three yields an empty string.
const char* StageText(vctl::JobStage stage, const vctl::JobRequest& request) {
  switch (stage) {
    case vctl::JobStage::kProbe:
      return "probing write protection";
    case vctl::JobStage::kErase:
      return request.erase == vctl::EraseMode::kComplete ? "complete erase" : "optimized erase";
    case vctl::JobStage::kFormat:
      return "formatting";
  }
  return "";
}

// Prefers the job's own detail; only a formatter failure with no detail asks that formatter's
// planner, within the same sector bounds as PlanRefusal, and otherwise the outcome text stands
// alone.
std::string JobReason(const vctl::FormatJob& job, const Target& target) {
  const vctl::JobReport& report = job.report();
  std::string reason = vctl::JobOutcomeText(report.outcome);
  if (!report.detail.empty()) return reason + ": " + report.detail;
  if (report.outcome == vctl::JobOutcome::kFormatterFailed) {
    // The planner of the chosen formatter may say why it refused the card.
    static const std::pair<vctl::FormatterId, const char*> kNames[] = {{vctl::FormatterId::kSd, "sd"},
                                                                       {vctl::FormatterId::kMmc, "mmc"},
                                                                       {vctl::FormatterId::kCf, "cf"},
                                                                       {vctl::FormatterId::kFat32, "fat32"},
                                                                       {vctl::FormatterId::kExFat, "exfat"}};
    // The report's formatter id is matched to its library name; an id outside these five or a name
    // FindFormatter does not know leaves the plain outcome.
    for (const auto& [id, name] : kNames)
      if (id == report.formatter)
        if (const FormatterEntry* entry = FindFormatter(name)) {
          const uint64_t sectors = target.size_bytes / vplat::kSectorSize;
          if (sectors > 0 && sectors - 1 <= 0xFFFFFFFFull) {
            const PlanView view = entry->plan(static_cast<uint32_t>(sectors - 1), job.request().label);
            if (view.refused) return reason + ": " + view.refusal;
          }
        }
  }
  return reason;
}

// Builds one job per target with the same card type, erase mode and label before any thread
// starts, so jobs, names and results line up with targets by index.
int RunJobs(const Args& args, vctl::CardType card_type, vctl::EraseMode erase) {
  if (args.positional.empty()) {
    std::fprintf(stderr, "velmora-cli format: name at least one TARGET (an image file or a drive letter)\n");
    return kExitUsage;
  }
  std::vector<std::unique_ptr<Target>> targets;
  if (!ResolveTargets(args.positional, &targets)) return kExitUsage;
  if (!MayWrite(args, targets, std::string(vctl::CardTypeName(card_type)) + " card")) return kExitUsage;

  std::vector<std::unique_ptr<vctl::FormatJob>> jobs;
  std::vector<std::string> names;
  for (const auto& target : targets) {
    jobs.push_back(std::make_unique<vctl::FormatJob>(
        vctl::JobRequest{target->letter, card_type, erase, args.Value("--label")}));
    names.push_back(target->description);
  }
  // Bars are drawn only when stderr is a terminal and --json is off; with --json the plain lines
  // still go to stderr while stdout carries one JSON object per target.
  ProgressBoard board(names, ::isatty(STDERR_FILENO) && !args.Has("--json"));

  std::vector<std::unique_ptr<vctl::WorkerThread>> workers;
  std::vector<int> results(jobs.size(), 0);
  std::vector<bool> started(jobs.size(), false);
  for (size_t i = 0; i < jobs.size(); ++i) {
    vctl::FormatJob* job = jobs[i].get();
    // The body captures board and results by reference and writes only its own results[i]; both
    // stay valid because every worker is joined before RunJobs reads them or returns.
    auto body = [&board, &results, job, i] {
      vctl::JobObserver observer;
      observer.stage = [&board, job, i](vctl::JobStage stage) {
        board.Stage(i, StageText(stage, job->request()));
      };
      observer.erase_begin = [&board, job, i](uint64_t last) {
        board.EraseBegin(i, last, job->report().erase.stride);
      };
      observer.erase_step = [&board, i](uint64_t position) { board.EraseStep(i, position); };
      results[i] = job->Run(observer);
      board.Stage(i, results[i] ? "done" : "failed");
    };
    workers.push_back(std::make_unique<vctl::WorkerThread>());
    // A worker that fails to start leaves started false and its result 0, and the other jobs still
    // run.
    started[i] = workers.back()->Start(body);
  }
  // All jobs run at once; results are read only after every worker has been joined.
  for (auto& worker : workers) worker->Join();
  board.Finish();

  bool all = true;
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Target& target = *targets[i];
    const vctl::JobReport& report = jobs[i]->report();
    // A card counts as formatted only if its thread started and its job returned nonzero.
    const bool formatted = started[i] && results[i] != 0;
    all = all && formatted;
    const std::string reason = formatted    ? std::string()
                               : started[i] ? JobReason(*jobs[i], target)
                                            : "no thread could be started";
    if (args.Has("--json")) {
      std::printf(
          "{\"target\":\"%s\",\"card\":\"%s\",\"erase\":\"%s\",\"size_estimate\":%lld,\"size_class\":\"%s\","
          "\"erase_steps\":%llu,\"formatter\":\"%s\",\"formatted\":%s",
          JsonEscape(target.description).c_str(), vctl::CardTypeName(card_type), vctl::EraseModeName(erase),
          static_cast<long long>(report.size_estimate), vctl::SizeClassName(report.size_class),
          static_cast<unsigned long long>(report.erase.steps()), vctl::FormatterName(report.formatter),
          formatted ? "true" : "false");
      if (!formatted) std::printf(",\"reason\":\"%s\"", JsonEscape(reason).c_str());
      PrintImageCounters(target.letter);
      std::printf("}\n");
    } else if (formatted) {
      std::printf("%s: formatted (%s, %s card, %lld MiB estimated, erase %s)\n", target.description.c_str(),
                  vctl::FormatterName(report.formatter), vctl::SizeClassName(report.size_class),
                  static_cast<long long>(vctl::SizeMiB(report.size_estimate)), vctl::EraseModeName(erase));
    } else {
      std::printf("%s: not formatted: %s\n", target.description.c_str(), reason.c_str());
    }
  }
  // One unformatted card makes the exit 1 even when the others succeeded.
  return all ? kExitOk : kExitFailed;
}

}  // namespace

int RunFormat(int argc, char** argv, int first) {
  // The first set names options that take a value, the second bare switches.
  const OptionSpec spec{{"--formatter", "--card", "--erase", "--label"}, {"--yes", "--json", "--help"}};
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, first, spec, &args, &error)) {
    std::fprintf(stderr, "velmora-cli format: %s\n", error.c_str());
    return kExitUsage;
  }
  // --help is answered before the mode check, so it exits 0 even with other options missing.
  if (args.Has("--help")) {
    std::printf(
        "usage: velmora-cli format --card sd|mmc|cf [--erase none|optimized|complete] [--label TEXT] "
        "[--yes]\n"
        "                          [--json] TARGET [TARGET...]\n"
        "       velmora-cli format --formatter %s [--label TEXT] [--yes] [--json] TARGET\n"
        "TARGET is an image file, a drive letter or a removable disk's device node.\n"
        "--card runs the whole format job: write-protect probe, erase pass, and the formatter that the\n"
        "card type and its size class call for; several TARGETs are formatted at once, one job each.\n"
        "--formatter calls one formatter of the library directly, with no probe and no erase pass.\n"
        "Asks first on a terminal unless --yes.\n"
        "Exit status: 0 all formatted, 1 some card not formatted (the reason is printed), 2 bad arguments\n"
        "or target.\n",
        FormatterNames().c_str());
    return kExitOk;
  }
  const bool by_formatter = args.Has("--formatter");
  const bool by_card = args.Has("--card");
  // Exactly one of --formatter and --card must be given; both or neither is a usage error.
  if (by_formatter == by_card) {
    std::fprintf(stderr, "velmora-cli format: give either --card sd|mmc|cf or --formatter %s\n",
                 FormatterNames().c_str());
    return kExitUsage;
  }
  if (by_formatter) {
    if (args.Has("--erase")) {
      std::fprintf(stderr, "velmora-cli format: --erase goes with --card; --formatter runs no erase pass\n");
      return kExitUsage;
    }
    return RunOneFormatter(args);
  }
  const std::optional<vctl::CardType> card_type = vctl::ParseCardType(args.Value("--card"));
  if (!card_type) {
    std::fprintf(stderr, "velmora-cli format: --card must be one of sd|mmc|cf\n");
    return kExitUsage;
  }
  // An absent --erase is read as none.
  const std::optional<vctl::EraseMode> erase = vctl::ParseEraseMode(args.Value("--erase", "none"));
  if (!erase) {
    std::fprintf(stderr, "velmora-cli format: --erase must be one of none|optimized|complete\n");
    return kExitUsage;
  }
  return RunJobs(args, *card_type, *erase);
}

}  // namespace cli
