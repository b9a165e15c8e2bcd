// Format_FAT32: read the capacity, plan, write.
#include <cstring>

#include "fat32_plan.h"
#include "fat_executor.h"
#include "korvel.h"
#include "transport.h"

// A refused plan returns 0 before anything is written; otherwise the result is the executor's, 1
// only when every write succeeded.
extern "C" int Format_FAT32(char drive, char* label) {
  const uint32_t n = korvel::ReadCapacity(drive);
  const korvel::PlanResult planned =
      korvel::PlanFat32(n, label ? std::string_view(label) : std::string_view());
  if (!planned.plan) return 0;
  return korvel::ExecuteFatPlan(drive, *planned.plan);
}
