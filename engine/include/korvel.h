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
KORVEL_API int Format_SD(char drive, char* label);
KORVEL_API int Format_MMC(char drive, char* label);
KORVEL_API int Format_CF(char drive, char* label);
KORVEL_API int Format_ExtFAT(char drive, char* label);

// 1 when the reader behind `drive` is of a recognised kind and its tester ID was read into
// `tester_id` (which may be null); 0 otherwise, with the byte untouched.
KORVEL_API int FindDeviceAndReadTesterID(char drive, unsigned char* tester_id);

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
