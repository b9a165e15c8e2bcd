// Format_CF: read the capacity, plan, write.
#include "cf_plan.h"
#include "fat_executor.h"
#include "korvel.h"
#include "transport.h"

extern "C" int Format_CF(char drive, char* label) {
  const uint32_t n = korvel::ReadCapacity(drive);
  const korvel::PlanResult planned = korvel::PlanCf(n, label ? std::string_view(label) : std::string_view());
  if (!planned.plan) return 0;
  // The plan asks for the write-only clearing pass: every chunk of the system area is written.
  return korvel::ExecuteFatPlan(drive, *planned.plan);
}
