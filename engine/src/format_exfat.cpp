// Format_ExtFAT: read the capacity, plan, erase and write.
#include <string_view>

#include "exfat_executor.h"
#include "exfat_plan.h"
#include "korvel.h"
#include "transport.h"

extern "C" int Format_ExtFAT(char drive, char* label) {
  const uint32_t last_lba = korvel::ReadCapacity(drive);
  // A refused plan (too small, over 2 TiB, a label that is not UTF-8) returns before the volume
  // is opened: nothing is written.
  const korvel::ExfatPlanResult planned =
      korvel::PlanExfat(last_lba, label ? std::string_view(label) : std::string_view());
  if (!planned.plan) return 0;
  return korvel::ExecuteExfatPlan(drive, *planned.plan);
}
