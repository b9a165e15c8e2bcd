/*
 * Maps a card type and size class to one of the library's formatters and supplies the names used
 * for them in text. It also resolves a chosen FormatterId to its function slot in a
 * FormatterTable, which by default holds the library's exported formatters.
 */
#include "formatter_choice.h"

#include <strings.h>

#include "korvel.h"

namespace vctl {

FormatterId ChooseFormatter(CardType card_type, SizeClass size_class) {
  switch (card_type) {
    case CardType::kCf:
      return FormatterId::kCf;
    case CardType::kSd:
      // SD is the only type whose large class reaches the exFAT formatter; MMC stays on FAT32 from
      // the middle class up, and CF ignores the class.
      if (size_class == SizeClass::kSmall) return FormatterId::kSd;
      return size_class == SizeClass::kMiddle ? FormatterId::kFat32 : FormatterId::kExFat;
    case CardType::kMmc:
      return size_class == SizeClass::kSmall ? FormatterId::kMmc : FormatterId::kFat32;
    case CardType::kNone:
      break;
  }
  return FormatterId::kNone;
}

const char* FormatterName(FormatterId id) {
  switch (id) {
    case FormatterId::kSd:
      return "Format_SD";
    case FormatterId::kMmc:
      return "Format_MMC";
    case FormatterId::kCf:
      return "Format_CF";
    case FormatterId::kFat32:
      return "Format_FAT32";
    case FormatterId::kExFat:
      return "Format_ExtFAT";
    case FormatterId::kNone:
      break;
  }
  return "none";
}

const char* CardTypeName(CardType type) {
  switch (type) {
    case CardType::kSd:
      return "sd";
    case CardType::kMmc:
      return "mmc";
    case CardType::kCf:
      return "cf";
    case CardType::kNone:
      break;
  }
  return "none";
}

std::optional<CardType> ParseCardType(const std::string& text) {
  // kNone is left out of the loop, so the word "none" parses to nullopt like any unknown word.
  for (CardType type : {CardType::kSd, CardType::kMmc, CardType::kCf})
    if (::strcasecmp(text.c_str(), CardTypeName(type)) == 0) return type;
  return std::nullopt;
}

const FormatterFn* FormatterTable::Find(FormatterId id) const {
  switch (id) {
    case FormatterId::kSd:
      return &sd;
    case FormatterId::kMmc:
      return &mmc;
    case FormatterId::kCf:
      return &cf;
    case FormatterId::kFat32:
      return &fat32;
    case FormatterId::kExFat:
      return &exfat;
    case FormatterId::kNone:
      break;
  }
  // kNone, or any value outside the enum, gives nullptr. A slot holding an empty function is still
  // returned, so callers must test both the pointer and the function.
  return nullptr;
}

FormatterTable KorvelFormatters() {
  return FormatterTable{Format_SD, Format_MMC, Format_CF, Format_FAT32, Format_ExtFAT};
}

}  // namespace vctl
