#include "format_job.h"

#include <cstring>

#include "exfat_plan.h"
#include "volume_queries.h"
#include "write_protect.h"

namespace vctl {
namespace {

// The formatters take the label in a 16-byte buffer: 15 characters and the ending zero.
constexpr size_t kLabelBuffer = 16;

}  // namespace

const char* JobOutcomeText(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::kFormatted:
      return "formatted";
    case JobOutcome::kNoDrive:
      return "no drive chosen";
    case JobOutcome::kWriteProtected:
      return "the card is write-protected (its first sector does not take writes)";
    case JobOutcome::kCannotOpen:
      return "the volume cannot be opened";
    case JobOutcome::kNoGeometry:
      return "the volume cannot be measured";
    case JobOutcome::kNoCardType:
      return "no card type chosen";
    case JobOutcome::kFormatterFailed:
      return "the formatter failed";
  }
  return "?";
}

FormatJob::FormatJob(JobRequest request, FormatterTable formatters)
    : request_(std::move(request)), formatters_(std::move(formatters)) {}

int FormatJob::Fail(JobOutcome outcome) {
  report_.outcome = outcome;
  if (auto failure = vplat::LastFailure()) report_.detail = failure->what + ": " + failure->why;
  return 0;
}

int FormatJob::Run(const JobObserver& observer) {
  report_ = JobReport{};
  vplat::ClearLastFailure();
  const char letter = request_.letter;
  // An empty drive box has no letter: nothing may be probed, erased or formatted then.
  if (letter < vplat::kFirstLetter || letter > vplat::kLastLetter) return Fail(JobOutcome::kNoDrive);

  char label[kLabelBuffer] = {};
  std::strncpy(label, request_.label.c_str(), kLabelBuffer - 1);

  if (observer.stage) observer.stage(JobStage::kProbe);
  if (IsWriteProtected(letter)) {
    if (observer.message) observer.message(JobMessage::kWriteProtected);
    return Fail(JobOutcome::kWriteProtected);
  }

  const vplat::Handle handle = vplat::OpenVolume(letter);
  if (handle == vplat::kInvalidHandle) {
    if (observer.message) observer.message(JobMessage::kFail);
    return Fail(JobOutcome::kCannotOpen);
  }
  vplat::Geometry geometry;
  if (!vplat::VolumeGeometry(handle, &geometry)) {
    vplat::CloseVolume(handle);
    if (observer.message) observer.message(JobMessage::kFail);
    return Fail(JobOutcome::kNoGeometry);
  }

  report_.size_estimate = SizeEstimate(geometry);
  report_.size_class = ClassOfSize(report_.size_estimate);
  report_.erase = PlanErase(request_.erase, report_.size_estimate, geometry.bytes_per_sector);
  if (report_.erase.active()) {
    if (observer.stage) observer.stage(JobStage::kErase);
    RunErasePass(
        report_.erase,
        [handle](uint64_t offset, const void* data, size_t length) {
          return vplat::WriteVolume(handle, offset, data, length);
        },
        EraseObserver{observer.erase_begin, observer.drain, observer.erase_step});
  }
  // The formatter opens and locks the volume itself; the job's own handle must be gone by then.
  vplat::CloseVolume(handle);
  // Writes past the card's end are expected to fail in the erase pass; they are no failure of the job.
  vplat::ClearLastFailure();

  report_.formatter = ChooseFormatter(request_.card_type, report_.size_class);
  // The estimate runs up to a cylinder past the card's end, so an SD card of up to about 130 MiB
  // below exFAT's smallest size is classed large; the exFAT formatter would refuse it and the job
  // would fail on a sound card. The middle class's formatter takes it instead.
  if (report_.formatter == FormatterId::kExFat &&
      geometry.size_bytes / vplat::kSectorSize < korvel::kExfatMinSectors)
    report_.formatter = FormatterId::kFat32;
  const FormatterFn* formatter = formatters_.Find(report_.formatter);
  if (!formatter || !*formatter) return Fail(JobOutcome::kNoCardType);
  if (observer.stage) observer.stage(JobStage::kFormat);
  report_.result = (*formatter)(letter, label);
  if (!report_.result) return Fail(JobOutcome::kFormatterFailed);
  RefreshAfterFormat(letter);
  report_.outcome = JobOutcome::kFormatted;
  return report_.result;
}

}  // namespace vctl
