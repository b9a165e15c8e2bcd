/*
 * Builds the table of formatters the command line offers by name. Each entry pairs a library
 * format export with a planner that turns the engine's plan result into a PlanView. FromExfatPlan
 * does for the exFAT plan what FromFatPlan does for FAT plans. Formatters() builds the table once,
 * on its first call. FindFormatter and FormatterNames both walk it, so the entry order is the
 * order in which names are searched and shown.
 */
#include "formatters.h"

#include "cf_plan.h"
#include "exfat_plan.h"
#include "fat32_plan.h"
#include "korvel.h"
#include "mmc_plan.h"
#include "sd_plan.h"

namespace cli {
namespace {

// On refusal only refused and refusal are set, and file_system, fields and writes stay empty; both
// printers check refused before reading anything else.
PlanView FromExfatPlan(const korvel::ExfatPlanResult& result) {
  PlanView view;
  if (!result.plan) {
    view.refused = true;
    view.refusal = result.refusal;
    return view;
  }
  const korvel::ExfatPlan& p = *result.plan;
  view.file_system = "exFAT";
  view.fields = {
      {"partition_start", p.partition.start_lba},
      {"partition_sectors", p.partition.sectors},
      {"partition_type", p.partition.type},
      {"boundary_unit", p.boundary_unit},
      {"sectors_per_cluster", p.sectors_per_cluster},
      {"fat_offset", p.fat_offset},
      {"fat_length", p.fat_length},
      {"cluster_heap_offset", p.cluster_heap_offset},
      {"cluster_count", p.cluster_count},
      {"first_fat_lba", p.first_fat_lba},
      {"bitmap_clusters", p.bitmap_clusters},
      {"bitmap_bytes", p.bitmap_bytes},
      {"upcase_cluster", p.upcase_cluster},
      {"root_cluster", p.root_cluster},
      {"root_lba", p.root_lba},
      {"boot_checksum", p.boot_checksum},
      {"label_units", p.label.size()},
      {"erase_sectors", p.erase_sectors},
  };
  // The erase pass goes first, from LBA 0 over erase_sectors, ahead of the plan's own writes, just
  // as FromFatPlan puts its clearing pass first.
  view.writes.push_back({0, p.erase_sectors, "erase pass"});
  // An exFAT write carries its bytes rather than a sector count, so the count is derived from the
  // byte length: a 4,096-byte write shows as 8 sectors.
  for (const korvel::ExfatWrite& w : p.writes) view.writes.push_back({w.lba, w.data.size() / 512, w.what});
  return view;
}

}  // namespace

// A function-local static is built once and then shared. The lambdas capture nothing, so they
// convert to the plain function pointers FormatterEntry holds.
const std::vector<FormatterEntry>& Formatters() {
  static const std::vector<FormatterEntry> entries = {
      {"fat32", Format_FAT32,
       [](uint32_t n, std::string_view label) { return FromFatPlan(korvel::PlanFat32(n, label)); }},
      {"sd", Format_SD,
       [](uint32_t n, std::string_view label) { return FromFatPlan(korvel::PlanSd(n, label)); }},
      {"mmc", Format_MMC,
       [](uint32_t n, std::string_view label) { return FromFatPlan(korvel::PlanMmc(n, label)); }},
      {"cf", Format_CF,
       [](uint32_t n, std::string_view label) { return FromFatPlan(korvel::PlanCf(n, label)); }},
      {"exfat", Format_ExtFAT,
       [](uint32_t n, std::string_view label) { return FromExfatPlan(korvel::PlanExfat(n, label)); }},
  };
  return entries;
}

// The search is linear and the match exact and case-sensitive. With no match it returns nullptr,
// and callers must check for that before using the entry.
const FormatterEntry* FindFormatter(const std::string& name) {
  for (const FormatterEntry& e : Formatters())
    if (name == e.name) return &e;
  return nullptr;
}

std::string FormatterNames() {
  std::string names;
  // A "|" goes only between names, giving "fat32|sd|mmc|cf|exfat" for this table.
  for (const FormatterEntry& e : Formatters()) names += (names.empty() ? "" : "|") + std::string(e.name);
  return names;
}

}  // namespace cli
