// The library's entry point and its empty exported class.
#include "korvel.h"

extern "C" int KorvelEntryPoint(void*, unsigned long, void*) {
  return 1;
}

CKorvel::CKorvel() = default;

// Deliberately copies nothing: the class has no state.
CKorvel& CKorvel::operator=(const CKorvel&) {
  return *this;
}
