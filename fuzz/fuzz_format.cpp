// Every formatter end to end against a reader that answers every command well: READ CAPACITY gives
// an arbitrary 32-bit last LBA. The format succeeds exactly where its planner lays the card out,
// writes nothing when the planner refuses, writes nothing outside the card, and its last writes
// are the planned sectors, byte for byte, in order.
// Input: a selector byte, a flags byte (bit 0: the old contents read as non-zero, bit 1: the
// volume lock is refused, bit 2: the whole 32-bit range rather than cards up to 64 GiB), the
// capacity (4 bytes, big-endian), the label.
#include "korvel.h"
#include "plan_checks.h"
#include "scripted_device.h"

namespace {

using fuzzing::Kind;

int RunFormatter(Kind kind, char letter, char* label) {
  switch (kind) {
    case Kind::kFat32:
      return Format_FAT32(letter, label);
    case Kind::kSd:
      return Format_SD(letter, label);
    case Kind::kMmc:
      return Format_MMC(letter, label);
    case Kind::kCf:
      return Format_CF(letter, label);
    default:
      return Format_ExtFAT(letter, label);
  }
}

struct Planned {
  bool laid_out = false;
  uint64_t cleared = 0;  // the clearing or erase pass covers LBA 0 .. cleared - 1
  std::vector<std::pair<uint32_t, const uint8_t*>> sectors;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ByteStream in(data, size);
  const auto kind = static_cast<Kind>(in.U8() % static_cast<uint8_t>(Kind::kCount));
  const uint8_t flags = in.U8();
  // The clearing pass of a FAT32 card of a TiB reads a quarter of a GiB; most runs stay on cards
  // that format in milliseconds, and the planner target covers the whole range on its own.
  const uint32_t n = flags & 4 ? in.U32() : in.U32() & 0x07FFFFFF;
  std::string label = in.Rest();
  // The entry takes a C string: what a caller can pass ends at the first zero byte.
  label.resize(std::strlen(label.c_str()));

  // What the planner lays out for this card.
  Planned planned;
  korvel::PlanResult fat;
  korvel::ExfatPlanResult exfat;
  if (kind == Kind::kExfat) {
    exfat = korvel::PlanExfat(n, label);
    if (exfat.plan) {
      planned.laid_out = true;
      planned.cleared = exfat.plan->erase_sectors;
      for (const korvel::ExfatWrite& w : exfat.plan->writes)
        for (size_t s = 0; s < w.data.size() / 512; ++s)
          planned.sectors.emplace_back(w.lba + static_cast<uint32_t>(s), w.data.data() + s * 512);
    }
  } else {
    fat = fuzzing::PlanFat(kind, n, label);
    if (fat.plan) {
      planned.laid_out = true;
      planned.cleared = fat.plan->clear_sectors;
      for (const korvel::SectorWrite& w : fat.plan->writes)
        planned.sectors.emplace_back(w.lba, w.data.data());
    }
  }

  fuzzing::Script script;
  script.last_lba = n;
  script.read_fill = flags & 1 ? 0xE5 : 0;
  script.lock_refused = flags & 2;
  auto device = std::make_shared<fuzzing::ScriptedDevice>(script);
  int result;
  {
    fuzzing::Binding binding(device);
    if (!binding.letter()) return 0;
    result = RunFormatter(kind, binding.letter(), label.data());
  }
  FUZZ_CHECK(device->open_volumes == 0 && device->locks_held == 0, "no handle or lock left", n,
             device->open_volumes, device->locks_held);
  FUZZ_CHECK(vplat::OpenHandleCount() == 0, "no handle left", n, vplat::OpenHandleCount(), 0);

  std::vector<const fuzzing::SeenCommand*> writes;
  for (const fuzzing::SeenCommand& c : device->seen) {
    if (c.cdb[0] != 0x2A) continue;
    const uint64_t end = uint64_t{fuzzing::CdbLba(c.cdb)} + fuzzing::CdbBlocks(c.cdb);
    FUZZ_CHECK(end <= uint64_t{n} + 1, "no write outside the card", n, end, uint64_t{n} + 1);
    writes.push_back(&c);
  }
  if (!planned.laid_out || script.lock_refused) {
    FUZZ_CHECK(result == 0, "a refused card is not reported formatted", n, result, 0);
    FUZZ_CHECK(writes.empty(), "a refused card gets no write", n, writes.size(), 0);
    return 0;
  }
  FUZZ_CHECK(result == 1, "a card the planner lays out is formatted", n, result, 1);
  FUZZ_CHECK(writes.size() >= planned.sectors.size(), "every planned sector written", n, writes.size(),
             planned.sectors.size());
  const size_t clearing = writes.size() - planned.sectors.size();
  for (size_t i = 0; i < clearing; ++i) {
    const uint64_t end = uint64_t{fuzzing::CdbLba(writes[i]->cdb)} + fuzzing::CdbBlocks(writes[i]->cdb);
    FUZZ_CHECK(end <= planned.cleared, "clearing writes inside the clearing range", n, end, planned.cleared);
  }
  for (size_t i = 0; i < planned.sectors.size(); ++i) {
    const fuzzing::SeenCommand& c = *writes[clearing + i];
    FUZZ_CHECK(fuzzing::CdbLba(c.cdb) == planned.sectors[i].first && fuzzing::CdbBlocks(c.cdb) == 1,
               "planned sectors in order, one each", n, fuzzing::CdbLba(c.cdb), planned.sectors[i].first);
    FUZZ_CHECK(c.written.size() == 512 && std::memcmp(c.written.data(), planned.sectors[i].second, 512) == 0,
               "planned bytes", n, i, 0);
  }
  return 0;
}
