/*
 * Turns FAT plan results into the common PlanView and prints any PlanView, either as aligned text
 * or as a one-line JSON object. A refused view prints only its reason. Otherwise fields print in
 * their vector order, followed by the writes in order. JsonEscape is shared with the identify and
 * list commands, which build their JSON with printf as well.
 */
#include "plan_view.h"

#include <cstdio>

namespace cli {

// file_system is copied from the plan's own fs_type. A clearing pass from LBA 0 is listed first,
// and each SectorWrite after it counts as one sector.
PlanView FromFatPlan(const korvel::PlanResult& result) {
  PlanView view;
  if (!result.plan) {
    view.refused = true;
    view.refusal = result.refusal;
    return view;
  }
  const korvel::FatPlan& p = *result.plan;
  view.fields = {
      {"partition_start", p.partition.start_lba},
      {"partition_sectors", p.partition.sectors},
      {"partition_type", p.partition.type},
      {"heads", p.heads},
      {"sectors_per_track", p.sectors_per_track},
      {"sectors_per_cluster", p.sectors_per_cluster},
      {"reserved_sectors", p.reserved_sectors},
      {"fat_count", p.fat_count},
      {"fat_sectors", p.fat_sectors},
      {"root_entries", p.root_entries},
      {"first_fat_lba", p.first_fat_lba},
      {"root_lba", p.root_lba},
      {"data_lba", p.data_lba},
      {"cluster_count", p.cluster_count},
      {"clear_sectors", p.clear_sectors},
  };
  view.file_system = p.fs_type;
  // clear_reads_first changes only the wording of the clearing-pass entry, not its range.
  view.writes.push_back(
      {0, p.clear_sectors, p.clear_reads_first ? "clearing pass (non-zero chunks only)" : "clearing pass"});
  for (const korvel::SectorWrite& w : p.writes) view.writes.push_back({w.lba, 1, w.what});
  return view;
}

// Names are left-aligned in 22 columns. A single-sector write omits its count; a longer one
// appends ", N sectors".
void PrintPlanText(const PlanView& view) {
  if (view.refused) {
    std::printf("refused: %s\n", view.refusal.c_str());
    return;
  }
  std::printf("%-22s %s\n", "file_system", view.file_system.c_str());
  for (const auto& [name, value] : view.fields) {
    std::printf("%-22s %llu\n", name.c_str(), static_cast<unsigned long long>(value));
  }
  std::printf("writes, in order:\n");
  for (const PlannedWrite& w : view.writes) {
    if (w.sectors == 1)
      std::printf("  LBA %-12llu %s\n", static_cast<unsigned long long>(w.lba), w.what.c_str());
    else
      std::printf("  LBA %-12llu %s, %llu sectors\n", static_cast<unsigned long long>(w.lba), w.what.c_str(),
                  static_cast<unsigned long long>(w.sectors));
  }
}

std::string JsonEscape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// capacity echoes n as given. A refused plan closes the object right after "reason". Otherwise
// each field becomes a top-level key after file_system, followed by the writes array.
void PrintPlanJson(const PlanView& view, const std::string& formatter, uint64_t n) {
  std::printf("{\"formatter\":\"%s\",\"capacity\":%llu", JsonEscape(formatter).c_str(),
              static_cast<unsigned long long>(n));
  if (view.refused) {
    std::printf(",\"refused\":true,\"reason\":\"%s\"}\n", JsonEscape(view.refusal).c_str());
    return;
  }
  std::printf(",\"refused\":false,\"file_system\":\"%s\"", JsonEscape(view.file_system).c_str());
  for (const auto& [name, value] : view.fields) {
    std::printf(",\"%s\":%llu", JsonEscape(name).c_str(), static_cast<unsigned long long>(value));
  }
  std::printf(",\"writes\":[");
  for (size_t i = 0; i < view.writes.size(); ++i) {
    const PlannedWrite& w = view.writes[i];
    std::printf("%s{\"lba\":%llu,\"sectors\":%llu,\"what\":\"%s\"}", i ? "," : "",
                static_cast<unsigned long long>(w.lba), static_cast<unsigned long long>(w.sectors),
                JsonEscape(w.what).c_str());
  }
  std::printf("]}\n");
}

}  // namespace cli
