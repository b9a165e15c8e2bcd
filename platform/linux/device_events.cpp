// Device-change events: a libudev monitor on whole disks of the block subsystem.
#include <libudev.h>
#include <sys/stat.h>

#include <cstring>

#include "velmora/platform.h"

namespace vplat {
namespace {

class UdevDeviceEvents : public DeviceEvents {
 public:
  UdevDeviceEvents(udev* context, udev_monitor* monitor) : udev_(context), monitor_(monitor) {}
  ~UdevDeviceEvents() override {
    udev_monitor_unref(monitor_);
    udev_unref(udev_);
  }

  int Fd() const override { return udev_monitor_get_fd(monitor_); }

  std::vector<DeviceEvent> ReadPending() override {
    std::vector<DeviceEvent> events;
    // The monitor's socket does not block: this returns null once the queue is empty.
    while (udev_device* device = udev_monitor_receive_device(monitor_)) {
      const char* action = udev_device_get_action(device);
      const char* name = udev_device_get_sysname(device);
      const char* type = udev_device_get_devtype(device);
      DeviceEvent event;
      event.device = name ? name : "";
      bool wanted = type && !std::strcmp(type, "disk") && action;
      if (wanted && !std::strcmp(action, "add")) {
        event.kind = DeviceEvent::Kind::kArrival;
      } else if (wanted && !std::strcmp(action, "remove")) {
        event.kind = DeviceEvent::Kind::kRemoval;
      } else if (wanted && !std::strcmp(action, "change")) {
        // A reader slot says so when a card goes in or comes out; other change events (a
        // partition table re-read, a udev re-probe) are no device change.
        const char* media = udev_device_get_property_value(device, "DISK_MEDIA_CHANGE");
        wanted = media && !std::strcmp(media, "1");
        event.kind = DeviceEvent::Kind::kMediaChange;
      } else {
        wanted = false;
      }
      if (wanted) events.push_back(std::move(event));
      udev_device_unref(device);
    }
    return events;
  }

 private:
  udev* udev_;
  udev_monitor* monitor_;
};

}  // namespace

std::unique_ptr<DeviceEvents> WatchDeviceEvents(std::string* why) {
  auto fail = [&](const char* text) -> std::unique_ptr<DeviceEvents> {
    if (why) *why = text;
    return nullptr;
  };
  udev* context = udev_new();
  if (!context) return fail("libudev cannot be initialised");
  // Where no udev daemon runs (a minimal system, an initramfs) only the kernel's own events come.
  struct stat st {};
  const char* source = ::stat("/run/udev/control", &st) == 0 ? "udev" : "kernel";
  udev_monitor* monitor = udev_monitor_new_from_netlink(context, source);
  if (!monitor) {
    udev_unref(context);
    return fail("the device-event socket cannot be opened");
  }
  if (udev_monitor_filter_add_match_subsystem_devtype(monitor, "block", "disk") < 0 ||
      udev_monitor_enable_receiving(monitor) < 0) {
    udev_monitor_unref(monitor);
    udev_unref(context);
    return fail("device events cannot be received");
  }
  return std::make_unique<UdevDeviceEvents>(context, monitor);
}

}  // namespace vplat
