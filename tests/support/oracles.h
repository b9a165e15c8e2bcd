// Independent readers of what the formatters wrote: dosfstools, mtools, exfatprogs. A test that
// needs a tool that is missing skips with the reason (never passes silently).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct CommandOutput {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

// Runs argv (no shell) and collects its output.
CommandOutput Run(const std::vector<std::string>& argv);
bool HaveTool(const std::string& name);

// fsck.fat -n on the partition at `offset_sectors` of an image (through a loop-free offset copy
// is not needed: fsck.fat takes a file; mtools takes @@offset). Returns the output; `clean` is
// true when fsck found nothing to mend apart from the one accepted remark about a root-directory
// label that differs from the boot record's "NO NAME".
struct FsckVerdict {
  bool clean = false;
  std::string output;
};
// `also_accepted`, when not empty, is a pattern for one more remark that counts as sound (the note
// on an FSInfo free count of 0xFFFFFFFF, "unknown", which a layout may write on purpose).
FsckVerdict FsckFatPartition(const std::string& image, uint64_t offset_sectors, uint64_t sectors,
                             const std::string& also_accepted = {});

// Copies files of `file_bytes` into the FAT volume at `offset_sectors` with mtools until it is
// full, reads them all back and compares. Returns an empty string on success, else what went wrong.
std::string FillAndVerifyWithMtools(const std::string& image, uint64_t offset_sectors, size_t file_bytes);

// The CLI built beside the tests (VELMORA_CLI).
std::string CliPath();

}  // namespace testing_support
