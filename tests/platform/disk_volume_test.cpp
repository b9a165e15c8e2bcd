// The disk volume on a real block device of the kernel (a loop device over a sparse image): the
// commands of a built-in slot carried out as block I/O, the lock that unmounts and holds the
// disk, the refusal to write under a file system that stays mounted, and the identity check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "linux_disk.h"
#include "mounts.h"
#include "oracles.h"
#include "sysfs_disks.h"

namespace fs = std::filesystem;
namespace ts = testing_support;

namespace {

// 64 MiB is 131072 sectors of 512 bytes, so the last LBA is 131071; the capacity reply and the
// past-the-end request below are built on that number.
constexpr uint64_t kImageBytes = 64ull << 20;

// Each test gets a fresh sparse image in its own temporary directory, and TearDown undoes the loop
// nodes and the mount point that the test recorded.
class LoopDiskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attaching loop devices, mounting and opening block devices need root, so every test of the
    // fixture skips for other users.
    if (::geteuid() != 0) GTEST_SKIP() << "loop devices need root";
    char dir[] = "/tmp/velmora-loop-XXXXXX";
    dir_ = ::mkdtemp(dir);
    image_ = dir_ + "/card.img";
    // The file is created empty, and resize_file then extends it to the full size without writing
    // any data.
    std::ofstream(image_).close();
    fs::resize_file(image_, kImageBytes);
  }
  void TearDown() override {
    // mount_point_ is non-empty only while a mount this fixture made may still be in place; tests
    // that see it gone clear it first.
    if (!mount_point_.empty()) ::umount2(mount_point_.c_str(), 0);
    // Every node that Attach recorded is detached, so a failed test still frees its loop devices
    // before the directory is removed.
    for (const std::string& node : loops_) ts::Run({"losetup", "-d", node});
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Attaches the image; nullptr (and the test skips) where loop devices cannot be had.
  std::shared_ptr<vplat::lnx::LinuxDisk> Attach(bool read_only = false) {
    // -f picks the first free loop device, --show prints its path, and -P turns on partition
    // scanning for the node.
    std::vector<std::string> argv = {"losetup", "-f", "--show", "-P"};
    if (read_only) argv.push_back("-r");
    argv.push_back(image_);
    const auto out = ts::Run(argv);
    if (out.exit_code != 0) return nullptr;
    // Only the first line of the output is the node path, e.g. /dev/loop3, and its last component
    // (loop3) is the name looked up under /sys.
    std::string node = out.output.substr(0, out.output.find('\n'));
    loops_.push_back(node);
    const std::string name = node.substr(node.rfind('/') + 1);
    vplat::lnx::DiskEntry entry;
    entry.name = name;
    entry.kind = "loop";
    // Device number and disk sequence are read at attach time, so the LinuxDisk carries the
    // identity that later opens are checked against; a missing device number becomes 0.
    entry.dev = vplat::lnx::CurrentDev("/sys", name).value_or(0);
    entry.diskseq = vplat::lnx::CurrentDiskSeq("/sys", name);
    return std::make_shared<vplat::lnx::LinuxDisk>("/sys", "/dev", entry);
  }

  // Mounts an ext2 file system made on the whole disk (the host kernel may lack vfat).
  bool MountExt2(const std::string& node) {
    // -F is needed because the target is a whole disk rather than a partition, and -q keeps mkfs
    // quiet.
    if (ts::Run({"mkfs.ext2", "-q", "-F", node}).exit_code != 0) return false;
    // A blank in the path: mountinfo escapes it, and the unmount must find it all the same.
    mount_point_ = dir_ + "/card mnt";
    fs::create_directory(mount_point_);
    // On failure the field is cleared again, so TearDown does not try to unmount a path that was
    // never mounted.
    if (::mount(node.c_str(), mount_point_.c_str(), "ext2", 0, nullptr) != 0) {
      mount_point_.clear();
      return false;
    }
    return true;
  }

  // Reads the backing file directly rather than the loop device, so it shows what really reached
  // the image; bytes past a short read stay zero.
  std::vector<uint8_t> ImageBytes(uint64_t offset, size_t length) {
    std::vector<uint8_t> bytes(length);
    std::ifstream in(image_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
    return bytes;
  }

  // A disk counts as mounted when any mount table entry has one of its device numbers.
  bool Mounted(const vplat::lnx::LinuxDisk& disk) { return !vplat::lnx::MountsOf(disk.Devs()).empty(); }

  std::string dir_;
  std::string image_;
  std::string mount_point_;
  std::vector<std::string> loops_;
};

// Builds a transfer of blocks 512-byte sectors at lba: the LBA goes big-endian into bytes 2 to 5
// and the count into bytes 7 and 8, so lba 1000 gives 00 00 03 E8 and 3 blocks give a length of
// 1536; opcode 0x2A goes out to the disk, any other opcode reads in.
vplat::ScsiRequest Transfer(uint8_t opcode, uint32_t lba, uint16_t blocks, void* data) {
  vplat::ScsiRequest r;
  r.cdb[0] = opcode;
  r.cdb[2] = lba >> 24;
  r.cdb[3] = lba >> 16;
  r.cdb[4] = lba >> 8;
  r.cdb[5] = lba;
  r.cdb[7] = blocks >> 8;
  r.cdb[8] = blocks & 0xFF;
  r.cdb_length = opcode == 0x2A ? 10 : 16;
  r.direction = opcode == 0x2A ? vplat::Direction::kOut : vplat::Direction::kIn;
  r.data = data;
  r.length = blocks * 512u;
  r.timeout_seconds = 30;
  return r;
}

TEST_F(LoopDiskTest, SlotCommandsBecomeBlockIo) {
  auto disk = Attach();
  if (!disk) GTEST_SKIP() << "no loop device could be attached";
  std::string why;
  auto volume = disk->Open(&why);
  ASSERT_TRUE(volume) << why;

  uint8_t capacity[8] = {};
  vplat::ScsiRequest read_capacity;
  // Only the opcode is set; the eight-byte reply holds the last LBA and then the block length.
  read_capacity.cdb[0] = 0x25;
  read_capacity.direction = vplat::Direction::kIn;
  read_capacity.data = capacity;
  read_capacity.length = 8;
  read_capacity.timeout_seconds = 5;
  ASSERT_TRUE(volume->Send(read_capacity).ok());
  const uint8_t expected_capacity[8] = {0x00, 0x01, 0xFF, 0xFF, 0, 0, 0x02, 0x00};  // 131071, 512
  EXPECT_EQ(0, std::memcmp(capacity, expected_capacity, 8));

  std::vector<uint8_t> out(3 * 512), in(3 * 512);
  // Each byte depends on its position (i * 7 + 1), so data landing at a wrong offset or a sector
  // that was skipped shows up in the comparison.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
  ASSERT_TRUE(volume->Send(Transfer(0x2A, 1000, 3, out.data())).ok());
  ASSERT_TRUE(volume->Send(Transfer(0x28, 1000, 3, in.data())).ok());
  EXPECT_EQ(in, out);
  // 1000 * 512 = 512000 is the byte offset of LBA 1000 in the image file.
  EXPECT_EQ(ImageBytes(1000 * 512, out.size()), out) << "the write reached the disk itself";

  // Each refused request is paired with the sense key and ASC the volume must answer with.
  struct Refused {
    const char* name;
    vplat::ScsiRequest request;
    uint8_t key, asc;
  } refused[] = {
      {"INQUIRY", {}, 0x05, 0x20},
      {"vendor command", {}, 0x05, 0x20},
      {"past the end", Transfer(0x28, 131071, 2, in.data()), 0x05, 0x21},
      {"length differs from the CDB", Transfer(0x28, 0, 2, in.data()), 0x05, 0x24},
  };
  // The INQUIRY and vendor requests start empty and get their fields here; the past-the-end case
  // reads LBAs 131071 and 131072, one sector beyond the last.
  refused[0].request.cdb[0] = 0x12;
  refused[0].request.direction = vplat::Direction::kIn;
  refused[0].request.data = in.data();
  refused[0].request.length = 36;
  refused[1].request.cdb[0] = 0xF0;
  refused[1].request.cdb[1] = 0xF5;
  refused[1].request.direction = vplat::Direction::kIn;
  refused[1].request.data = in.data();
  refused[1].request.length = 512;
  // Transfer set the length to 1024 for two blocks; cutting it to 512 makes the buffer disagree
  // with the block count in the CDB.
  refused[3].request.length = 512;
  for (const Refused& r : refused) {
    const vplat::ScsiResult result = volume->Send(r.request);
    EXPECT_EQ(result.outcome, vplat::ScsiOutcome::kCheckCondition) << r.name;
    EXPECT_EQ(result.SenseKey(), r.key) << r.name;
    EXPECT_EQ(result.Asc(), r.asc) << r.name;
  }
}

TEST_F(LoopDiskTest, VolumeIoIsDirectAndTakesUnalignedBuffers) {
  auto disk = Attach();
  if (!disk) GTEST_SKIP() << "no loop device could be attached";
  std::string why;
  auto volume = disk->Open(&why);
  ASSERT_TRUE(volume) << why;
  EXPECT_EQ(volume->SizeBytes(), kImageBytes);
  EXPECT_FALSE(volume->ReadOnly());

  // The extra byte lets the buffer start one byte into the allocation, so it is not sector-aligned
  // and the volume must still transfer it.
  std::vector<uint8_t> storage(5 * 512 + 1);
  uint8_t* unaligned = storage.data() + 1;
  for (size_t i = 0; i < 5 * 512; ++i) unaligned[i] = static_cast<uint8_t>(i ^ 0x5A);
  // 4096 is LBA 8, and the five sectors cover bytes 4096 to 6655.
  ASSERT_TRUE(volume->WriteAt(4096, unaligned, 5 * 512));
  EXPECT_EQ(ImageBytes(4096, 5 * 512), std::vector<uint8_t>(unaligned, unaligned + 5 * 512));
  std::vector<uint8_t> back(5 * 512 + 3);
  // The read lands three bytes into its buffer, another unaligned address.
  ASSERT_TRUE(volume->ReadAt(4096, back.data() + 3, 5 * 512));
  EXPECT_EQ(0, std::memcmp(back.data() + 3, unaligned, 5 * 512));
  // 100 is not a multiple of 512.
  EXPECT_FALSE(volume->WriteAt(100, unaligned, 512)) << "offsets are whole sectors";
  // kImageBytes is the first byte past the disk, so a one-sector write there lies wholly outside
  // it.
  EXPECT_FALSE(volume->WriteAt(kImageBytes, unaligned, 512)) << "nothing past the end";
}

TEST_F(LoopDiskTest, ADriveWithoutMediumHasNoGeometry) {
  // A loop device with nothing attached stands for a reader without a card: size 0.
  const auto free_loop = ts::Run({"losetup", "-f"});
  if (free_loop.exit_code != 0) GTEST_SKIP() << "no free loop device";
  const std::string node = free_loop.output.substr(0, free_loop.output.find('\n'));
  const std::string name = node.substr(node.rfind('/') + 1);
  vplat::lnx::DiskEntry entry;
  entry.name = name;
  entry.dev = vplat::lnx::CurrentDev("/sys", name).value_or(0);
  entry.diskseq = vplat::lnx::CurrentDiskSeq("/sys", name);
  auto disk = std::make_shared<vplat::lnx::LinuxDisk>("/sys", "/dev", entry);
  std::string why;
  auto volume = disk->Open(&why);
  // The node can be taken by someone else between the query and the open, so a failed open skips
  // instead of failing.
  if (!volume) GTEST_SKIP() << "the free loop device went to someone else: " << why;
  // An empty drive shows as no size at all, not as zero bytes.
  EXPECT_FALSE(volume->SizeBytes().has_value());
  uint8_t capacity[8];
  vplat::ScsiRequest read_capacity;
  read_capacity.cdb[0] = 0x25;
  read_capacity.direction = vplat::Direction::kIn;
  read_capacity.data = capacity;
  read_capacity.length = 8;
  const vplat::ScsiResult r = volume->Send(read_capacity);
  EXPECT_EQ(r.outcome, vplat::ScsiOutcome::kCheckCondition);
  EXPECT_EQ(r.SenseKey(), 0x02) << "NOT READY";
  EXPECT_EQ(r.Asc(), 0x3A) << "MEDIUM NOT PRESENT";
}

TEST_F(LoopDiskTest, AReadOnlyDiskIsProtected) {
  auto disk = Attach(/*read_only=*/true);
  if (!disk) GTEST_SKIP() << "no loop device could be attached";
  std::string why;
  auto volume = disk->Open(&why);
  ASSERT_TRUE(volume) << why;
  EXPECT_TRUE(volume->ReadOnly());
  // Only the first byte is 1; the rest are zero.
  uint8_t sector[512] = {1};
  // Both paths must refuse: the SCSI write with a sense key, and the direct WriteAt with false.
  const vplat::ScsiResult r = volume->Send(Transfer(0x2A, 0, 1, sector));
  EXPECT_EQ(r.outcome, vplat::ScsiOutcome::kCheckCondition);
  EXPECT_EQ(r.SenseKey(), 0x07) << "DATA PROTECT";
  EXPECT_FALSE(volume->WriteAt(0, sector, 512));
}

TEST_F(LoopDiskTest, LockUnmountsAndHoldsTheDiskExclusively) {
  auto disk = Attach();
  if (!disk) GTEST_SKIP() << "no loop device could be attached";
  if (!MountExt2(disk->Path())) GTEST_SKIP() << "ext2 cannot be made or mounted here";
  // The file system must be mounted before the lock, so that the unmount seen afterwards is the
  // lock's doing.
  ASSERT_TRUE(Mounted(*disk));

  std::string why;
  auto holder = disk->Open(&why);
  ASSERT_TRUE(holder) << why;
  ASSERT_TRUE(holder->Lock(&why)) << why;
  EXPECT_FALSE(Mounted(*disk));
  // The lock already unmounted the file system, so TearDown must not unmount it again.
  mount_point_.clear();

  // Nobody else gets the disk exclusively, and udev's probe lock is refused.
  EXPECT_LT(::open(disk->Path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC), 0);
  EXPECT_EQ(errno, EBUSY);
  // A plain open still works; only the shared flock on it is refused while the lock is held.
  const int probe = ::open(disk->Path().c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_SH | LOCK_NB), 0);
  auto second = disk->Open(&why);
  ASSERT_TRUE(second);
  // A second volume of the same disk cannot take the lock the first one holds, and its reason says
  // the disk is in use.
  EXPECT_FALSE(second->Lock(&why));
  EXPECT_NE(why.find("in use"), std::string::npos) << why;

  // Writes through other volumes go on while the lock is held, as the clearing pass needs.
  uint8_t zeros[512] = {};
  // The second volume is refused only the exclusive hold; its writes still reach the disk.
  EXPECT_TRUE(second->Send(Transfer(0x2A, 2, 1, zeros)).ok());

  // Unlock is true only when a lock was actually released, so the second call reports false.
  EXPECT_TRUE(holder->Unlock());
  EXPECT_FALSE(holder->Unlock()) << "no lock held any more";
  // With the lock released, both the shared flock and an exclusive open succeed again.
  EXPECT_EQ(::flock(probe, LOCK_SH | LOCK_NB), 0);
  ::close(probe);
  const int exclusive = ::open(disk->Path().c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
  EXPECT_GE(exclusive, 0);
  if (exclusive >= 0) ::close(exclusive);
}

TEST_F(LoopDiskTest, AFileSystemThatStaysMountedIsNeverWritten) {
  auto disk = Attach();
  if (!disk) GTEST_SKIP() << "no loop device could be attached";
  if (!MountExt2(disk->Path())) GTEST_SKIP() << "ext2 cannot be made or mounted here";
  // An open file on the mounted file system keeps it busy, so it cannot be unmounted.
  const int busy = ::open((mount_point_ + "/open-file").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(busy, 0);
  // The first 4096 bytes are saved so the end of the test can show that the refused writes changed
  // nothing.
  const std::vector<uint8_t> before = ImageBytes(0, 4096);

  std::string why;
  auto volume = disk->Open(&why);
  ASSERT_TRUE(volume) << why;
  // The lock fails because the unmount cannot happen, and the reason names the mount point, blank
  // included.
  EXPECT_FALSE(volume->Lock(&why));
  EXPECT_NE(why.find("stays mounted on " + mount_point_), std::string::npos) << why;
  uint8_t zeros[4096] = {};
  // Eight sectors at LBA 0 are the same 4096 bytes that were saved; the SCSI path answers with an
  // OS error of EBUSY, not with a sense key.
  const vplat::ScsiResult r = volume->Send(Transfer(0x2A, 0, 8, zeros));
  EXPECT_EQ(r.outcome, vplat::ScsiOutcome::kOsError);
  EXPECT_EQ(r.os_error, EBUSY);
  EXPECT_FALSE(volume->WriteAt(0, zeros, sizeof zeros));
  EXPECT_TRUE(Mounted(*disk));
  EXPECT_EQ(ImageBytes(0, 4096), before);
  ::close(busy);
}

TEST_F(LoopDiskTest, ADiskOfAnotherInstanceDoesNotOpen) {
  auto disk = Attach();
  if (!disk) GTEST_SKIP() << "no loop device could be attached";
  // Without a sequence number there is no second identity to tell apart, so the test skips.
  if (disk->Entry().diskseq == 0) GTEST_SKIP() << "this kernel reports no disk sequence numbers";
  vplat::lnx::DiskEntry other = disk->Entry();
  // Same name and device number, but a sequence number the current disk does not have, as when the
  // node has since been given to another disk.
  other.diskseq += 1;
  vplat::lnx::LinuxDisk stale("/sys", "/dev", other);
  std::string why;
  EXPECT_FALSE(stale.StillPresent());
  // OpenNode returns -1 and names the node in its reason instead of opening whatever disk the node
  // now holds.
  EXPECT_EQ(stale.OpenNode(O_RDONLY, &why), -1);
  EXPECT_EQ(why, disk->Path() + " is no longer the disk that was chosen");
}

TEST_F(LoopDiskTest, RefreshShowsTheNewPartitionTable) {
  auto disk = Attach();
  if (!disk) GTEST_SKIP() << "no loop device could be attached";
  // The kernel lists partition 1 of loopN as loopNp1 under its disk in sysfs.
  const std::string partition = "/sys/block/" + disk->Entry().name + "/" + disk->Entry().name + "p1";
  ASSERT_FALSE(fs::exists(partition));
  std::string why;
  auto volume = disk->Open(&why);
  ASSERT_TRUE(volume) << why;
  uint8_t mbr[512] = {};
  // The first partition entry of the MBR starts at byte 446; its start and its count are
  // little-endian 32-bit values at entry offsets 8 and 12.
  uint8_t* entry = mbr + 446;
  entry[4] = 0x0C;                                       // FAT32 with LBA
  entry[8] = 0x00, entry[9] = 0x08;                      // starts at 2048
  // 2048 + 129024 = 131072, so the partition ends exactly at the last sector, 131071.
  entry[12] = 0x00, entry[13] = 0xF8, entry[14] = 0x01;  // 129024 sectors
  // 0x55 0xAA in the last two bytes mark the sector as a partition table.
  mbr[510] = 0x55;
  mbr[511] = 0xAA;
  ASSERT_TRUE(volume->Send(Transfer(0x2A, 0, 1, mbr)).ok());
  // Refresh must make the kernel re-read the table that was just written through the volume.
  volume->Refresh();
  if (!fs::exists(partition)) {
    // Tell a kernel built without MBR partition support from a refresh that did not happen.
    ts::Run({"blockdev", "--rereadpt", disk->Path()});
    if (!fs::exists(partition)) GTEST_SKIP() << "this kernel shows no partitions of an MBR";
  }
  EXPECT_TRUE(fs::exists(partition)) << "the partition table was not re-read";
}

}  // namespace
