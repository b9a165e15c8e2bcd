// Discovery rules over a fake sysfs tree: which disks get letters, in which order, and that a
// letter never reaches a disk other than the one it was bound to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "discovery.h"
#include "sysfs_disks.h"
#include "velmora/platform.h"

namespace fs = std::filesystem;

namespace {

// A sysfs root laid out the way the kernel does: /block/NAME links into /devices.
class FakeSysfs {
 public:
  // mkdtemp gives each fixture a fresh directory; block and dev/block are the two entry points
  // that the code under test is handed through Root().
  FakeSysfs() {
    char pattern[] = "/tmp/velmora-sysfs-XXXXXX";
    root_ = ::mkdtemp(pattern);
    fs::create_directories(root_ / "block");
    fs::create_directories(root_ / "dev/block");
  }
  // The whole fake tree is deleted with the fixture, links and disk directories alike.
  ~FakeSysfs() { fs::remove_all(root_); }
  std::string Root() const { return root_.string(); }

  // `bus` is where the disk hangs: "pci0000:00/usb1/1-1" for a USB reader.
  void AddDisk(const std::string& name, const std::string& bus, unsigned major_number, unsigned minor_number,
               const std::string& removable, uint64_t diskseq, const std::string& device_type = "") {
    // The real disk directory sits under devices/<bus>/block/<name>. Each attribute file holds one
    // value, with dev in "major:minor" form.
    const fs::path real = root_ / "devices" / bus / "block" / name;
    fs::create_directories(real);
    Write(real / "dev", std::to_string(major_number) + ":" + std::to_string(minor_number));
    Write(real / "removable", removable);
    Write(real / "diskseq", std::to_string(diskseq));
    // A non-empty device_type adds a card directory with a type file and a device link to it,
    // which is how the SD, MMC and SDIO slots are told apart.
    if (!device_type.empty()) {
      fs::create_directories(root_ / "devices" / bus / "card");
      Write(root_ / "devices" / bus / "card" / "type", device_type);
      fs::create_directory_symlink(root_ / "devices" / bus / "card", real / "device");
    }
    // Two links reach the same directory: block/<name> by name and dev/block/<major:minor> by
    // number.
    fs::create_directory_symlink(real, root_ / "block" / name);
    fs::create_directory_symlink(
        real, root_ / "dev/block" / (std::to_string(major_number) + ":" + std::to_string(minor_number)));
  }
  void AddPartition(const std::string& disk, const std::string& name, unsigned major_number,
                    unsigned minor_number) {
    // canonical follows the block/<disk> link, so the partition directory nests inside the disk's
    // real directory; its partition file marks it as a partition.
    const fs::path dir = fs::canonical(root_ / "block" / disk) / name;
    fs::create_directories(dir);
    Write(dir / "dev", std::to_string(major_number) + ":" + std::to_string(minor_number));
    Write(dir / "partition", "1");
    fs::create_directory_symlink(
        dir, root_ / "dev/block" / (std::to_string(major_number) + ":" + std::to_string(minor_number)));
  }
  // Writing through the block/<name> link rewrites diskseq in the disk's real directory, leaving
  // the name and numbers as they were.
  void SetDiskSeq(const std::string& name, uint64_t diskseq) {
    Write(root_ / "block" / name / "diskseq", std::to_string(diskseq));
  }
  void Remove(const std::string& name) {
    // The dev file is read first because the number names the dev/block link; both links are
    // removed, then the real directory.
    const fs::path real = fs::canonical(root_ / "block" / name);
    std::string dev;
    std::getline(std::ifstream(real / "dev"), dev);
    fs::remove(root_ / "dev/block" / dev);
    fs::remove(root_ / "block" / name);
    fs::remove_all(real);
  }

 private:
  // Every value ends with a newline.
  static void Write(const fs::path& path, const std::string& text) { std::ofstream(path) << text << "\n"; }
  fs::path root_;
};

// Each disk becomes "name=kind", so a whole discovery result compares as one vector.
std::vector<std::string> Names(const std::vector<vplat::lnx::DiskEntry>& disks) {
  std::vector<std::string> names;
  for (const auto& d : disks) names.push_back(d.name + "=" + d.kind);
  return names;
}

// An unbound letter gives an empty string instead of a null dereference.
std::string BoundPath(char letter) {
  auto device = vplat::BoundDevice(letter);
  return device ? device->Path() : "";
}

class DiscoveryTest : public ::testing::Test {
 protected:
  // Bindings left by other tests are dropped first, and TearDown drops them again and clears the
  // device source, so no test sees another's letters.
  void SetUp() override {
    for (char letter : vplat::BoundLetters()) vplat::Unbind(letter);
  }
  void TearDown() override {
    vplat::SetDeviceSource(nullptr);
    for (char letter : vplat::BoundLetters()) vplat::Unbind(letter);
  }
  FakeSysfs sysfs_;
};

// Expected: mmcblk0 (type SD) as sd-slot, mmcblk1 (MMC) as mmc-slot, USB sdb as usb-reader and
// removable virtio sdc as removable-disk. sda has removable 0, and sdb1 is only a partition.
TEST_F(DiscoveryTest, OnlyRemovableWholeDisksAndCardSlotsQualify) {
  sysfs_.AddDisk("sda", "pci0000:00/0000:00:1f.2/ata1/host0", 8, 0, "0", 1);  // the system disk
  sysfs_.AddDisk("sdb", "pci0000:00/0000:00:14.0/usb1/1-1/host6", 8, 16, "1", 7);
  sysfs_.AddPartition("sdb", "sdb1", 8, 17);
  sysfs_.AddDisk("sdc", "pci0000:00/0000:00:03.0/virtio1/host2", 8, 32, "1", 8);
  sysfs_.AddDisk("mmcblk0", "pci0000:00/0000:00:05.0/mmc_host/mmc0", 179, 0, "0", 9, "SD");
  sysfs_.AddDisk("mmcblk1", "platform/emmc/mmc_host/mmc1", 179, 8, "0", 10, "MMC");
  sysfs_.AddDisk("mmcblk1boot0", "platform/emmc/mmc_host/mmc1b", 179, 16, "0", 11, "MMC");
  sysfs_.AddDisk("mmcblk2", "platform/sdio/mmc_host/mmc2", 179, 24, "0", 12, "SDIO");
  // All eight virtual devices report removable 1 and get distinct minors 100 to 107, yet none may
  // appear in the list.
  unsigned minor_number = 100;
  for (const char* name : {"loop0", "ram0", "zram0", "dm-0", "md0", "sr0", "fd0", "nbd0"})
    sysfs_.AddDisk(name, std::string("virtual/block-") + name, 7, minor_number++, "1", 20);

  EXPECT_EQ(Names(vplat::lnx::FindCardDisks(sysfs_.Root())),
            (std::vector<std::string>{"mmcblk0=sd-slot", "mmcblk1=mmc-slot", "sdb=usb-reader",
                                      "sdc=removable-disk"}));

  // An empty reason means ExamineDisk must return an entry and leave why empty; otherwise it
  // returns nothing and why must equal the text exactly. "../sda" checks that a name reaching
  // outside block/ is refused.
  struct Case {
    const char* name;
    const char* reason;  // empty: qualifies
  } cases[] = {
      {"sda", "is not a removable disk or a built-in card slot"},
      {"mmcblk1boot0", "is a hardware partition of an eMMC chip"},
      {"mmcblk2", "is not an SD or MMC card slot (type SDIO)"},
      {"loop0", "is a virtual, optical or floppy drive, not a card reader"},
      {"sr0", "is a virtual, optical or floppy drive, not a card reader"},
      {"sdb1", "is not a disk the system knows"},
      {"../sda", "is not a disk name"},
      {"sdb", ""},
  };
  for (const Case& c : cases) {
    std::string why;
    const auto entry = vplat::lnx::ExamineDisk(sysfs_.Root(), c.name, &why);
    EXPECT_EQ(entry.has_value(), *c.reason == 0) << c.name;
    EXPECT_EQ(why, c.reason) << c.name;
  }
}

// 8:17 is the partition sdb1 and leads to sdb with partition set; 8:16 is sdb itself; 8:99 is
// unknown and gives an empty name.
TEST_F(DiscoveryTest, PartitionNumbersLeadToTheirWholeDisk) {
  sysfs_.AddDisk("sdb", "pci0000:00/usb1/1-1/host6", 8, 16, "1", 7);
  sysfs_.AddPartition("sdb", "sdb1", 8, 17);
  sysfs_.AddPartition("sdb", "sdb2", 8, 18);
  bool partition = false;
  EXPECT_EQ(vplat::lnx::DiskNameOf(sysfs_.Root(), makedev(8, 17), &partition), "sdb");
  EXPECT_TRUE(partition);
  EXPECT_EQ(vplat::lnx::DiskNameOf(sysfs_.Root(), makedev(8, 16), &partition), "sdb");
  EXPECT_FALSE(partition);
  EXPECT_EQ(vplat::lnx::DiskNameOf(sysfs_.Root(), makedev(8, 99), &partition), "");
  auto devs = vplat::lnx::DiskAndPartitions(sysfs_.Root(), "sdb");
  // DiskAndPartitions promises no order, hence the sort before comparing.
  std::sort(devs.begin(), devs.end());
  EXPECT_EQ(devs, (std::vector<dev_t>{makedev(8, 16), makedev(8, 17), makedev(8, 18)}));
}

// Letters start at D and follow name order, with mmcblk2 before mmcblk10, so the digits compare as
// numbers; a plain string order would put mmcblk10 first. The order the disks were added plays no
// part.
TEST_F(DiscoveryTest, LettersFollowNameOrderFromD) {
  sysfs_.AddDisk("sdc", "usb1/1-2/host7", 8, 32, "1", 3);
  sysfs_.AddDisk("sdb", "usb1/1-1/host6", 8, 16, "1", 2);
  sysfs_.AddDisk("mmcblk10", "mmc10", 179, 80, "0", 5, "SD");
  sysfs_.AddDisk("mmcblk2", "mmc2", 179, 16, "0", 4, "SD");
  vplat::SetDeviceSource(vplat::lnx::DisksAt(sysfs_.Root(), "/dev"));
  vplat::RescanDevices();
  EXPECT_EQ(vplat::BoundLetters(), (std::vector<char>{'D', 'E', 'F', 'G'}));
  EXPECT_EQ(BoundPath('D'), "/dev/mmcblk2");
  EXPECT_EQ(BoundPath('E'), "/dev/mmcblk10");
  EXPECT_EQ(BoundPath('F'), "/dev/sdb");
  EXPECT_EQ(BoundPath('G'), "/dev/sdc");
  EXPECT_EQ(vplat::GetDriveType('F'), vplat::DriveType::kRemovable);
  EXPECT_EQ(vplat::GetDriveType('H'), vplat::DriveType::kNoDrive);

  // A rescan with nothing changed keeps every binding as it was.
  auto before = vplat::BoundDevice('F');
  // The same device object must stay bound to F after a rescan.
  vplat::RescanDevices();
  EXPECT_EQ(vplat::BoundDevice('F'), before);
  EXPECT_EQ(vplat::BoundLetters().size(), 4u);
}

// The new sdb differs from the old only in its bus path and diskseq (12 against 7). The old
// binding must no longer count as present, and opening through it must fail and free the letter.
TEST_F(DiscoveryTest, ALetterNeverReachesADiskThatTookItsPlace) {
  sysfs_.AddDisk("sdb", "usb1/1-1/host6", 8, 16, "1", 7);
  vplat::SetDeviceSource(vplat::lnx::DisksAt(sysfs_.Root(), "/dev"));
  vplat::RescanDevices();
  ASSERT_EQ(BoundPath('D'), "/dev/sdb");

  // The reader is pulled and another one plugged in: same name, same numbers, a new instance.
  sysfs_.Remove("sdb");
  sysfs_.AddDisk("sdb", "usb1/1-3/host9", 8, 16, "1", 12);
  EXPECT_FALSE(vplat::BoundDevice('D')->StillPresent());
  // Clearing first makes sure the failure checked below comes from this open.
  vplat::ClearLastFailure();
  EXPECT_EQ(vplat::OpenVolume('D'), vplat::kInvalidHandle);
  EXPECT_EQ(vplat::BoundDevice('D'), nullptr) << "the letter is freed";
  ASSERT_TRUE(vplat::LastFailure());
  EXPECT_EQ(vplat::LastFailure()->why, "/dev/sdb is no longer the disk that was chosen");

  // Discovery binds the new disk as a disk of its own.
  vplat::RescanDevices();
  // D is free again, so the rescan gives it to the new disk.
  EXPECT_EQ(BoundPath('D'), "/dev/sdb");
  EXPECT_TRUE(vplat::BoundDevice('D')->StillPresent());
}

// The sdb slot keeps D with a new diskseq. E is freed when sdc disappears and goes to the new sdd,
// while the old sdc object reports that it is gone.
TEST_F(DiscoveryTest, RescanFreesLettersOfGoneDisksAndKeepsTheOthers) {
  sysfs_.AddDisk("sdb", "usb1/1-1/host6", 8, 16, "1", 7);
  sysfs_.AddDisk("sdc", "usb1/1-2/host7", 8, 32, "1", 8);
  vplat::SetDeviceSource(vplat::lnx::DisksAt(sysfs_.Root(), "/dev"));
  vplat::RescanDevices();
  ASSERT_EQ(BoundPath('E'), "/dev/sdc");
  auto sdc = vplat::BoundDevice('E');

  // A card changed in the sdb slot: the kernel counts a new disk sequence number.
  sysfs_.SetDiskSeq("sdb", 13);
  sysfs_.Remove("sdc");
  sysfs_.AddDisk("sdd", "usb1/1-4/host8", 8, 48, "1", 14);
  vplat::RescanDevices();
  EXPECT_EQ(BoundPath('D'), "/dev/sdb");
  EXPECT_TRUE(vplat::BoundDevice('D')->StillPresent());
  EXPECT_EQ(BoundPath('E'), "/dev/sdd") << "sdc's letter went to the next new disk";
  EXPECT_FALSE(sdc->StillPresent());
}

// D is bound by hand to a device that discovery did not create; the rescan must leave it as it is
// and give sdb the next letter, E.
TEST_F(DiscoveryTest, LettersOfOthersAreLeftAlone) {
  class Other : public vplat::Device {
   public:
    // Open is never called here; only Path is read back through the binding.
    std::unique_ptr<vplat::Volume> Open(std::string*) override { return nullptr; }
    std::string Path() const override { return "/tmp/card.img"; }
    std::string Kind() const override { return "image"; }
  };
  ASSERT_TRUE(vplat::Bind('D', std::make_shared<Other>()));
  sysfs_.AddDisk("sdb", "usb1/1-1/host6", 8, 16, "1", 7);
  vplat::SetDeviceSource(vplat::lnx::DisksAt(sysfs_.Root(), "/dev"));
  vplat::RescanDevices();
  EXPECT_EQ(BoundPath('D'), "/tmp/card.img");
  EXPECT_EQ(BoundPath('E'), "/dev/sdb");
}

}  // namespace
