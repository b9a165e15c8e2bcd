// Administrator test: the rights that opening disks and sending raw commands need.
#include <sys/capability.h>

#include "velmora/platform.h"

namespace vplat {

bool IsAdministrator() {
  cap_t caps = cap_get_proc();
  if (!caps) return false;
  bool allowed = true;
  for (cap_value_t cap : {CAP_SYS_ADMIN, CAP_SYS_RAWIO}) {
    cap_flag_value_t value = CAP_CLEAR;
    if (cap_get_flag(caps, cap, CAP_EFFECTIVE, &value) != 0 || value != CAP_SET) allowed = false;
  }
  cap_free(caps);
  return allowed;
}

}  // namespace vplat
