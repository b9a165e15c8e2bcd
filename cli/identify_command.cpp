// velmora-cli identify: is the reader behind a target of a recognised kind, which INQUIRY bytes
// decided it, and what tester ID it reports. The same steps as the library's
// FindDeviceAndReadTesterID, with what they saw shown.
#include <cstdio>
#include <string>

#include "args.h"
#include "commands.h"
#include "identify.h"
#include "plan_view.h"
#include "targets.h"

namespace cli {
namespace {

// Holds everything Identify saw, so the text and JSON printers report the same facts. tester_asked
// separates "not asked, reader not recognised" from "asked, no valid reply".
struct Identification {
  bool inquiry_ok = false;
  uint8_t identity[korvel::kIdentityBytes] = {};
  korvel::ReaderRule rule = korvel::ReaderRule::kNone;
  bool tester_asked = false;
  bool tester_ok = false;
  unsigned char tester_id = 0;
};

// RecognisedBy is consulted whatever ReadInquiryIdentity returned. The tester ID is asked for only
// after a rule matched, so an unrecognised reader never receives the tester command.
Identification Identify(char letter) {
  Identification id;
  id.inquiry_ok = korvel::ReadInquiryIdentity(letter, id.identity) != 0;
  id.rule = korvel::RecognisedBy(id.identity);
  if (id.rule != korvel::ReaderRule::kNone) {
    id.tester_asked = true;
    id.tester_ok = korvel::ReadTesterId(letter, &id.tester_id) != 0;
  }
  return id;
}

// Prints upper-case two-digit bytes separated by one space, with none leading: {0x41, 0x0A} gives
// "41 0A". byte[4] holds a space, two digits and the terminator.
std::string Hex(const uint8_t* bytes, size_t count) {
  std::string out;
  char byte[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(byte, sizeof byte, i ? " %02X" : "%02X", bytes[i]);
    out += byte;
  }
  return out;
}

// Printable ASCII as it stands, anything else as a dot.
std::string Text(const uint8_t* bytes, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i)
    out += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
  return out;
}

// Gives lowercase keys for JSON, apart from RuleName's wording in the text output. kNone leaves
// the switch and returns "none". There is no default case, so a compiler can warn when an
// enumerator is added.
const char* RuleKey(korvel::ReaderRule rule) {
  switch (rule) {
    case korvel::ReaderRule::kDynaDiskProduct:
      return "usb-dyna-disk";
    case korvel::ReaderRule::kSmi:
      return "smi";
    case korvel::ReaderRule::k330:
      return "330";
    case korvel::ReaderRule::kNone:
      break;
  }
  return "none";
}

// The drive list leaves a drive out when the reader is recognised and the tester ID's low four
// bits are 0xC.
bool Hidden(const Identification& id) {
  // Requires tester_ok, so a failed read never counts as hidden. For example, 0x3C has low bits
  // 0xC and is hidden, while 0xC3 has low bits 0x3 and is shown.
  return id.tester_ok && (id.tester_id & 0x0F) == 0x0C;
}

void PrintText(const Target& target, const Identification& id) {
  // Identity byte k is INQUIRY byte k + 5: bytes 0-2 precede the vendor identification, bytes
  // 11-23 are the first 13 characters of the product identification.
  std::printf("%s\n", target.description.c_str());
  std::printf("  INQUIRY:               %s\n",
              id.inquiry_ok ? "answered" : "failed (identity reads as zero)");
  std::printf("  INQUIRY bytes 5-7:     %s  \"%s\"\n", Hex(id.identity, 3).c_str(),
              Text(id.identity, 3).c_str());
  std::printf("  INQUIRY bytes 16-28:   %s  \"%s\"\n", Hex(id.identity + 11, 13).c_str(),
              Text(id.identity + 11, 13).c_str());
  std::printf("  recognised:            %s (%s)\n", id.rule != korvel::ReaderRule::kNone ? "yes" : "no",
              korvel::RuleName(id.rule));
  // The three tester-ID cases follow from the two flags: not asked, asked with no valid reply, or
  // read.
  if (!id.tester_asked)
    std::printf("  tester ID:             not asked (reader not recognised)\n");
  else if (!id.tester_ok)
    std::printf("  tester ID:             none (no valid \"TEST\" reply to command 0xF0)\n");
  else
    std::printf("  tester ID:             0x%02X (%s)\n", id.tester_id,
                Hidden(id) ? "the drive list leaves this drive out" : "the drive list shows this drive");
}

// Prints one JSON object on one line. identity is the full kIdentityBytes in hex, not just the two
// slices the text output shows. Without a tester ID, listed is true, matching Hidden.
void PrintJson(const Target& target, const Identification& id) {
  std::printf("{\"target\":\"%s\",\"letter\":\"%c\",\"inquiry_ok\":%s,\"identity\":\"%s\"",
              JsonEscape(target.description).c_str(), target.letter, id.inquiry_ok ? "true" : "false",
              Hex(id.identity, korvel::kIdentityBytes).c_str());
  std::printf(",\"recognised\":%s,\"rule\":\"%s\"", id.rule != korvel::ReaderRule::kNone ? "true" : "false",
              RuleKey(id.rule));
  if (id.tester_ok)
    std::printf(",\"tester_id\":%u,\"listed\":%s}\n", id.tester_id, Hidden(id) ? "false" : "true");
  else
    std::printf(",\"tester_id\":null,\"listed\":true}\n");
}

}  // namespace

// --help is handled before the positional check, so "identify --help" needs no TARGET. Every
// argument or target error exits with kExitUsage.
int RunIdentify(int argc, char** argv, int first) {
  const OptionSpec spec{{}, {"--json", "--help"}};
  Args args;
  std::string error;
  if (!ParseArgs(argc, argv, first, spec, &args, &error)) {
    std::fprintf(stderr, "velmora-cli identify: %s\n", error.c_str());
    return kExitUsage;
  }
  if (args.Has("--help")) {
    std::printf(
        "usage: velmora-cli identify [--json] TARGET\n"
        "Asks the card reader behind TARGET (a drive letter, a removable disk's device node or an\n"
        "image file) for its INQUIRY data, tells whether it is of a recognised kind and, when it is,\n"
        "reads its tester ID (command 0xF0).\n"
        "Writes nothing. Exit status: 0 recognised with a tester ID, 1 not, 2 bad arguments or target.\n");
    return kExitOk;
  }
  if (args.positional.size() != 1) {
    std::fprintf(stderr, "velmora-cli identify: name one TARGET (an image file or a drive letter)\n");
    return kExitUsage;
  }
  // The Target lives until RunIdentify returns, so a letter that ResolveTarget bound for an image
  // file or device path is unbound by ~Target only after the report is printed.
  std::unique_ptr<Target> target = ResolveTarget(args.positional[0], &error);
  if (!target) {
    std::fprintf(stderr, "velmora-cli identify: %s\n", error.c_str());
    return kExitUsage;
  }
  return ReportIdentity(*target, args.Has("--json"));
}

// Succeeds only when the tester ID was read. An unrecognised reader and a recognised one whose
// tester reply failed both give kExitFailed.
int ReportIdentity(const Target& target, bool json) {
  const Identification id = Identify(target.letter);
  if (json)
    PrintJson(target, id);
  else
    PrintText(target, id);
  return id.tester_ok ? kExitOk : kExitFailed;
}

}  // namespace cli
