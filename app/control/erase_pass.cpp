#include "erase_pass.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace vctl {
namespace {

// Volume writes go out unbuffered (O_DIRECT); a page-aligned buffer spares a bounce copy.
constexpr size_t kBufferAlignment = 4096;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

}  // namespace

const char* EraseModeName(EraseMode mode) {
  switch (mode) {
    case EraseMode::kOptimized:
      return "optimized";
    case EraseMode::kComplete:
      return "complete";
    case EraseMode::kNone:
      break;
  }
  return "none";
}

std::optional<EraseMode> ParseEraseMode(const std::string& text) {
  for (EraseMode mode : {EraseMode::kNone, EraseMode::kOptimized, EraseMode::kComplete})
    if (::strcasecmp(text.c_str(), EraseModeName(mode)) == 0) return mode;
  return std::nullopt;
}

ErasePlan PlanErase(EraseMode mode, int64_t size, uint32_t bytes_per_sector) {
  ErasePlan plan;
  if (mode == EraseMode::kNone || size < 0) return plan;
  plan.chunk = mode == EraseMode::kOptimized ? kOptimizedChunk : kCompleteChunk;
  plan.stride = kEraseStride;
  plan.full = static_cast<uint64_t>(size) / plan.stride;
  plan.rest = static_cast<uint64_t>(size) % plan.stride;
  // A geometry that reports no sector size gets no single writes rather than a division by zero.
  plan.single_sectors = bytes_per_sector ? plan.rest / bytes_per_sector : 0;
  return plan;
}

void RunErasePass(const ErasePlan& plan, const EraseWriter& write, const EraseObserver& observer) {
  if (!plan.active()) return;
  // One buffer of zeros for the whole pass; the last step uses its first 512 bytes.
  std::unique_ptr<void, FreeDeleter> buffer(std::aligned_alloc(kBufferAlignment, plan.chunk));
  if (!buffer) return;
  std::memset(buffer.get(), 0, plan.chunk);
  if (observer.begin) observer.begin(plan.full);
  for (uint64_t i = 0; i <= plan.full; ++i) {
    const uint64_t offset = i * plan.stride;
    if (i < plan.full) {
      write(offset, buffer.get(), plan.chunk);
    } else {
      for (uint64_t k = 0; k < plan.single_sectors; ++k)
        write(offset + k * kSingleSectorBytes, buffer.get(), kSingleSectorBytes);
    }
    if (observer.drain) observer.drain();
    if (observer.step) observer.step(i);
  }
}

}  // namespace vctl
