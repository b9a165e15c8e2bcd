// The operating-system services that Korvel and Velmora use, behind one narrow interface.
//
// A process has one volume namespace: drive letters D..Z, each bound to a `Device` (a card reader
// reached through SCSI pass-through, a built-in slot reached through block I/O, or an emulated
// reader over an image file). Callers open a letter and get a small integer handle; every other
// call goes through that handle. Handles are process-wide and safe to use from any thread, but one
// handle is used by one thread at a time.
//
// Error contract: no call throws. Calls that can fail return false, `kInvalidHandle` or a
// `ScsiResult` whose `outcome` says which of the four failure kinds happened; the last failure of
// the calling thread is kept for messages (`LastFailure`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#if defined(VPLAT_BUILDING)
#define VPLAT_API __attribute__((visibility("default")))
#else
#define VPLAT_API
#endif

namespace vplat {

using Handle = int;
inline constexpr Handle kInvalidHandle = -1;

inline constexpr uint32_t kSectorSize = 512;

enum class Direction { kNone, kIn, kOut };

// One SCSI command as the library builds it. `cdb_length` is what goes on the wire (a WRITE(10)
// goes out with 10, other commands with 16 bytes of which the tail is zero).
struct ScsiRequest {
  uint8_t cdb[16] = {};
  uint8_t cdb_length = 16;
  Direction direction = Direction::kNone;
  void* data = nullptr;
  uint32_t length = 0;
  uint32_t timeout_seconds = 0;
};

// Every outcome of a pass-through falls in exactly one of these.
enum class ScsiOutcome {
  kGood,            // GOOD status, no host or driver error, data moved
  kOsError,         // the call never reached the device (errno set)
  kTransportError,  // host adapter or driver reported an error (time-out, reset, link gone)
  kCheckCondition,  // the device answered CHECK CONDITION; sense holds the reason
  kOtherStatus,     // BUSY, RESERVATION CONFLICT and the like
};

struct ScsiResult {
  ScsiOutcome outcome = ScsiOutcome::kOsError;
  int os_error = 0;          // errno for kOsError
  uint8_t status = 0;        // SCSI status byte
  uint16_t host_status = 0;  // transport detail for kTransportError
  uint16_t driver_status = 0;
  uint8_t sense[32] = {};
  uint8_t sense_length = 0;
  uint32_t residual = 0;  // bytes of a data-in transfer that the device did not return

  bool ok() const { return outcome == ScsiOutcome::kGood; }
  // Fixed or descriptor sense, decoded; 0 when there is none.
  uint8_t SenseKey() const;
  uint8_t Asc() const;
  uint8_t Ascq() const;
};

// Results as a device answers them: GOOD, or CHECK CONDITION with fixed-format sense.
VPLAT_API ScsiResult GoodResult();
VPLAT_API ScsiResult CheckConditionResult(uint8_t key, uint8_t asc, uint8_t ascq);

// Human-readable one-liners for CLI messages ("CHECK CONDITION, sense key 7 (DATA PROTECT), ASC 27/00").
VPLAT_API std::string Describe(const ScsiResult& result);

enum class DriveType { kNoDrive, kRemovable };

struct Geometry {
  uint64_t cylinders = 0;
  uint32_t tracks_per_cylinder = 255;
  uint32_t sectors_per_track = 63;
  uint32_t bytes_per_sector = kSectorSize;
  uint64_t size_bytes = 0;
};

// An open volume. Implementations are single-threaded per object.
class Volume {
 public:
  virtual ~Volume() = default;
  virtual ScsiResult Send(const ScsiRequest& request) = 0;
  // Exclusive use of the whole disk for writing; false when someone else holds it or a file
  // system on it stays mounted (`why` says which).
  virtual bool Lock(std::string* why) = 0;
  virtual bool Unlock() = 0;
  // Plain volume I/O of the format job: byte offsets and lengths are multiples of 512.
  virtual bool ReadAt(uint64_t offset, void* data, size_t length) = 0;
  virtual bool WriteAt(uint64_t offset, const void* data, size_t length) = 0;
  virtual std::optional<uint64_t> SizeBytes() = 0;
  // True when the medium refuses writes (reader switch, read-only open refused).
  virtual bool ReadOnly() = 0;
  // After a format: drop cached copies and let the system see the new partition table.
  virtual void Refresh() {}
};

// Something a drive letter can be bound to.
class Device {
 public:
  virtual ~Device() = default;
  // Opens the device for one operation; nullptr and a reason when it is gone or refused.
  virtual std::unique_ptr<Volume> Open(std::string* why) = 0;
  // What to show the user: "/dev/sdb", "/tmp/card.img".
  virtual std::string Path() const = 0;
  // "usb-reader", "sd-slot", "image", ...
  virtual std::string Kind() const = 0;
  // Label of the file system on the card (first partition, or the whole disk); empty when none.
  virtual std::string VolumeLabel() { return {}; }
  // Still the same disk instance that was bound (a reader pulled and another plugged in is not).
  virtual bool StillPresent() { return true; }
};

// ---- volume namespace --------------------------------------------------------------------------

inline constexpr char kFirstLetter = 'D';
inline constexpr char kLastLetter = 'Z';

// Binds `device` to `letter`; false when the letter is outside D..Z or taken.
VPLAT_API bool Bind(char letter, std::shared_ptr<Device> device);
// Binds to the first free letter from D; returns 0 when none is free.
VPLAT_API char BindFree(std::shared_ptr<Device> device);
VPLAT_API void Unbind(char letter);
VPLAT_API std::shared_ptr<Device> BoundDevice(char letter);
// Letters bound now, in order.
VPLAT_API std::vector<char> BoundLetters();

// Something that keeps the namespace in step with the system's disks (the Linux discovery).
// `Rescan` is called by `RescanDevices`; it binds new disks and unbinds gone ones.
class DeviceSource {
 public:
  virtual ~DeviceSource() = default;
  virtual void Rescan() = 0;
};
VPLAT_API void SetDeviceSource(std::shared_ptr<DeviceSource> source);
VPLAT_API void RescanDevices();

// The system's removable disks and built-in card slots (Linux: sysfs, /dev). Install it with
// SetDeviceSource(SystemDisks()); each RescanDevices then frees the letters of disks that went
// away and binds new ones, in name order, to the first free letters.
VPLAT_API std::shared_ptr<DeviceSource> SystemDisks();

// Binds a device node ("/dev/sdb") to the first free letter, or finds the letter it already has.
// 0 and a reason when the path is not a removable whole disk or a built-in card slot, or the
// disk holds a mounted root, boot or swap file system.
VPLAT_API char BindDevicePath(const std::string& path, std::string* why);

// ---- device-change events ----------------------------------------------------------------------

struct DeviceEvent {
  enum class Kind { kArrival, kRemoval, kMediaChange };
  Kind kind = Kind::kArrival;
  std::string device;  // kernel name: "sdb", "mmcblk0"
};

// A watch on disks coming, going and a reader slot's card changing. `Fd` becomes readable when
// events are pending (put it in a poll loop or a QSocketNotifier); `ReadPending` takes them all
// without blocking. Events of partitions are not reported, only those of whole disks.
class DeviceEvents {
 public:
  virtual ~DeviceEvents() = default;
  virtual int Fd() const = 0;
  virtual std::vector<DeviceEvent> ReadPending() = 0;
};
// nullptr and a reason when the system offers no such watch.
VPLAT_API std::unique_ptr<DeviceEvents> WatchDeviceEvents(std::string* why);

// ---- handles -----------------------------------------------------------------------------------

// Opens the volume bound to `letter`. kInvalidHandle when the letter is unbound, its disk went
// away (the letter is then freed) or the open is refused.
VPLAT_API Handle OpenVolume(char letter);
VPLAT_API void CloseVolume(Handle handle);
VPLAT_API bool IsValidHandle(Handle handle);
VPLAT_API ScsiResult SendScsi(Handle handle, const ScsiRequest& request);
VPLAT_API bool LockVolume(Handle handle);
VPLAT_API bool UnlockVolume(Handle handle);
VPLAT_API bool ReadVolume(Handle handle, uint64_t offset, void* data, size_t length);
VPLAT_API bool WriteVolume(Handle handle, uint64_t offset, const void* data, size_t length);
VPLAT_API bool VolumeReadOnly(Handle handle);
VPLAT_API bool VolumeGeometry(Handle handle, Geometry* geometry);
VPLAT_API void RefreshVolume(Handle handle);
VPLAT_API size_t OpenHandleCount();

// ---- per-letter queries ------------------------------------------------------------------------

VPLAT_API DriveType GetDriveType(char letter);
VPLAT_API std::string GetVolumeLabel(char letter);

// ---- diagnostics for messages ------------------------------------------------------------------

// The calling thread's last failed command or open, for one-line messages in front ends.
struct Failure {
  std::string what;  // "WRITE(10) at LBA 8192", "open E:", "lock E:"
  std::string why;   // Describe(result), strerror, "a file system on /dev/sdb1 stays mounted"
};
VPLAT_API std::optional<Failure> LastFailure();
VPLAT_API void ClearLastFailure();
VPLAT_API void NoteFailure(std::string what, std::string why);

// ---- threads -----------------------------------------------------------------------------------

// The calling thread's message-queue drain: a thread with a user interface installs a hook that
// processes its pending events; on other threads `DrainMessages` does nothing.
VPLAT_API void SetMessageDrainHook(std::function<void()> hook);
VPLAT_API void DrainMessages();

// Sleeps `ms` milliseconds. Tests may replace the sleeper to count waits.
VPLAT_API void SleepMs(unsigned ms);
VPLAT_API void SetSleeper(std::function<void(unsigned)> sleeper);

// ---- administrator test ------------------------------------------------------------------------

// True when the process may open disks and send raw commands (CAP_SYS_ADMIN and CAP_SYS_RAWIO).
VPLAT_API bool IsAdministrator();

}  // namespace vplat
