// One format job: the write-protect probe, the size estimate, the erase pass, then exactly one
// formatter of the library. The dialog's worker and velmora-cli run the same job; what each
// shows on the way (message boxes, progress bar, terminal lines) comes through the observer.
//
// The job runs on the caller's thread, holds a volume handle of its own only between the probe
// and the formatter call, and stops at its first failure; nothing is retried or rolled back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "erase_pass.h"
#include "formatter_choice.h"
#include "size_class.h"

namespace vctl {

struct JobRequest {
  char letter = 0;  // 0: no drive chosen; nothing is touched
  CardType card_type = CardType::kNone;
  EraseMode erase = EraseMode::kNone;
  std::string label;  // cut to 15 characters, as the formatters take it
};

enum class JobOutcome {
  kFormatted,
  kNoDrive,          // no letter chosen
  kWriteProtected,   // the probe could not open the volume or sector 0 did not read back as zeros
  kCannotOpen,       // the job could not open the volume
  kNoGeometry,       // the volume could not be measured
  kNoCardType,       // probed and erased, but no formatter to call
  kFormatterFailed,  // the formatter returned 0
};

const char* JobOutcomeText(JobOutcome outcome);  // one line for messages and logs

enum class JobStage { kProbe, kErase, kFormat };

// Messages the dialog shows as boxes while the job runs; the job waits until they are answered.
enum class JobMessage {
  kWriteProtected,  // "Disk is Write-Protect !!!"
  kFail,            // "Fail": the volume could not be opened or measured
};

struct JobObserver {
  std::function<void(JobStage)> stage;
  std::function<void(JobMessage)> message;
  // The erase pass: range 0 .. last_position, then every position in turn.
  std::function<void(uint64_t last_position)> erase_begin;
  std::function<void(uint64_t position)> erase_step;
  // Between erase steps: the calling thread's message drain (PumpPendingMessages).
  std::function<void()> drain;
};

struct JobReport {
  JobOutcome outcome = JobOutcome::kNoDrive;
  int result = 0;  // the formatter's return value, 0 when none was called
  int64_t size_estimate = 0;
  SizeClass size_class = SizeClass::kSmall;
  ErasePlan erase;
  FormatterId formatter = FormatterId::kNone;
  std::string detail;  // the platform's note on the failed command, when there is one
};

class FormatJob {
 public:
  explicit FormatJob(JobRequest request, FormatterTable formatters = KorvelFormatters());

  // Runs the job; nonzero when the chosen formatter reported success.
  int Run(const JobObserver& observer = {});
  const JobReport& report() const { return report_; }
  const JobRequest& request() const { return request_; }

 private:
  int Fail(JobOutcome outcome);

  JobRequest request_;
  FormatterTable formatters_;
  JobReport report_;
};

}  // namespace vctl
