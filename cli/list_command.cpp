// velmora-cli list: the removable drives the dialog would offer, with what it knows of each.
#include <cstdio>
#include <string>
#include <vector>

#include "args.h"
#include "commands.h"
#include "korvel.h"
#include "plan_view.h"
#include "targets.h"
#include "velmora/platform.h"

namespace cli {
namespace {

// One output row. size_known lets an unreadable capacity print as null in JSON rather than as 0.
struct DriveRow {
  char letter = 0;
  std::string device;
  std::string kind;
  bool size_known = false;
  uint64_t size_bytes = 0;
  std::string label;
  bool recognised = false;
  unsigned char tester_id = 0;
  // The dialog leaves out drives behind a recognised reader whose tester ID ends in hex C.
  bool offered() const { return !(recognised && (tester_id & 0x0F) == 0x0C); }
};

// Each source may fail on its own. With no bound device, device and kind stay empty. A failed open
// or geometry query leaves the size unknown. The volume handle is closed before the label and
// tester queries, which take the letter instead.
DriveRow Describe(char letter) {
  DriveRow row;
  row.letter = letter;
  if (auto device = vplat::BoundDevice(letter)) {
    row.device = device->Path();
    row.kind = device->Kind();
  }
  const vplat::Handle h = vplat::OpenVolume(letter);
  vplat::Geometry g;
  if (h != vplat::kInvalidHandle && vplat::VolumeGeometry(h, &g)) {
    row.size_known = true;
    row.size_bytes = g.size_bytes;
  }
  if (h != vplat::kInvalidHandle) vplat::CloseVolume(h);
  row.label = vplat::GetVolumeLabel(letter);
  // FindDeviceAndReadTesterID returns 1 only when the reader is recognised and its tester ID was
  // read, so recognised covers both. Otherwise tester_id keeps its 0.
  row.recognised = FindDeviceAndReadTesterID(letter, &row.tester_id) != 0;
  return row;
}

std::string Capacity(const DriveRow& row) {
  if (!row.size_known) return "unknown";
  char text[64];
  const double mib = static_cast<double>(row.size_bytes) / (1024.0 * 1024.0);
  if (mib >= 1024.0)
    std::snprintf(text, sizeof text, "%.2f GiB", mib / 1024.0);
  else
    std::snprintf(text, sizeof text, "%.1f MiB", mib);
  return text;
}

}  // namespace

int RunList(int argc, char** argv, int first) {
  const OptionSpec spec{{}, {"--json", "--help"}};
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, first, spec, &args, &error)) {
    std::fprintf(stderr, "velmora-cli list: %s\n", error.c_str());
    return kExitUsage;
  }
  if (args.Has("--help")) {
    std::printf(
        "usage: velmora-cli list [--json]\n"
        "Lists the removable drives (card readers, built-in card slots) with their letters, in the\n"
        "order the dialog offers them: device, capacity in bytes, volume label, kind, and whether the\n"
        "reader is of a recognised kind with its tester ID.\n"
        "Exit status: 0 listed (also when there is none), 2 bad arguments.\n");
    return kExitOk;
  }
  if (!args.positional.empty()) {
    std::fprintf(stderr, "velmora-cli list: takes no TARGET\n");
    return kExitUsage;
  }
  // Discovery must come before BoundLetters, so the rows reflect the system's disks as they are
  // now. Rows keep BoundLetters' order.
  DiscoverDrives();
  std::vector<DriveRow> rows;
  for (char letter : vplat::BoundLetters()) rows.push_back(Describe(letter));

  // The array is printed even when there are no rows, as "[]", unlike the text output's "no
  // removable drives" message.
  if (args.Has("--json")) {
    std::printf("[");
    for (size_t i = 0; i < rows.size(); ++i) {
      const DriveRow& r = rows[i];
      std::printf("%s{\"letter\":\"%c\",\"device\":\"%s\",\"kind\":\"%s\",", i ? "," : "", r.letter,
                  JsonEscape(r.device).c_str(), JsonEscape(r.kind).c_str());
      if (r.size_known)
        std::printf("\"size_bytes\":%llu,", static_cast<unsigned long long>(r.size_bytes));
      else
        std::printf("\"size_bytes\":null,");
      std::printf("\"label\":\"%s\",\"recognised\":%s,", JsonEscape(r.label).c_str(),
                  r.recognised ? "true" : "false");
      if (r.recognised)
        std::printf("\"tester_id\":%u,", r.tester_id);
      else
        std::printf("\"tester_id\":null,");
      std::printf("\"offered\":%s}", r.offered() ? "true" : "false");
    }
    std::printf("]\n");
    return kExitOk;
  }
  if (rows.empty()) {
    std::printf("no removable drives\n");
    return kExitOk;
  }
  std::printf("%-6s %-14s %-14s %-14s %-16s %s\n", "DRIVE", "DEVICE", "KIND", "CAPACITY", "BYTES",
              "LABEL / READER");
  for (const DriveRow& r : rows) {
    std::string reader = r.recognised ? "recognised reader, tester ID " + std::to_string(r.tester_id) +
                                            (r.offered() ? "" : " (left out of the dialog)")
                                      : "reader not recognised";
    // The BYTES column prints size_bytes even when the size is unknown, so such a row shows 0
    // there while CAPACITY says "unknown".
    std::printf("%c:     %-14s %-14s %-14s %-16llu \"%s\", %s\n", r.letter, r.device.c_str(), r.kind.c_str(),
                Capacity(r).c_str(), static_cast<unsigned long long>(r.size_bytes), r.label.c_str(),
                reader.c_str());
  }
  return kExitOk;
}

}  // namespace cli
