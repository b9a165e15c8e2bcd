// The erase pass of the format job: zeros written over the card before the formatter runs.
//
// The card is swept in strides of 512 KiB; each step writes one chunk at the start of its stride
// (8 KiB in the optimized mode, the whole 512 KiB in the complete mode). The part of the size
// estimate that does not fill a whole stride is zeroed in single 512-byte writes at the last step,
// in both modes. Progress moves once per step, never per write.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vctl {

enum class EraseMode { kNone, kOptimized, kComplete };

const char* EraseModeName(EraseMode mode);  // "none", "optimized", "complete"
std::optional<EraseMode> ParseEraseMode(const std::string& text);

inline constexpr uint32_t kEraseStride = 524288;
inline constexpr uint32_t kOptimizedChunk = 8192;
inline constexpr uint32_t kCompleteChunk = 524288;
inline constexpr uint32_t kSingleSectorBytes = 512;

struct ErasePlan {
  uint32_t chunk = 0;  // 0: nothing is written
  uint32_t stride = 0;
  uint64_t full = 0;            // whole strides; the steps are 0 .. full, full + 1 in all
  uint64_t rest = 0;            // bytes of the estimate past the last whole stride
  uint64_t single_sectors = 0;  // 512-byte writes of the last step: rest / bytes per sector

  bool active() const { return chunk != 0; }
  uint64_t steps() const { return active() ? full + 1 : 0; }
};

// `bytes_per_sector` is the geometry's; the single writes are 512 bytes long and 512 apart
// whatever it says, only their number comes from it.
ErasePlan PlanErase(EraseMode mode, int64_t size, uint32_t bytes_per_sector);

struct EraseObserver {
  std::function<void(uint64_t last_position)> begin;  // the progress range is 0 .. last_position
  std::function<void()> drain;                        // the message drain, once per step
  std::function<void(uint64_t position)> step;        // after each step, 0 .. full
};

// Writes through `write(offset, data, length)`. Whether a write succeeds is not looked at: the
// estimate runs past the card's end by design, and those writes fail without effect.
using EraseWriter = std::function<bool(uint64_t offset, const void* data, size_t length)>;
void RunErasePass(const ErasePlan& plan, const EraseWriter& write, const EraseObserver& observer);

}  // namespace vctl
