// Korvel: formats memory cards through the card reader's SCSI commands.
//
// Every formatter takes a drive letter (D..Z, bound in the platform's volume namespace) and a
// label (8-bit text ended by a zero byte) and returns 1 when the card was formatted, 0 otherwise.
// Nothing is thrown across this interface and the library keeps no state between calls.
#pragma once

#if defined(KORVEL_BUILDING)
#define KORVEL_API __attribute__((visibility("default")))
#else
#define KORVEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

KORVEL_API int Format_FAT32(char drive, char* label);

// The library's load-time entry point: nothing to set up, so every reason succeeds.
KORVEL_API int KorvelEntryPoint(void* module, unsigned long reason, void* reserved);

#ifdef __cplusplus
}

// Exported for callers that expect the class; it holds nothing.
class KORVEL_API CKorvel {
 public:
  CKorvel();
  CKorvel& operator=(const CKorvel&);
};
#endif
