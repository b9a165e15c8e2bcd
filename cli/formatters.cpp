#include "formatters.h"

#include "fat32_plan.h"
#include "korvel.h"

namespace cli {

const std::vector<FormatterEntry>& Formatters() {
  static const std::vector<FormatterEntry> entries = {
      {"fat32", Format_FAT32,
       [](uint32_t n, std::string_view label) { return FromFatPlan(korvel::PlanFat32(n, label)); }},
  };
  return entries;
}

const FormatterEntry* FindFormatter(const std::string& name) {
  for (const FormatterEntry& e : Formatters())
    if (name == e.name) return &e;
  return nullptr;
}

std::string FormatterNames() {
  std::string names;
  for (const FormatterEntry& e : Formatters()) names += (names.empty() ? "" : "|") + std::string(e.name);
  return names;
}

}  // namespace cli
