// Device command transport: SCSI commands to the card reader through the platform's pass-through.
//
// Every call returns nonzero for success and 0 for failure. A command succeeds only when it comes
// back with GOOD status and no transport error; a CHECK CONDITION is a failure, except a first
// UNIT ATTENTION, which a card just inserted answers and which is sent once more. Why a command
// failed is kept by the platform (vplat::LastFailure) for front ends; the library keeps nothing.
#pragma once

#include <cstdint>

#include "velmora/platform.h"

namespace korvel {

inline constexpr uint32_t kSectorSize = 512;
inline constexpr uint32_t kMaxTransfer = 65536;  // bytes per command: 128 sectors
inline constexpr uint32_t kWriteTimeoutSeconds = 30;
inline constexpr uint32_t kReadTimeoutSeconds = 5;
inline constexpr int kBusyWaits = 101;  // 10 ms each, about one second in all
inline constexpr uint8_t kOpWrite10 = 0x2A;
inline constexpr uint8_t kOpRead10 = 0x28;
inline constexpr uint8_t kOpReadCapacity10 = 0x25;

using Cdb = uint8_t[16];

// One data-out command on an open handle. 0 at once for an invalid handle.
int SendCdbOnHandle(vplat::Handle handle, const Cdb cdb, const void* buffer, uint32_t bytes);
// Opens the drive, sends one data-out command, closes. 0 when the open fails (nothing sent).
int SendCdbToDrive(char drive, const Cdb cdb, const void* buffer, uint32_t bytes);
// Opens the drive, sends one data-in command of at most 64 KiB, copies the reply out, closes.
// Bytes the device did not return read as zero. 0 when the open fails (destination untouched).
int ReadCdbFromDrive(char drive, const Cdb cdb, void* destination, uint32_t bytes);

// Chunked sector transfers in commands of at most 64 KiB; byte counts are multiples of 512.
int WriteSectors(char drive, const void* buffer, uint32_t lba, uint32_t bytes);
int ReadSectors(char drive, void* buffer, uint32_t lba, uint32_t bytes);
int WriteSectorsOnHandle(vplat::Handle handle, const void* buffer, uint32_t lba, uint32_t bytes);

// The medium's last LBA as READ CAPACITY(10) reports it; 0 when the command fails.
uint32_t ReadCapacity(char drive);

// Locks (flag nonzero) or unlocks the drive's volume; the lock handle lives until the unlock.
// 0 when the open or the lock fails, or an unlock finds no lock held.
int LockVolume(char drive, int lock);
int LockVolumeHandle(int lock, vplat::Handle handle);

// Builds a READ(10)/WRITE(10) CDB.
void BuildTransferCdb(Cdb cdb, uint8_t opcode, uint32_t lba, uint16_t blocks);

}  // namespace korvel
