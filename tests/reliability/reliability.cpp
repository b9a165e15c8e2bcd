/*
 * Supplies the formatter table used by the reliability tests, and judges a card image left by a
 * finished or interrupted format. WrittenExtent and PlannedWrite rebuild each formatter's plan for
 * a given last LBA, to tell how far it writes and what a given sector holds. ReadCard finds the
 * volume the way a host would, runs fsck on it and, when fsck is content, compares its partition
 * entry and boot record with a finished image and with the image the card held before.
 */
#include "reliability.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <regex>
#include <sstream>

#include "../exfat/exfat_oracles.h"
#include "card_image.h"
#include "cf_plan.h"
#include "exfat_plan.h"
#include "fat32_plan.h"
#include "korvel.h"
#include "mmc_plan.h"
#include "oracles.h"
#include "sd_plan.h"

namespace reliability {

// The exfat flag is true only for the exFAT entry; callers use it to choose the exFAT planner and
// fsck.exfat.
const std::vector<FormatterCase>& Formatters() {
  static const std::vector<FormatterCase> list = {
      {"fat32", Format_FAT32, false}, {"sd", Format_SD, false},       {"mmc", Format_MMC, false},
      {"cf", Format_CF, false},       {"exfat", Format_ExtFAT, true},
  };
  return list;
}

// Returns one past the highest sector the plan touches, or 0 when the planner refuses the card;
// any name other than fat32, sd or mmc is planned as CF.
uint64_t WrittenExtent(const FormatterCase& f, uint32_t last_lba) {
  uint64_t end = 0;
  const std::string name = f.name;
  if (f.exfat) {
    const auto r = korvel::PlanExfat(last_lba, "");
    if (!r.plan) return 0;
    end = r.plan->erase_sectors;
    // exFAT writes may span sectors: a 2048-byte write at LBA 24 ends at 28.
    for (const auto& w : r.plan->writes) end = std::max<uint64_t>(end, w.lba + w.data.size() / 512);
    return end;
  }
  const korvel::PlanResult r = name == "fat32" ? korvel::PlanFat32(last_lba, "")
                               : name == "sd"  ? korvel::PlanSd(last_lba, "")
                               : name == "mmc" ? korvel::PlanMmc(last_lba, "")
                                               : korvel::PlanCf(last_lba, "");
  if (!r.plan) return 0;
  end = r.plan->clear_sectors;
  // FAT plan writes are single sectors, so a write at LBA 8191 ends at 8192.
  for (const auto& w : r.plan->writes) end = std::max<uint64_t>(end, w.lba + 1);
  return end;
}

const char* ReadingName(Reading r) {
  switch (r) {
    case Reading::kNoFileSystem:
      return "no file system";
    case Reading::kFsckNamesFault:
      return "fsck names the fault";
    case Reading::kSoundSame:
      return "sound, numbers of the finished format";
    case Reading::kSoundOld:
      return "sound, the old volume";
    case Reading::kSoundWrong:
      return "SOUND WITH WRONG NUMBERS";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

namespace {

// An image that cannot be opened or read yields zeros, and a short read leaves the tail zero, so
// callers always get the full length to index.
std::vector<uint8_t> ReadAt(const std::string& image, uint64_t lba, uint32_t sectors = 1) {
  std::vector<uint8_t> bytes(size_t{sectors} * 512, 0);
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    if (::pread(fd, bytes.data(), bytes.size(), static_cast<off_t>(lba * 512)) < 0)
      bytes.assign(bytes.size(), 0);
    ::close(fd);
  }
  return bytes;
}

// Little-endian, as in partition entries and boot records.
uint32_t Le32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// A found volume's extent in sectors, with `where` naming it in reports.
struct Volume {
  bool found = false;
  uint64_t start = 0, sectors = 0;
  std::string where;
};

// Partition 1 of a valid master boot record, else the whole disk when LBA 0 is itself a boot
// sector, else nothing: what the kernel and blkid would take up.
Volume Locate(const std::string& image) {
  const std::vector<uint8_t> mbr = ReadAt(image, 0);
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  const off_t size = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : 0;
  if (fd >= 0) ::close(fd);
  const uint64_t disk = static_cast<uint64_t>(size) / 512;
  Volume v;
  // Without the 0x55AA signature LBA 0 is neither an MBR nor a boot sector.
  if (mbr[510] != 0x55 || mbr[511] != 0xAA) return v;
  // A jump opcode plus either the exFAT name or 512 bytes per sector marks a boot sector, which is
  // taken before any partition entry.
  const bool boot_sector = (mbr[0] == 0xEB || mbr[0] == 0xE9) &&
                           (std::memcmp(&mbr[3], "EXFAT   ", 8) == 0 || (mbr[11] == 0 && mbr[12] == 2));
  if (boot_sector) return {true, 0, disk, "whole disk"};
  const uint8_t* e = &mbr[0x1BE];
  const uint64_t start = Le32(e + 8), sectors = Le32(e + 12);
  // An entry with a zero type byte, zero length or an end past the disk is ignored.
  if (e[4] == 0 || sectors == 0 || start + sectors > disk) return v;
  return {true, start, sectors, "partition at " + std::to_string(start)};
}

}  // namespace

CardReading ReadCard(const std::string& image, const std::string& finished, const std::string& old) {
  CardReading out;
  const Volume v = Locate(image);
  if (!v.found) {
    out.detail = "no master boot record or boot sector";
    return out;
  }
  const std::vector<uint8_t> boot = ReadAt(image, v.start);
  const bool exfat = std::memcmp(&boot[3], "EXFAT   ", 8) == 0;
  // Besides the signature, needs 512 bytes per sector and nonzero sectors-per-cluster and
  // FAT-count bytes, so a cleared or half-written sector is not taken for FAT.
  const bool fat = boot[510] == 0x55 && boot[511] == 0xAA && boot[11] == 0 && boot[12] == 2 &&
                   boot[13] != 0 && boot[16] != 0;
  if (!exfat && !fat) {
    out.detail = v.where + " holds no boot sector";
    return out;
  }
  testing_support::TempDir dir;
  const std::string part = dir.File("volume.img");
  bool clean = false;
  std::string report;
  if (exfat) {
    exfat_oracles::ExtractPartition(image, v.start, v.sectors, part);
    const auto verdict = exfat_oracles::FsckExfat(part);
    clean = verdict.clean;
    report = verdict.output;
  } else {
    // An FSInfo free count of 0xFFFFFFFF ("unknown", which the CF layout writes) draws one note.
    const auto verdict = testing_support::FsckFatPartition(
        image, v.start, v.sectors, R"(Free cluster summary uninitialized \(should be \d+\))");
    clean = verdict.clean;
    report = verdict.output;
  }
  // For any fsck complaint the reading stops here; the boot record is not compared.
  if (!clean) {
    out.reading = Reading::kFsckNamesFault;
    // The first line that is not fsck's banner.
    std::istringstream lines(report);
    std::string line, complaint;
    // Complaint stays empty when every line is blank or a banner.
    while (complaint.empty() && std::getline(lines, line))
      if (!line.empty() && line.rfind("fsck.fat ", 0) != 0 && line.rfind("exfatprogs version", 0) != 0)
        complaint = line;
    out.detail = v.where + ": " + complaint;
    return out;
  }
  // A sound volume: its partition entry and boot record (up to the serial number and label, which
  // may not be there yet) must be those of the finished card, or of the old one left whole.
  const size_t compare = exfat ? 120 : (boot[0x16] == 0 && boot[0x17] == 0 ? 0x43 : 0x27);
  auto same_as = [&](const std::string& other) {
    const Volume o = Locate(other);
    const std::vector<uint8_t> other_boot = ReadAt(other, o.start);
    // A missing volume in the other image never matches, even though its LBA 0 is still read.
    return o.found && o.start == v.start && o.sectors == v.sectors &&
           std::equal(boot.begin(), boot.begin() + compare, other_boot.begin());
  };
  // The finished card is tried first, so a format that leaves the old layout unchanged reads as
  // the same, not the old.
  if (same_as(finished)) {
    out.reading = Reading::kSoundSame;
  } else if (same_as(old)) {
    out.reading = Reading::kSoundOld;
  } else {
    out.reading = Reading::kSoundWrong;
    out.detail = v.where + ": boot record differs from both the old and the finished card's";
    return out;
  }
  out.detail = v.where;
  return out;
}

// Names the planned write covering `lba`, or returns empty when none does or the planner refuses
// the card.
std::string PlannedWrite(const FormatterCase& f, uint32_t last_lba, uint32_t lba) {
  const std::string name = f.name;
  if (f.exfat) {
    const auto r = korvel::PlanExfat(last_lba, "");
    if (r.plan)
      for (const auto& w : r.plan->writes)
        if (lba >= w.lba && lba < w.lba + w.data.size() / 512)
          return w.data.size() == 512 ? w.what : w.what + " sector " + std::to_string(lba - w.lba);
    return {};
  }
  const korvel::PlanResult r = name == "fat32" ? korvel::PlanFat32(last_lba, "")
                               : name == "sd"  ? korvel::PlanSd(last_lba, "")
                               : name == "mmc" ? korvel::PlanMmc(last_lba, "")
                                               : korvel::PlanCf(last_lba, "");
  if (r.plan)
    for (const auto& w : r.plan->writes)
      if (w.lba == lba) return w.what;
  return {};
}

}  // namespace reliability
