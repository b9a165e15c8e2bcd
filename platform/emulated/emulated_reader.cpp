// The emulated card reader: a small SCSI target over an image file.
#include "velmora/emulated_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "velmora/volume_label.h"

namespace vplat {
namespace {

constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kReadCapacity10 = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kWrite10 = 0x2A;
constexpr uint8_t kTestUnitReady = 0x00;
// Opcode that Execute answers from vendor_reply_.
constexpr uint8_t kVendorTester = 0xF0;

// Moves exactly length bytes at offset, looping over partial transfers and retrying on EINTR. It
// returns false with errno set on failure, and true without any call for zero length.
bool FullIo(bool write, int fd, void* data, size_t length, uint64_t offset) {
  auto* p = static_cast<uint8_t*>(data);
  while (length > 0) {
    ssize_t n = write ? ::pwrite(fd, p, length, static_cast<off_t>(offset))
                      : ::pread(fd, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // a short read means the image shrank under us
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Builds a 36-byte standard INQUIRY reply; text fields are truncated to their width or padded with
// spaces, so vendor "Generic" fills bytes 8..14 and byte 15 is a space.
std::vector<uint8_t> StandardInquiry(const std::string& vendor, const std::string& product,
                                     const std::string& rev) {
  std::vector<uint8_t> reply(36, 0);
  reply[0] = 0x00;  // direct-access block device
  reply[1] = 0x80;  // removable medium
  reply[2] = 0x04;
  reply[3] = 0x02;
  reply[4] = 31;  // additional length
  auto put = [&](size_t at, size_t width, const std::string& text) {
    for (size_t i = 0; i < width; ++i) reply[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
  };
  put(8, 8, vendor);
  put(16, 16, product);
  put(32, 4, rev);
  return reply;
}

}  // namespace

class EmulatedCardReader::EmulatedVolume : public Volume {
 public:
  EmulatedVolume(std::shared_ptr<EmulatedCardReader> reader, int id) : reader_(std::move(reader)), id_(id) {}
  // Unlock takes the reader's mutex itself, so it must run before the lock_guard below; std::mutex
  // is not recursive.
  ~EmulatedVolume() override {
    if (locked_) Unlock();
    EmulatedEvent e;
    e.kind = EmulatedEvent::Kind::kClose;
    e.volume = id_;
    std::lock_guard lock(reader_->mutex_);
    reader_->events_.push_back(e);
    --reader_->open_volumes_;
  }

  ScsiResult Send(const ScsiRequest& request) override { return reader_->Execute(id_, request); }

  // The event is logged before the check, so refused attempts show too. A volume that already
  // holds the lock may take it again; ids start at 1, so lock_owner_ 0 means free.
  bool Lock(std::string* why) override {
    std::lock_guard lock(reader_->mutex_);
    EmulatedEvent e;
    e.kind = EmulatedEvent::Kind::kLock;
    e.volume = id_;
    reader_->events_.push_back(e);
    if (reader_->faults_.lock_refused || (reader_->lock_owner_ != 0 && reader_->lock_owner_ != id_)) {
      if (why) *why = reader_->path_ + " is in use by another program";
      return false;
    }
    reader_->lock_owner_ = id_;
    locked_ = true;
    return true;
  }

  bool Unlock() override {
    std::lock_guard lock(reader_->mutex_);
    EmulatedEvent e;
    e.kind = EmulatedEvent::Kind::kUnlock;
    e.volume = id_;
    reader_->events_.push_back(e);
    // The event is logged even when this volume held no lock, and then nothing else changes.
    if (!locked_) return false;
    locked_ = false;
    reader_->lock_owner_ = 0;
    return true;
  }

  // Volume I/O goes straight to the image without the mutex and is not counted in BytesRead or
  // BytesWritten, which track only READ(10) and WRITE(10).
  bool ReadAt(uint64_t offset, void* data, size_t length) override {
    if (!InRange(offset, length)) return false;
    return FullIo(false, reader_->fd_, data, length, offset);
  }

  bool WriteAt(uint64_t offset, const void* data, size_t length) override {
    if (ReadOnly() || !InRange(offset, length)) return false;
    return FullIo(true, reader_->fd_, const_cast<void*>(data), length, offset);
  }

  std::optional<uint64_t> SizeBytes() override { return reader_->sectors_ * kSectorSize; }

  bool ReadOnly() override {
    std::lock_guard lock(reader_->mutex_);
    return reader_->faults_.write_protect;
  }

 private:
  // Written as length <= size - offset so no sum can overflow; e.g. size 1024, offset 512, length
  // 1024 fails.
  bool InRange(uint64_t offset, size_t length) const {
    const uint64_t size = reader_->sectors_ * kSectorSize;
    return offset % kSectorSize == 0 && length % kSectorSize == 0 && offset <= size &&
           length <= size - offset;
  }

  std::shared_ptr<EmulatedCardReader> reader_;
  const int id_;
  bool locked_ = false;
};

// Every failure path closes the descriptor before reporting; a zero-length image is rejected even
// though it is a multiple of 512.
std::shared_ptr<EmulatedCardReader> EmulatedCardReader::Create(const std::string& image, std::string* why) {
  auto fail = [&](const std::string& text) -> std::shared_ptr<EmulatedCardReader> {
    if (why) *why = text;
    return nullptr;
  };
  int fd = ::open(image.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(image + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(image + ": not a regular file");
  }
  if (st.st_size == 0) {
    ::close(fd);
    return fail(image + ": the image is empty");
  }
  if (st.st_size % kSectorSize != 0) {
    ::close(fd);
    return fail(image + ": the size is not a whole number of 512-byte sectors");
  }
  // The constructor is private, so the object is made with new; it must live in a shared_ptr for
  // shared_from_this in Open.
  return std::shared_ptr<EmulatedCardReader>(
      new EmulatedCardReader(image, fd, static_cast<uint64_t>(st.st_size) / kSectorSize));
}

EmulatedCardReader::EmulatedCardReader(std::string path, int fd, uint64_t sectors)
    : path_(std::move(path)),
      fd_(fd),
      sectors_(sectors),
      inquiry_(StandardInquiry("Generic", "Card Reader", "1.00")) {}

EmulatedCardReader::~EmulatedCardReader() {
  ::close(fd_);
}

void EmulatedCardReader::SetInquiry(std::vector<uint8_t> reply) {
  std::lock_guard lock(mutex_);
  inquiry_ = std::move(reply);
}

void EmulatedCardReader::SetIdentity(const std::string& vendor, const std::string& product,
                                     const std::string& revision) {
  SetInquiry(StandardInquiry(vendor, product, revision));
}

void EmulatedCardReader::SetVendorReply(std::vector<uint8_t> reply) {
  std::lock_guard lock(mutex_);
  vendor_reply_ = std::move(reply);
}

// Clearing the flag makes a newly set hang_at wait again even if ReleaseHang was called for an
// earlier one.
void EmulatedCardReader::SetFaults(const EmulatedFaults& faults) {
  std::lock_guard lock(mutex_);
  faults_ = faults;
  hang_released_flag_ = false;
}

// The flag is set under the mutex before notifying, so a waiter in Execute cannot miss it; it
// stays set until the next SetFaults.
void EmulatedCardReader::ReleaseHang() {
  std::lock_guard lock(mutex_);
  hang_released_flag_ = true;
  hang_released_.notify_all();
}

std::vector<EmulatedEvent> EmulatedCardReader::Events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<EmulatedEvent> EmulatedCardReader::Commands() const {
  std::lock_guard lock(mutex_);
  std::vector<EmulatedEvent> out;
  for (const EmulatedEvent& e : events_)
    if (e.kind == EmulatedEvent::Kind::kCommand) out.push_back(e);
  return out;
}

void EmulatedCardReader::ClearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

size_t EmulatedCardReader::CommandCount() const {
  std::lock_guard lock(mutex_);
  return commands_;
}

uint64_t EmulatedCardReader::BytesRead() const {
  std::lock_guard lock(mutex_);
  return bytes_read_;
}

uint64_t EmulatedCardReader::BytesWritten() const {
  std::lock_guard lock(mutex_);
  return bytes_written_;
}

int EmulatedCardReader::OpenVolumes() const {
  std::lock_guard lock(mutex_);
  return open_volumes_;
}

bool EmulatedCardReader::Locked() const {
  std::lock_guard lock(mutex_);
  return lock_owner_ != 0;
}

// opens_ counts every attempt, refused ones too, and the id is the count after it; with
// fail_open_at 1 the first and third opens get ids 1 and 3 and the second is refused.
std::unique_ptr<Volume> EmulatedCardReader::Open(std::string* why) {
  int id;
  {
    std::lock_guard lock(mutex_);
    size_t index = opens_++;
    if (faults_.fail_open_at && *faults_.fail_open_at == index) {
      if (why) *why = path_ + ": open refused";
      return nullptr;
    }
    id = static_cast<int>(opens_);
    ++open_volumes_;
    EmulatedEvent e;
    e.kind = EmulatedEvent::Kind::kOpen;
    e.volume = id;
    events_.push_back(e);
  }
  // The volume keeps its reader alive even when the letter is unbound meanwhile.
  return std::make_unique<EmulatedVolume>(shared_from_this(), id);
}

std::string EmulatedCardReader::VolumeLabel() {
  return ProbeVolumeLabel(path_);
}

// The event is filled before the mutex is taken and appended at the end with its outcome, so a
// hung command appears in Events only after release.
ScsiResult EmulatedCardReader::Execute(int volume, const ScsiRequest& request) {
  EmulatedEvent e;
  e.kind = EmulatedEvent::Kind::kCommand;
  e.volume = volume;
  std::memcpy(e.cdb, request.cdb, sizeof e.cdb);
  e.cdb_length = request.cdb_length;
  e.direction = request.direction;
  e.length = request.length;
  e.timeout_seconds = request.timeout_seconds;

  std::unique_lock lock(mutex_);
  // Every command, faulted or not, takes the next index that the fault fields are compared with.
  const size_t index = commands_++;
  ScsiResult result;
  if (faults_.hang_at && *faults_.hang_at == index) {
    // wait releases the mutex while blocked, so ReleaseHang and other calls can proceed; a hung
    // command still gets any other fault set for the same index.
    hang_released_.wait(lock, [&] { return hang_released_flag_; });
  }
  // A failed call wins over CHECK CONDITION, which wins over UNIT ATTENTION; none of them touches
  // data or the image.
  if (faults_.fail_call_at && *faults_.fail_call_at == index) {
    result.outcome = ScsiOutcome::kOsError;
    result.os_error = EIO;
  } else if (faults_.check_condition_at && *faults_.check_condition_at == index) {
    result = CheckConditionResult(0x03, 0x0C, 0x00);  // MEDIUM ERROR, write error
  } else if (faults_.unit_attention_at && *faults_.unit_attention_at == index) {
    result = CheckConditionResult(0x06, 0x28, 0x00);  // not-ready to ready change, medium may have changed
  } else {
    const uint8_t op = request.cdb[0];
    // Decoded in READ(10)/WRITE(10) layout for every opcode but used only by those two.
    const uint32_t lba = uint32_t{request.cdb[2]} << 24 | uint32_t{request.cdb[3]} << 16 |
                         uint32_t{request.cdb[4]} << 8 | request.cdb[5];
    const uint32_t blocks = uint32_t{request.cdb[7]} << 8 | request.cdb[8];
    // Copies at most request.length bytes and reports the rest as residual; e.g. the 36-byte
    // INQUIRY to a 96-byte request leaves residual 60. Data goes out only for data-in with a
    // buffer.
    auto reply = [&](const std::vector<uint8_t>& bytes) {
      const size_t n = std::min<size_t>(bytes.size(), request.length);
      if (request.direction == Direction::kIn && request.data) std::memcpy(request.data, bytes.data(), n);
      ScsiResult r = GoodResult();
      r.residual = static_cast<uint32_t>(request.length - n);
      return r;
    };
    switch (op) {
      case kTestUnitReady:
        result = GoodResult();
        break;
      case kInquiry:
        result = reply(inquiry_);
        break;
      case kReadCapacity10: {
        // Reports the last LBA clamped to 32 bits, then block length 512 (00 00 02 00); e.g.
        // 2097152 sectors report 0x001FFFFF. Create rejects empty images, so sectors_ is at least
        // 1.
        const uint64_t last = sectors_ - 1;
        const uint32_t reported = last > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(last);
        std::vector<uint8_t> cap = {uint8_t(reported >> 24),
                                    uint8_t(reported >> 16),
                                    uint8_t(reported >> 8),
                                    uint8_t(reported),
                                    0,
                                    0,
                                    2,
                                    0};
        result = reply(cap);
        break;
      }
      case kVendorTester:
        result = vendor_reply_.empty() ? CheckConditionResult(0x05, 0x20, 0x00) : reply(vendor_reply_);
        break;
      case kRead10:
      case kWrite10: {
        const bool write = op == kWrite10;
        const uint64_t bytes = uint64_t{blocks} * kSectorSize;
        const bool dir_ok = request.direction == (write ? Direction::kOut : Direction::kIn);
        // The 64-bit sum cannot wrap; with 100 sectors, LBA 98 and 3 blocks give 101 and the range
        // error, which is checked before direction and length.
        if (uint64_t{lba} + blocks > sectors_) {
          result = CheckConditionResult(0x05, 0x21, 0x00);  // LOGICAL BLOCK ADDRESS OUT OF RANGE
        } else if (!dir_ok || bytes != request.length || (bytes && !request.data)) {
          result = CheckConditionResult(0x05, 0x24, 0x00);  // INVALID FIELD IN CDB
        } else if (write && faults_.write_protect) {
          result = CheckConditionResult(0x07, 0x27, 0x00);  // DATA PROTECT, WRITE PROTECTED
        } else if (!FullIo(write, fd_, request.data, bytes, uint64_t{lba} * kSectorSize)) {
          // The image file, not the card, failed (a full disk, say): say so rather than invent sense.
          result = ScsiResult();
          result.outcome = ScsiOutcome::kOsError;
          result.os_error = errno;
        } else {
          (write ? bytes_written_ : bytes_read_) += bytes;
          result = GoodResult();
        }
        break;
      }
      default:
        result = CheckConditionResult(0x05, 0x20, 0x00);  // INVALID COMMAND OPERATION CODE
    }
  }
  e.outcome = result.outcome;
  events_.push_back(e);
  return result;
}

}  // namespace vplat
