// Which formatter of the library a job calls, by the card type the user picked and the size class.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "size_class.h"

namespace vctl {

// The numbers are those the settings file stores for each type.
enum class CardType { kNone = -1, kSd = 0, kMmc = 1, kCf = 2 };

enum class FormatterId { kNone, kSd, kMmc, kCf, kFat32, kExFat };

//        small      middle        large
// CF     Format_CF  Format_CF     Format_CF
// SD     Format_SD  Format_FAT32  Format_ExtFAT
// MMC    Format_MMC Format_FAT32  Format_FAT32
// none   -          -             -
FormatterId ChooseFormatter(CardType card_type, SizeClass size_class);

const char* FormatterName(FormatterId id);  // "Format_SD", ...; "none"
const char* CardTypeName(CardType type);    // "sd", "mmc", "cf", "none"
// "sd", "mmc", "cf" (any case); nullopt otherwise.
std::optional<CardType> ParseCardType(const std::string& text);

// The formatter entry of the library: drive letter and label, 1 when the card was formatted.
using FormatterFn = std::function<int(char drive, char* label)>;

// The formatters a job calls; the library's exports unless a test puts others in.
struct FormatterTable {
  FormatterFn sd, mmc, cf, fat32, exfat;
  const FormatterFn* Find(FormatterId id) const;
};
FormatterTable KorvelFormatters();

}  // namespace vctl
