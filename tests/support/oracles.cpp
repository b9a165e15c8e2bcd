/*
 * Runs outside tools on the images the formatters wrote and turns their output into verdicts. Run
 * forks and execs a command with stdout and stderr merged on one pipe, and the other helpers go
 * through it. FsckFatPartition copies a partition out of a sparse image into a scratch file and
 * judges fsck.fat's output line by line against a fixed set of sound lines.
 * FillAndVerifyWithMtools works on the volume in place through an image@@offset target, fills it
 * and reads every complete file back. Scratch files live in a TempDir that is removed when each
 * call returns.
 */
#include "oracles.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "card_image.h"

namespace testing_support {

CommandOutput Run(const std::vector<std::string>& argv) {
  CommandOutput result;
  int pipefd[2];
  // If the pipe cannot be made, exit_code stays -1 and output stays empty.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return result;
  pid_t pid = ::fork();
  // Both pipe ends carry O_CLOEXEC, but the dup2 copies on 1 and 2 do not, so only they survive
  // execvp; LC_ALL=C and MTOOLS_SKIP_CHECK are set in the child alone.
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::dup2(pipefd[1], 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::setenv("MTOOLS_SKIP_CHECK", "1", 1);
    ::setenv("LC_ALL", "C", 1);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  char buffer[4096];
  ssize_t n;
  // EOF comes only once every write end is closed, which is why the parent closes its copy first.
  while ((n = ::read(pipefd[0], buffer, sizeof buffer)) > 0)
    result.output.append(buffer, static_cast<size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus the signal number; a command execvp cannot start
  // exits 127.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

bool HaveTool(const std::string& name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"})
    if (::access((std::string(dir) + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

namespace {

// Copies a byte range of a sparse image into a new sparse file, visiting only the data extents.
bool ExtractSparse(const std::string& image, uint64_t offset, uint64_t length, const std::string& out) {
  int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The output is sized to length first, so the holes skipped below read back as zeros.
  bool ok = in >= 0 && to >= 0 && ::ftruncate(to, static_cast<off_t>(length)) == 0;
  std::vector<char> buffer(1 << 20);
  off_t pos = static_cast<off_t>(offset);
  const off_t end = static_cast<off_t>(offset + length);
  while (ok && pos < end) {
    // SEEK_DATA finds the next data at or after pos; an error, such as none being left, or data
    // beyond the range ends the copy.
    off_t data = ::lseek(in, pos, SEEK_DATA);
    if (data < 0 || data >= end) break;
    off_t hole = ::lseek(in, data, SEEK_HOLE);
    // The data extent is clipped to the requested range.
    if (hole > end) hole = end;
    for (off_t at = data; ok && at < hole;) {
      const size_t want = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
      ssize_t n = ::pread(in, buffer.data(), want, at);
      // Writing at at - offset puts the partition's first byte at byte 0 of the copy; a failed or
      // short transfer sets ok false and stops both loops.
      ok = n > 0 && ::pwrite(to, buffer.data(), static_cast<size_t>(n), at - static_cast<off_t>(offset)) == n;
      at += n;
    }
    pos = hole;
  }
  if (in >= 0) ::close(in);
  if (to >= 0) ::close(to);
  return ok;
}

std::string ImageAt(const std::string& image, uint64_t offset_sectors) {
  // Sectors become a byte offset; e.g. 2048 sectors give image@@1048576.
  return image + "@@" + std::to_string(offset_sectors * 512);
}

std::string PatternFile(const std::string& path, size_t bytes, unsigned seed) {
  std::string content(bytes, '\0');
  // An xorshift sequence from a seed-derived start; the returned content is kept to compare with
  // what reads back.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : content) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  std::ofstream(path, std::ios::binary) << content;
  return content;
}

}  // namespace

FsckVerdict FsckFatPartition(const std::string& image, uint64_t offset_sectors, uint64_t sectors,
                             const std::string& also_accepted) {
  FsckVerdict verdict;
  TempDir dir;
  const std::string part = dir.File("partition.img");
  // fsck.fat takes a file, not an offset, so the partition is copied out; -n makes it only report.
  if (!ExtractSparse(image, offset_sectors * 512, sectors * 512, part)) {
    verdict.output = "cannot extract the partition";
    return verdict;
  }
  CommandOutput out = Run({"fsck.fat", "-n", part});
  verdict.output = out.output;
  // Every line must be one fsck.fat prints for a sound volume. dosfstools 4.2 remarks on a label
  // kept only in the root directory (the boot record keeps "NO NAME" on purpose) and exits 1 for
  // it; that one remark is accepted, nothing else is.
  static const std::regex kSound[] = {
      std::regex(R"(fsck\.fat \d.*)"),
      std::regex(R"(Leaving filesystem unchanged\.)"),
      std::regex(R"(.*: \d+ files, \d+/\d+ clusters)"),
      std::regex(R"()"),
  };
  static const std::regex kLabelRemark(
      R"(There is no label in boot sector, but there is volume label '.*' stored in root directory)");
  static const std::regex kLabelFollowUp(
      R"(  Auto-copying volume label from root directory to boot sector\.)");
  // (?!) can match nothing, so with no also_accepted no line counts as the extra remark.
  const std::regex extra(also_accepted.empty() ? std::string("(?!)") : also_accepted);
  std::istringstream lines(out.output);
  std::string line;
  int unexpected = 0, label_remarks = 0, extra_remarks = 0;
  // Checked in order: the extra pattern, the label remark, its follow-up line, then the sound
  // lines, each counted apart.
  while (std::getline(lines, line)) {
    if (std::regex_match(line, extra)) {
      ++extra_remarks;
      continue;
    }
    if (std::regex_match(line, kLabelRemark)) {
      ++label_remarks;
      continue;
    }
    if (std::regex_match(line, kLabelFollowUp)) continue;
    bool sound = false;
    // The empty pattern in kSound accepts the blank lines in fsck.fat's output.
    for (const std::regex& r : kSound) sound = sound || std::regex_match(line, r);
    if (!sound) ++unexpected;
  }
  // E.g. the label remark once with exit 1 is clean; exit 1 with no remark, a remark twice, or any
  // unknown line is not.
  verdict.clean = unexpected == 0 && label_remarks <= 1 && extra_remarks <= 1 &&
                  (out.exit_code == 0 || (out.exit_code == 1 && label_remarks + extra_remarks >= 1));
  return verdict;
}

std::string FillAndVerifyWithMtools(const std::string& image, uint64_t offset_sectors, size_t file_bytes) {
  TempDir dir;
  const std::string target = ImageAt(image, offset_sectors);
  std::vector<std::string> contents;
  // Fill in batches until mtools reports the card full.
  for (unsigned batch = 0; batch < 4096; ++batch) {
    // One mcopy per batch of eight new files, -o overwriting without asking, for at most 4096
    // batches; file k is filled from seed k across all batches.
    std::vector<std::string> argv = {"mcopy", "-o", "-i", target};
    for (unsigned k = 0; k < 8; ++k) {
      const unsigned index = static_cast<unsigned>(contents.size());
      const std::string name = dir.File("F" + std::to_string(index) + ".BIN");
      contents.push_back(PatternFile(name, file_bytes, index));
      argv.push_back(name);
    }
    argv.push_back("::/");
    CommandOutput out = Run(argv);
    if (out.exit_code != 0) {
      // A failing mcopy counts as the card being full only if its output mentions "full" or
      // "space"; any other failure is returned at once.
      if (out.output.find("full") == std::string::npos && out.output.find("space") == std::string::npos)
        return "mcopy failed before the card was full: " + out.output;
      break;
    }
  }
  // Every file that mtools reports complete must read back identical.
  CommandOutput listing = Run({"mdir", "-b", "-i", target, "::/"});
  if (listing.exit_code != 0) return "mdir failed: " + listing.output;
  size_t complete = 0;
  for (unsigned index = 0; index < contents.size(); ++index) {
    const std::string name = "F" + std::to_string(index) + ".BIN";
    // A name absent from mdir's bare listing was not stored and is skipped.
    if (listing.output.find(name) == std::string::npos) continue;
    CommandOutput back = Run({"mcopy", "-n", "-i", target, "::/" + name, "-"});
    if (back.exit_code != 0) return "mcopy could not read " + name + " back: " + back.output;
    if (back.output.size() != file_bytes) continue;  // the one cut short by the full card
    if (back.output != contents[index]) return name + " read back different from what was written";
    ++complete;
  }
  // contents includes the last batch, which may have stored nothing; all earlier files must be
  // complete but one. E.g. 80 names need at least 71 complete.
  if (complete + 1 < contents.size() - 8 || complete == 0)
    return "only " + std::to_string(complete) + " of " + std::to_string(contents.size()) + " files read back";
  return {};
}

std::string CliPath() {
  // VELMORA_CLI wins; otherwise velmora-cli is looked up in the folder of the running test binary,
  // found through /proc/self/exe.
  if (const char* path = std::getenv("VELMORA_CLI")) return path;
  // Programs and tests land in the same bin folder.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "velmora-cli").string();
}

}  // namespace testing_support
