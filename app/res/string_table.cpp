/*
 * Maps each IDS_ number from resource.h to its fixed English text through one switch, building the
 * QString from a literal on every call. A number with no case gives an empty string, while a
 * number from another group that happens to equal a string number, such as IDD_MAIN_DIALOG (102),
 * returns that string's text.
 */
#include "string_table.h"

#include "resource.h"

namespace vres {

QString LoadString(int id) {
  // Texts stand exactly as the program shows them, odd spacing included: the format control finds
  // results by these strings ("Success " with its blank).
  switch (id) {
    case IDS_ABOUTBOX:
      // The ampersand marks the next letter as the keyboard mnemonic wherever Qt shows this text
      // as a menu or button caption.
      return QStringLiteral("&About Velmora...");
    case IDS_CAPTION:
      return QStringLiteral("Velmora");
    case IDS_DISK_DRIVE:
      return QStringLiteral("Disk Drive");
    case IDS_DISK_SIZE:
      return QStringLiteral("Disk Size");
    case IDS_FORMAT_LABEL:
      return QStringLiteral("Format Label");
    case IDS_OPTIMIZED_FORMAT:
      return QStringLiteral("Optimized Format");
    case IDS_COMPLETE_FORMAT:
      return QStringLiteral("Complete Format");
    case IDS_CONFIRM_DELETE:
      return QStringLiteral("It will delete all file in the media!  continue ?");
    case IDS_COMPLETE_NOTE:
      return QStringLiteral("It will take the MOST LONG time!!");
    case IDS_OPTIMIZED_NOTE:
      return QStringLiteral("It will take SHORTER time than Complete Format!!");
    case IDS_SUCCESS:
      return QStringLiteral("Success ");
    case IDS_FAIL:
      return QStringLiteral("Fail");
    case IDS_REINSERT:
      return QStringLiteral("Please re-insert the card");
    case IDS_FORMAT_ERROR:
      return QStringLiteral("Format Error");
    case IDS_DEFAULT_LABEL:
      return QStringLiteral("ORVANTA");
    case IDS_NOTICE:
      return QStringLiteral("Copyright (C) 2026 Orvanta. All rights reserved.");
    case IDS_VERSION:
      return QStringLiteral("Version");
    case IDS_WRITE_PROTECT:
      return QStringLiteral("Disk is Write-Protect !!!");
    // An unknown id gives a default-constructed QString, which is both empty and null.
    default:
      return {};
  }
}

}  // namespace vres
