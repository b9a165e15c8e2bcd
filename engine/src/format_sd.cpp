// Format_SD: read the capacity, plan, write.
#include "fat_executor.h"
#include "korvel.h"
#include "sd_plan.h"
#include "transport.h"

extern "C" int Format_SD(char drive, char* label) {
  const uint32_t n = korvel::ReadCapacity(drive);
  // Format_FAT32 reads the capacity again and lays out its own volume; what it returns is the
  // outcome of this format.
  if (korvel::HandedToFat32(n)) return Format_FAT32(drive, label);
  const korvel::PlanResult planned = korvel::PlanSd(n, label ? std::string_view(label) : std::string_view());
  if (!planned.plan) return 0;
  return korvel::ExecuteFatPlan(drive, *planned.plan);
}
