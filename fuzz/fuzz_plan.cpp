// Every planner over arbitrary 32-bit capacities and labels: a layout keeps its invariants, a
// refusal says why. Input: a selector byte, the capacity (4 bytes, big-endian), the label.
#include "plan_checks.h"
#include "scripted_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::ByteStream in(data, size);
  const auto kind = static_cast<fuzzing::Kind>(in.U8() % static_cast<uint8_t>(fuzzing::Kind::kCount));
  const uint32_t n = in.U32();
  const std::string label = in.Rest();
  if (kind == fuzzing::Kind::kExfat) {
    const korvel::ExfatPlanResult r = korvel::PlanExfat(n, label);
    if (r.plan)
      fuzzing::CheckExfatPlan(*r.plan, n);
    else
      FUZZ_CHECK(!r.refusal.empty(), "a refusal gives its reason", n, 0, 0);
    return 0;
  }
  const korvel::PlanResult r = fuzzing::PlanFat(kind, n, label);
  if (r.plan) {
    FUZZ_CHECK(r.plan->n == n, "plan made for N", n, r.plan->n, n);
    fuzzing::CheckFatPlan(*r.plan, n);
  } else {
    FUZZ_CHECK(!r.refusal.empty(), "a refusal gives its reason", n, 0, 0);
  }
  return 0;
}
