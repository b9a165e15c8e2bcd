// The process-wide volume namespace and handle table.
#include <array>
#include <map>

#include "velmora/platform.h"

namespace vplat {
namespace {

// One mutex guards every field: the letter table, indexed by letter minus kFirstLetter, the device
// source, and the map from handle to open volume; handles are counted up from 1.
struct Namespace {
  std::mutex mutex;
  std::array<std::shared_ptr<Device>, kLastLetter - kFirstLetter + 1> letters;
  std::shared_ptr<DeviceSource> source;
  std::map<Handle, std::shared_ptr<Volume>> handles;
  Handle next_handle = 1;
};

// A function-local static, built on first use with the thread-safe initialisation the language
// guarantees.
Namespace& Ns() {
  static Namespace ns;
  return ns;
}

bool InRange(char letter) {
  return letter >= kFirstLetter && letter <= kLastLetter;
}

// Returns a copy of the shared pointer, so the volume outlives a CloseVolume that runs while the
// caller is still using it.
std::shared_ptr<Volume> Find(Handle handle) {
  Namespace& ns = Ns();
  std::lock_guard lock(ns.mutex);
  auto it = ns.handles.find(handle);
  return it == ns.handles.end() ? nullptr : it->second;
}

}  // namespace

// Never replaces a binding: an occupied letter, a letter out of range or a null device all give
// false.
bool Bind(char letter, std::shared_ptr<Device> device) {
  if (!InRange(letter) || !device) return false;
  Namespace& ns = Ns();
  std::lock_guard lock(ns.mutex);
  auto& slot = ns.letters[letter - kFirstLetter];
  if (slot) return false;
  slot = std::move(device);
  return true;
}

// Takes the lowest free letter and returns it; 0 means a null device or a full table.
char BindFree(std::shared_ptr<Device> device) {
  if (!device) return 0;
  Namespace& ns = Ns();
  std::lock_guard lock(ns.mutex);
  for (char letter = kFirstLetter; letter <= kLastLetter; ++letter) {
    auto& slot = ns.letters[letter - kFirstLetter];
    if (!slot) {
      slot = std::move(device);
      return letter;
    }
  }
  return 0;
}

// Only the binding is dropped; handles already opened through the letter stay in the handle map.
void Unbind(char letter) {
  if (!InRange(letter)) return;
  Namespace& ns = Ns();
  std::lock_guard lock(ns.mutex);
  ns.letters[letter - kFirstLetter].reset();
}

std::shared_ptr<Device> BoundDevice(char letter) {
  if (!InRange(letter)) return nullptr;
  Namespace& ns = Ns();
  std::lock_guard lock(ns.mutex);
  return ns.letters[letter - kFirstLetter];
}

std::vector<char> BoundLetters() {
  Namespace& ns = Ns();
  std::lock_guard lock(ns.mutex);
  std::vector<char> out;
  for (char letter = kFirstLetter; letter <= kLastLetter; ++letter)
    if (ns.letters[letter - kFirstLetter]) out.push_back(letter);
  return out;
}

void SetDeviceSource(std::shared_ptr<DeviceSource> source) {
  Namespace& ns = Ns();
  std::lock_guard lock(ns.mutex);
  ns.source = std::move(source);
}

// The source is copied under the lock and Rescan runs after the lock is released, so Rescan may
// call Bind or Unbind without deadlocking on the non-recursive mutex.
void RescanDevices() {
  std::shared_ptr<DeviceSource> source;
  {
    Namespace& ns = Ns();
    std::lock_guard lock(ns.mutex);
    source = ns.source;
  }
  if (source) source->Rescan();
}

// The device is looked up and opened without holding the namespace lock; only the handle
// allocation takes it. Each failure is recorded with NoteFailure and returns kInvalidHandle.
Handle OpenVolume(char letter) {
  std::shared_ptr<Device> device = BoundDevice(letter);
  const std::string what = std::string("open ") + letter + ":";
  if (!device) {
    NoteFailure(what, "no drive is bound to this letter");
    return kInvalidHandle;
  }
  if (!device->StillPresent()) {
    // The disk this letter stood for is gone; whatever took its device name is another disk.
    Unbind(letter);
    NoteFailure(what, device->Path() + " is no longer the disk that was chosen");
    return kInvalidHandle;
  }
  std::string why;
  std::unique_ptr<Volume> volume = device->Open(&why);
  if (!volume) {
    // The disk may have gone between the check above and the open.
    if (!device->StillPresent()) Unbind(letter);
    NoteFailure(what, why.empty() ? device->Path() + " cannot be opened" : why);
    return kInvalidHandle;
  }
  Namespace& ns = Ns();
  std::lock_guard lock(ns.mutex);
  Handle handle = ns.next_handle++;
  if (ns.next_handle <= 0) ns.next_handle = 1;
  ns.handles.emplace(handle, std::move(volume));
  return handle;
}

// An unknown handle is ignored. The volume is moved out and erased under the lock, so its last
// reference, and with it the close, goes when `volume` leaves scope after the lock is released,
// unless another thread still holds it from Find.
void CloseVolume(Handle handle) {
  std::shared_ptr<Volume> volume;
  {
    Namespace& ns = Ns();
    std::lock_guard lock(ns.mutex);
    auto it = ns.handles.find(handle);
    if (it == ns.handles.end()) return;
    volume = std::move(it->second);
    ns.handles.erase(it);
  }
  // The volume closes here, outside the namespace lock.
}

bool IsValidHandle(Handle handle) {
  return Find(handle) != nullptr;
}

size_t OpenHandleCount() {
  Namespace& ns = Ns();
  std::lock_guard lock(ns.mutex);
  return ns.handles.size();
}

// An unknown handle is answered as an OS error with EBADF, without a failure note.
ScsiResult SendScsi(Handle handle, const ScsiRequest& request) {
  std::shared_ptr<Volume> volume = Find(handle);
  if (!volume) {
    ScsiResult result;
    result.outcome = ScsiOutcome::kOsError;
    result.os_error = EBADF;
    return result;
  }
  return volume->Send(request);
}

// Only a refused lock is noted as a failure; an unknown handle just gives false.
bool LockVolume(Handle handle) {
  std::shared_ptr<Volume> volume = Find(handle);
  if (!volume) return false;
  std::string why;
  if (volume->Lock(&why)) return true;
  NoteFailure("lock", why.empty() ? "the volume is in use" : why);
  return false;
}

bool UnlockVolume(Handle handle) {
  std::shared_ptr<Volume> volume = Find(handle);
  return volume && volume->Unlock();
}

bool ReadVolume(Handle handle, uint64_t offset, void* data, size_t length) {
  std::shared_ptr<Volume> volume = Find(handle);
  return volume && volume->ReadAt(offset, data, length);
}

bool WriteVolume(Handle handle, uint64_t offset, const void* data, size_t length) {
  std::shared_ptr<Volume> volume = Find(handle);
  return volume && volume->WriteAt(offset, data, length);
}

// An unknown handle reports read-only, so a caller that checks this before writing will not write.
bool VolumeReadOnly(Handle handle) {
  std::shared_ptr<Volume> volume = Find(handle);
  return !volume || volume->ReadOnly();
}

// Cylinders are whole sectors divided by the Geometry's default tracks per cylinder times sectors
// per track, rounded down, so a partial cylinder is dropped while size_bytes keeps the exact size.
bool VolumeGeometry(Handle handle, Geometry* geometry) {
  std::shared_ptr<Volume> volume = Find(handle);
  if (!volume || !geometry) return false;
  std::optional<uint64_t> size = volume->SizeBytes();
  if (!size) return false;
  Geometry g;
  g.size_bytes = *size;
  g.cylinders = *size / kSectorSize / (uint64_t{g.tracks_per_cylinder} * g.sectors_per_track);
  *geometry = g;
  return true;
}

void RefreshVolume(Handle handle) {
  std::shared_ptr<Volume> volume = Find(handle);
  if (volume) volume->Refresh();
}

// Every bound letter reports removable, whatever the device is.
DriveType GetDriveType(char letter) {
  return BoundDevice(letter) ? DriveType::kRemovable : DriveType::kNoDrive;
}

std::string GetVolumeLabel(char letter) {
  std::shared_ptr<Device> device = BoundDevice(letter);
  return device ? device->VolumeLabel() : std::string();
}

}  // namespace vplat
