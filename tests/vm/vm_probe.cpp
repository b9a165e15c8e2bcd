// A long-running holder of drive letters for the real-kernel tests: it binds the system's
// removable drives once, then answers commands read from standard input, so that a test can pull
// and plug readers between two opens of the same letter.
//
//   check   open every letter bound at the start, say whether it opened, then list device events
//   rescan  rescan the system's disks and list the letters bound now
//   hold    open the first letter bound now and keep the handle
//   write   write a zero sector through the held handle, as a command and as volume I/O
//   quit
#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>

#include "velmora/platform.h"

namespace {

void PrintBound() {
  for (char letter : vplat::BoundLetters()) {
    auto device = vplat::BoundDevice(letter);
    std::printf("BOUND %c %s %s\n", letter, device->Path().c_str(), device->Kind().c_str());
  }
}

const char* KindName(vplat::DeviceEvent::Kind kind) {
  switch (kind) {
    case vplat::DeviceEvent::Kind::kArrival:
      return "arrival";
    case vplat::DeviceEvent::Kind::kRemoval:
      return "removal";
    case vplat::DeviceEvent::Kind::kMediaChange:
      return "media-change";
  }
  return "?";
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string why;
  std::unique_ptr<vplat::DeviceEvents> events = vplat::WatchDeviceEvents(&why);
  if (!events) std::printf("NO-EVENTS %s\n", why.c_str());
  vplat::SetDeviceSource(vplat::SystemDisks());
  vplat::RescanDevices();
  const std::vector<char> first = vplat::BoundLetters();
  PrintBound();
  std::printf("READY\n");
  vplat::Handle held = vplat::kInvalidHandle;
  std::string command;
  while (std::getline(std::cin, command)) {
    if (command == "check") {
      for (char letter : first) {
        vplat::ClearLastFailure();
        const vplat::Handle h = vplat::OpenVolume(letter);
        if (h != vplat::kInvalidHandle) {
          std::printf("OPEN %c ok\n", letter);
          vplat::CloseVolume(h);
        } else {
          const auto failure = vplat::LastFailure();
          std::printf("OPEN %c failed: %s\n", letter, failure ? failure->why.c_str() : "?");
        }
      }
      if (events) {
        pollfd p{events->Fd(), POLLIN, 0};
        while (::poll(&p, 1, 0) > 0)
          for (const vplat::DeviceEvent& e : events->ReadPending())
            std::printf("EVENT %s %s\n", KindName(e.kind), e.device.c_str());
      }
    } else if (command == "rescan") {
      vplat::RescanDevices();
      PrintBound();
    } else if (command == "hold") {
      const std::vector<char> now = vplat::BoundLetters();
      held = now.empty() ? vplat::kInvalidHandle : vplat::OpenVolume(now.front());
      std::printf("HOLD %s\n", held == vplat::kInvalidHandle ? "failed" : "ok");
    } else if (command == "write") {
      uint8_t zeros[512] = {};
      vplat::ScsiRequest write10;
      write10.cdb[0] = 0x2A;
      write10.cdb[8] = 1;
      write10.cdb_length = 10;
      write10.direction = vplat::Direction::kOut;
      write10.data = zeros;
      write10.length = sizeof zeros;
      write10.timeout_seconds = 30;
      const vplat::ScsiResult r = vplat::SendScsi(held, write10);
      std::printf("WRITE10 %s\n", r.ok() ? "ok" : vplat::Describe(r).c_str());
      std::printf("WRITEAT %s\n", vplat::WriteVolume(held, 0, zeros, sizeof zeros) ? "ok" : "failed");
    } else if (command == "quit") {
      break;
    }
    std::printf("DONE %s\n", command.c_str());
  }
  return 0;
}
