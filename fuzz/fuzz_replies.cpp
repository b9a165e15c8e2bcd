// The reader's replies, arbitrary: outcome of each command, INQUIRY data, READ CAPACITY data, the
// vendor reply, sense data and short transfers, fed to identification, the transport and the
// formatters. Nothing may crash or read past a buffer; a reply is believed only when its command
// came back GOOD, and bytes the device did not return read as zero.
// Input: an operation byte, a drive-letter byte, then the script the device answers from.
#include "identify.h"
#include "korvel.h"
#include "plan_checks.h"
#include "scripted_device.h"
#include "transport.h"

namespace {

using fuzzing::SeenCommand;

// The reply bytes as the caller should see them: what the device delivered, less the short tail,
// zero everywhere else; all zero when the command failed.
std::vector<uint8_t> Expected(const SeenCommand& c, size_t length) {
  std::vector<uint8_t> bytes(length, 0);
  if (!c.result.ok()) return bytes;
  if (!c.delivered.empty())
    std::memcpy(bytes.data(), c.delivered.data(), std::min(length, c.delivered.size()));
  if (c.result.residual > 0 && c.result.residual <= length)
    std::fill(bytes.end() - c.result.residual, bytes.end(), 0);
  return bytes;
}

// The transport sends a command once more after a first UNIT ATTENTION; the last answer counts.
const SeenCommand* LastOf(const std::vector<SeenCommand>& seen, uint8_t opcode) {
  const SeenCommand* last = nullptr;
  for (const SeenCommand& c : seen)
    if (c.cdb[0] == opcode) last = &c;
  return last;
}

bool UnitAttention(const SeenCommand& c) {
  return c.result.outcome == vplat::ScsiOutcome::kCheckCondition && c.result.SenseKey() == 6;
}

// The commands whose answers count: a first UNIT ATTENTION followed by the same command again is
// superseded by that second answer.
std::vector<const SeenCommand*> Counted(const std::vector<SeenCommand>& seen) {
  std::vector<const SeenCommand*> out;
  for (size_t i = 0; i < seen.size(); ++i) {
    const bool resent = i + 1 < seen.size() && UnitAttention(seen[i]) &&
                        std::memcmp(seen[i + 1].cdb, seen[i].cdb, sizeof seen[i].cdb) == 0 &&
                        seen[i + 1].length == seen[i].length;
    if (resent) {
      out.push_back(&seen[i + 1]);
      ++i;
    } else {
      out.push_back(&seen[i]);
    }
  }
  return out;
}

void CheckSenseDecoding(const vplat::ScsiResult& r) {
  // Every decoder stays inside the sense bytes it was given.
  (void)r.SenseKey();
  (void)r.Asc();
  (void)r.Ascq();
  const std::string text = vplat::Describe(r);
  FUZZ_CHECK(!text.empty(), "a failure is described", 0, 0, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ByteStream in(data, size);
  const uint8_t op = in.U8();
  const uint32_t arg = in.U32();
  fuzzing::Script script;
  script.stream = &in;
  auto device = std::make_shared<fuzzing::ScriptedDevice>(script);
  fuzzing::Binding binding(device);
  const char letter = binding.letter();
  if (!letter) return 0;

  switch (op % 6) {
    case 0: {  // READ CAPACITY
      const uint32_t n = korvel::ReadCapacity(letter);
      const SeenCommand* c = LastOf(device->seen, 0x25);
      FUZZ_CHECK(c && device->seen.size() <= 2, "one READ CAPACITY, resent at most once", n,
                 device->seen.size(), 2);
      const std::vector<uint8_t> reply = Expected(*c, 8);
      const uint32_t expected = fuzzing::Be32(reply.data());
      if (c->honest || !c->result.ok())
        FUZZ_CHECK(n == expected, "capacity from a GOOD reply only", n, n, expected);
      break;
    }
    case 1:    // chunked read into a buffer that ends where the transfer ends
    case 2: {  // chunked write
      const bool write = op % 6 == 2;
      const uint32_t bytes = (arg % 300 + 1) * 512;
      std::vector<uint8_t> buffer(bytes, 0x5A);
      const uint32_t lba = arg >> 8;
      const int ok = write ? korvel::WriteSectors(letter, buffer.data(), lba, bytes)
                           : korvel::ReadSectors(letter, buffer.data(), lba, bytes);
      const std::vector<const SeenCommand*> chunks = Counted(device->seen);
      size_t failures = 0;
      for (const SeenCommand* c : chunks) failures += !c->result.ok();
      FUZZ_CHECK(failures <= 1 && (failures == 0 || !chunks.back()->result.ok()),
                 "nothing sent after a failed chunk", lba, failures, 1);
      FUZZ_CHECK((failures == 0) == (ok == 1), "the result says whether every chunk went", lba, failures, ok);
      if (!ok) break;
      FUZZ_CHECK(chunks.size() == (bytes + 65535) / 65536, "64 KiB a command", lba, chunks.size(), bytes);
      for (size_t i = 0; i < chunks.size(); ++i) {
        const uint32_t at = static_cast<uint32_t>(i * 65536);
        const uint32_t length = std::min<uint32_t>(65536, bytes - at);
        FUZZ_CHECK(fuzzing::CdbLba(chunks[i]->cdb) == lba + at / 512 && chunks[i]->length == length,
                   "chunk address and length", lba, fuzzing::CdbLba(chunks[i]->cdb), lba + at / 512);
        if (!write && chunks[i]->honest)
          FUZZ_CHECK(Expected(*chunks[i], length) ==
                         std::vector<uint8_t>(buffer.begin() + at, buffer.begin() + at + length),
                     "a read gives what the device returned, zero past a short transfer", lba, i, 0);
      }
      break;
    }
    case 3: {  // identification
      unsigned char tester = 0xA5;
      const char drive = arg & 1 ? letter : static_cast<char>(arg >> 8);
      const int found = FindDeviceAndReadTesterID(drive, arg & 2 ? &tester : nullptr);
      if (drive != letter) {
        FUZZ_CHECK(found == 0 || vplat::BoundDevice(drive), "an unbound letter is not recognised", 0, found,
                   0);
        break;
      }
      const SeenCommand* inquiry = LastOf(device->seen, 0x12);
      const SeenCommand* vendor = LastOf(device->seen, 0xF0);
      FUZZ_CHECK(inquiry, "INQUIRY sent", 0, 0, 0);
      uint8_t identity[korvel::kIdentityBytes] = {};
      if (!inquiry->honest || (vendor && !vendor->honest)) break;
      const std::vector<uint8_t> reply = Expected(*inquiry, 36);
      std::memcpy(identity, reply.data() + 5, 31);
      const bool recognised = korvel::RecognisedBy(identity) != korvel::ReaderRule::kNone;
      FUZZ_CHECK(recognised || !vendor, "no vendor command to an unrecognised reader", 0, recognised, 0);
      if (!(arg & 2)) {
        FUZZ_CHECK(found == recognised && !vendor, "recognition alone without a pointer", 0, found,
                   recognised);
        break;
      }
      if (!recognised) {
        FUZZ_CHECK(found == 0 && tester == 0xA5, "unrecognised: 0, byte untouched", 0, found, tester);
        break;
      }
      FUZZ_CHECK(vendor, "vendor command sent", 0, 0, 0);
      const std::vector<uint8_t> t = Expected(*vendor, 512);
      const bool valid = std::memcmp(t.data(), "TEST", 4) == 0 && t[5] == 0 && t[6] == 0;
      FUZZ_CHECK(found == valid, "valid reply exactly when found", 0, found, valid);
      FUZZ_CHECK(valid ? tester == t[16] : tester == 0xA5, "tester byte", 0, tester, valid ? t[16] : 0xA5);
      break;
    }
    case 4: {  // a whole format against a reader that answers as it likes
      const auto kind = static_cast<fuzzing::Kind>(arg % static_cast<uint8_t>(fuzzing::Kind::kCount));
      char label[] = "FUZZ";
      int result = 0;
      switch (kind) {
        case fuzzing::Kind::kFat32:
          result = Format_FAT32(letter, label);
          break;
        case fuzzing::Kind::kSd:
          result = Format_SD(letter, label);
          break;
        case fuzzing::Kind::kMmc:
          result = Format_MMC(letter, label);
          break;
        case fuzzing::Kind::kCf:
          result = Format_CF(letter, label);
          break;
        default:
          result = Format_ExtFAT(letter, label);
          break;
      }
      // Whatever the capacity said, no write lands past the last LBA it reported.
      uint64_t reported = 0;
      bool capacity_known = false;
      for (size_t i = 0; i < device->seen.size(); ++i) {
        const SeenCommand& c = device->seen[i];
        // A reply whose residual does not tell truly what was delivered leaves what the library
        // read as the capacity unknown here (bytes of an earlier attempt may stand in the gap).
        if (c.cdb[0] == 0x25 && c.result.ok() && !c.honest) break;
        if (c.cdb[0] == 0x25 && c.result.ok()) {
          reported = fuzzing::Be32(Expected(c, 8).data());
          capacity_known = true;
        }
        if (c.cdb[0] == 0x2A) {
          FUZZ_CHECK(capacity_known, "a write only after a capacity", 0, 0, 0);
          const uint64_t end = uint64_t{fuzzing::CdbLba(c.cdb)} + fuzzing::CdbBlocks(c.cdb);
          FUZZ_CHECK(end <= reported + 1, "no write past the reported capacity",
                     static_cast<uint32_t>(reported), end, reported + 1);
        }
      }
      FUZZ_CHECK(result == 0 || result == 1, "0 or 1", 0, result, 0);
      FUZZ_CHECK(device->open_volumes == 0 && device->locks_held == 0, "no handle or lock left", 0,
                 device->open_volumes, device->locks_held);
      break;
    }
    default: {  // sense data as the platform describes it
      vplat::ScsiResult r;
      r.outcome = static_cast<vplat::ScsiOutcome>(in.U8() % 5);
      r.status = in.U8();
      r.os_error = in.U8();
      r.host_status = in.U16();
      r.driver_status = in.U16();
      const std::vector<uint8_t> sense = in.Take(in.U8() % (sizeof r.sense + 1));
      if (!sense.empty()) std::memcpy(r.sense, sense.data(), sense.size());
      r.sense_length = static_cast<uint8_t>(sense.size());
      CheckSenseDecoding(r);
      break;
    }
  }
  for (const SeenCommand& c : device->seen)
    if (!c.result.ok()) CheckSenseDecoding(c.result);
  FUZZ_CHECK(vplat::OpenHandleCount() == 0, "no handle left", 0, vplat::OpenHandleCount(), 0);
  return 0;
}
