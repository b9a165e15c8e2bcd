// The write-protect probe: zero the card's first sector and read it back.
//
// It overwrites sector 0, so it runs only after the user has confirmed the format. A card that
// refuses the write reads back its old first sector and counts as protected; so does one whose
// read-back fails (the buffer keeps the first read's data). A card that ignores writes but whose
// first sector is already all zeros passes: the probe cannot tell it from a writable one.
#pragma once

namespace vctl {

// True when the card must be treated as protected, also when the volume cannot be opened.
bool IsWriteProtected(char letter);

}  // namespace vctl
