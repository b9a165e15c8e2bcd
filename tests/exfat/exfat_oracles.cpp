/*
 * Runs external exFAT tools as independent checks and turns their results into values the tests
 * can assert on. Each tool goes through Run, and success is judged from its exit code and, where
 * needed, its printed text. ExtractPartition copies only the data extents of a sparse image, so a
 * 2 TiB card costs only what was written. WriteRemountAndReadBack mounts, writes deterministic
 * content, unmounts, runs fsck, remounts and compares. UpcaseFromMkfs formats a scratch image and
 * finds the up-case table by walking the boot sector and root directory.
 */
#include "exfat_oracles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "card_image.h"

namespace exfat_oracles {

using testing_support::CommandOutput;
using testing_support::Run;
using testing_support::TempDir;

namespace {

// Reads four bytes as a little-endian 32-bit value, the byte order of exFAT's on-disk fields.
uint32_t Le32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Strips only trailing newlines and spaces, such as the newline that ends a tool's output; leading
// text is kept.
std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Deterministic pseudo-random bytes from a 32-bit xorshift, so a file can be checked by
// regenerating its pattern from the same size and seed. For seed 0 the state starts at 7, not 0, a
// state xorshift would keep at zero forever.
std::string Pattern(size_t bytes, unsigned seed) {
  std::string content(bytes, '\0');
  uint32_t x = seed * 2654435761u + 7;
  for (char& c : content) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    // Each byte is the low eight bits of the state after one xorshift step.
    c = static_cast<char>(x);
  }
  return content;
}

bool WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
  out.close();
  // The stream is checked after close, so a failure while flushing the last bytes also counts as a
  // failed write.
  return out.good();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// exfat-fuse daemonises once mounted; unmounting a FUSE block-device mount waits for it to finish.
std::string Mount(const std::string& device, const std::string& dir) {
  // Empty on success; otherwise the tool's output is kept in the message.
  CommandOutput out = Run({"mount.exfat-fuse", device, dir});
  return out.exit_code == 0 ? std::string() : "mount.exfat-fuse failed: " + out.output;
}

std::string Unmount(const std::string& dir) {
  CommandOutput out = Run({"umount", dir});
  return out.exit_code == 0 ? std::string() : "umount failed: " + out.output;
}

}  // namespace

// Walks the image's data extents with SEEK_DATA and SEEK_HOLE between the partition's first and
// last byte. It copies 1 MiB chunks to the same offset relative to the partition start and skips
// chunks that are all zero. The output is sized up front, so skipped ranges read back as zeros.
bool ExtractPartition(const std::string& image, uint64_t offset_sectors, uint64_t sectors,
                      const std::string& out) {
  const off_t offset = static_cast<off_t>(offset_sectors * 512);
  const off_t end = static_cast<off_t>((offset_sectors + sectors) * 512);
  int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  int to = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // Sizing the output to the full partition length first keeps trailing holes inside the file,
  // where they read as zeros.
  bool ok = in >= 0 && to >= 0 && ::ftruncate(to, end - offset) == 0;
  std::vector<char> buffer(1 << 20);
  for (off_t pos = offset; ok && pos < end;) {
    const off_t data = ::lseek(in, pos, SEEK_DATA);
    // With no data left SEEK_DATA fails; data starting at or past the partition's end also ends
    // the walk successfully.
    if (data < 0 || data >= end) break;
    // The hole is clamped to the partition's end so nothing beyond the volume is copied.
    const off_t hole = std::min(::lseek(in, data, SEEK_HOLE), end);
    for (off_t at = data; ok && at < hole;) {
      const size_t want = static_cast<size_t>(std::min<off_t>(hole - at, static_cast<off_t>(buffer.size())));
      const ssize_t n = ::pread(in, buffer.data(), want, at);
      // A read that returns zero or fails ends the copy with failure.
      ok = n > 0;
      // All-zero chunks are not written, which leaves holes and keeps the output sparse.
      if (ok && std::any_of(buffer.begin(), buffer.begin() + n, [](char c) { return c != 0; }))
        ok = ::pwrite(to, buffer.data(), static_cast<size_t>(n), at - offset) == n;
      at += n;
    }
    pos = hole;
  }
  if (in >= 0) ::close(in);
  if (to >= 0) ::close(to);
  return ok;
}

Verdict FsckExfat(const std::string& path) {
  // -n runs the check without repairing, so the volume under test is never changed by it.
  CommandOutput out = Run({"fsck.exfat", "-n", path});
  return {out.exit_code == 0 && out.output.find(": clean.") != std::string::npos, out.output};
}

std::string LabelOf(const std::string& path) {
  // exfatlabel writes the label in the locale's character set; the runner sets C, so ask for UTF-8.
  CommandOutput out = Run({"env", "LC_ALL=C.UTF-8", "exfatlabel", path});
  const size_t at = out.output.find("label: ");
  if (out.exit_code != 0 || at == std::string::npos) return "error: " + out.output;
  // 7 is the length of "label: "; the text after it, trailing newline removed, is the label.
  return Trim(out.output.substr(at + 7));
}

std::string FuseUnavailable() {
  // Checked in order; the first missing requirement is the reason returned.
  if (::geteuid() != 0) return "mounting with exfat-fuse needs root";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "/dev/fuse is not available";
  if (!testing_support::HaveTool("mount.exfat-fuse")) return "mount.exfat-fuse is not installed (exfat-fuse)";
  if (!testing_support::HaveTool("losetup")) return "losetup is not installed (util-linux)";
  return {};
}

LoopDevice::LoopDevice(const std::string& image, uint64_t offset_bytes, uint64_t size_bytes) {
  // --find --show attaches the first free loop device and prints its name; the offset and size
  // limit restrict it to the partition's bytes.
  CommandOutput out = Run({"losetup", "--find", "--show", "--offset", std::to_string(offset_bytes),
                           "--sizelimit", std::to_string(size_bytes), image});
  // rfind with position 0 is a prefix test: the output is taken as a device path only when it
  // starts with "/dev/".
  if (out.exit_code == 0 && out.output.rfind("/dev/", 0) == 0)
    path_ = Trim(out.output);
  else
    error_ = "losetup failed: " + out.output;
}

LoopDevice::~LoopDevice() {
  // Detaches only a device that was attached; a failed losetup leaves path_ empty.
  if (!path_.empty()) Run({"losetup", "--detach", path_});
}

std::string WriteRemountAndReadBack(const std::string& device) {
  TempDir dir;
  const std::string mnt = dir.File("mnt");
  // The mount point lives in a temporary directory, so a separate mount point is made for each
  // call.
  if (::mkdir(mnt.c_str(), 0700) != 0) return "cannot make the mount point";
  // Sizes across cluster boundaries: empty, one byte, just over one 512 KiB cluster, a few MiB.
  const std::vector<std::pair<std::string, size_t>> files = {{"empty.bin", 0},
                                                             {"one.bin", 1},
                                                             {"cluster.bin", 512 * 1024 + 1},
                                                             {"sub/big.bin", 3 * 1024 * 1024 + 17}};
  if (std::string e = Mount(device, mnt); !e.empty()) return e;
  std::string failure;
  // The subdirectory must exist before "sub/big.bin" is written; a failure here skips all writes
  // but still reaches the unmount.
  if (::mkdir((mnt + "/sub").c_str(), 0755) != 0) failure = "mkdir on the mounted volume failed";
  for (size_t i = 0; failure.empty() && i < files.size(); ++i)
    if (!WriteFile(mnt + "/" + files[i].first, Pattern(files[i].second, static_cast<unsigned>(i))))
      failure = "writing " + files[i].first + " failed";
  // The volume is unmounted even after a failed write, and the write failure outranks an unmount
  // error in the message returned.
  if (std::string e = Unmount(mnt); !e.empty()) return failure.empty() ? e : failure;
  if (!failure.empty()) return failure;

  // fsck runs on the unmounted device, so it sees the volume as exfat-fuse left it.
  const Verdict after_writes = FsckExfat(device);
  if (!after_writes.clean) return "fsck.exfat after the writes: " + after_writes.output;

  if (std::string e = Mount(device, mnt); !e.empty()) return "remount: " + e;
  for (size_t i = 0; failure.empty() && i < files.size(); ++i)
    if (ReadFile(mnt + "/" + files[i].first) != Pattern(files[i].second, static_cast<unsigned>(i)))
      failure = files[i].first + " did not read back the same";
  // An unmount error is reported only when every file read back correctly.
  if (std::string e = Unmount(mnt); !e.empty() && failure.empty()) failure = e;
  return failure;
}

MkfsUpcase UpcaseFromMkfs() {
  MkfsUpcase result;
  if (!testing_support::HaveTool("mkfs.exfat")) {
    result.error = "mkfs.exfat is not installed (exfatprogs)";
    return result;
  }
  TempDir dir;
  const std::string image = dir.File("scratch.img");
  {
    int fd = ::open(image.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // A 256 MiB sparse file is enough for mkfs.exfat to lay out a volume with its up-case table.
    const bool sized = fd >= 0 && ::ftruncate(fd, 256 << 20) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) {
      result.error = "cannot make a scratch image";
      return result;
    }
  }
  CommandOutput out = Run({"mkfs.exfat", image});
  if (out.exit_code != 0) {
    result.error = "mkfs.exfat failed: " + out.output;
    return result;
  }
  std::ifstream in(image, std::ios::binary);
  auto read = [&](uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bytes;
  };
  const std::vector<uint8_t> boot = read(0, 512);
  // exFAT boot sector fields: the cluster heap offset in sectors at 88, the root directory's first
  // cluster at 96, and the log2 of sectors per cluster at 109; 512-byte sectors are assumed.
  const uint64_t heap = Le32(&boot[88]);
  const uint32_t root_cluster = Le32(&boot[96]);
  const uint64_t cluster_bytes = uint64_t{512} << boot[109];
  // Clusters are numbered from 2, so cluster 2 is the first one in the heap.
  auto cluster_offset = [&](uint32_t cluster) { return heap * 512 + (cluster - 2) * cluster_bytes; };
  const std::vector<uint8_t> root = read(cluster_offset(root_cluster), cluster_bytes);
  // Walks the root cluster's 32-byte entries; a type byte of 0 marks the end of the directory.
  for (size_t e = 0; e + 32 <= root.size() && root[e] != 0; e += 32) {
    // An entry of type 0x82 describes the up-case table: its checksum at +4, first cluster at +20
    // and length at +24, the same places the plan tests check in the root directory the planner
    // writes.
    if (root[e] != 0x82) continue;
    result.checksum = Le32(&root[e + 4]);
    result.table = read(cluster_offset(Le32(&root[e + 20])), Le32(&root[e + 24]));
    return result;
  }
  result.error = "mkfs.exfat wrote no up-case table entry";
  return result;
}

}  // namespace exfat_oracles
