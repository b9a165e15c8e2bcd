// Writes an exFAT layout to a card: the erase pass on one volume handle held locked, then every
// planned sector by drive letter, each its own 512-byte write. Stops at the first failure.
#pragma once

#include "exfat_plan.h"

namespace korvel {

// 1 when the last write succeeded. 0 when the volume cannot be opened or locked (nothing is
// written then), or at the first failed command; after an erase pass that ran, the volume is
// unlocked and its handle closed whatever happened.
int ExecuteExfatPlan(char drive, const ExfatPlan& plan);

}  // namespace korvel
