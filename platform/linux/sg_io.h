// SCSI pass-through with SG_IO: the request header as the kernel wants it, and the sorting of
// what came back into the four failure kinds.
#pragma once

#include <scsi/sg.h>

#include "velmora/platform.h"

namespace vplat::lnx {

// Fills `header` for `request`, with `sense` (32 bytes) as the sense buffer.
void BuildSgIoHeader(const ScsiRequest& request, uint8_t* sense, sg_io_hdr_t* header);

// Sorts the outcome of ioctl(SG_IO): `ioctl_result` and `ioctl_errno` as the call left them, then
// the header the kernel filled. An OS error when the call failed; a transport error when the
// host adapter or the driver reported one (time-out, reset, device gone); CHECK CONDITION with
// the sense bytes; any other non-GOOD status. `residual` is the kernel's resid, kept within the
// transfer length.
VPLAT_API ScsiResult ClassifySgIo(int ioctl_result, int ioctl_errno, const sg_io_hdr_t& header);

// Sends one request on a descriptor of a SCSI disk node.
ScsiResult SendSgIo(int fd, const ScsiRequest& request);

}  // namespace vplat::lnx
