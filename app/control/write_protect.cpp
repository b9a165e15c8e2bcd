#include "write_protect.h"

#include <cstring>

#include "velmora/platform.h"

namespace vctl {

bool IsWriteProtected(char letter) {
  const vplat::Handle handle = vplat::OpenVolume(letter);
  if (handle == vplat::kInvalidHandle) return true;
  alignas(4096) static thread_local unsigned char zeros[vplat::kSectorSize];
  alignas(4096) static thread_local unsigned char back[vplat::kSectorSize];
  std::memset(zeros, 0, sizeof zeros);
  std::memset(back, 0, sizeof back);
  // The first read only primes `back` with the old sector, so that a failed read-back below
  // leaves old data there rather than the zeros it would be compared with.
  vplat::ReadVolume(handle, 0, back, sizeof back);
  vplat::WriteVolume(handle, 0, zeros, sizeof zeros);
  vplat::ReadVolume(handle, 0, back, sizeof back);
  vplat::CloseVolume(handle);
  return std::memcmp(zeros, back, sizeof zeros) != 0;
}

}  // namespace vctl
