#include "exfat_label.h"

#include <iconv.h>

#include <cerrno>

namespace korvel {

std::optional<std::vector<uint16_t>> ExfatLabelUnits(std::string_view label) {
  std::vector<uint16_t> units;
  if (label.empty()) return units;
  iconv_t cd = ::iconv_open("UTF-16LE", "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  // Every UTF-8 byte gives at most one UTF-16 unit (four bytes give two), so this never runs short.
  std::vector<char> out(label.size() * 2 + 4);
  char* in_ptr = const_cast<char*>(label.data());  // iconv's prototype; it does not write the input
  size_t in_left = label.size();
  char* out_ptr = out.data();
  size_t out_left = out.size();
  size_t done = ::iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
  // A label that ends inside a multi-byte sequence leaves input over (EINVAL) without an error
  // count of its own; it is as invalid as a stray byte (EILSEQ).
  const bool valid = done != static_cast<size_t>(-1) && in_left == 0 &&
                     ::iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<size_t>(-1);
  ::iconv_close(cd);
  if (!valid) return std::nullopt;

  const size_t bytes = out.size() - out_left;
  for (size_t i = 0; i + 1 < bytes; i += 2)
    units.push_back(
        static_cast<uint16_t>(static_cast<uint8_t>(out[i]) | static_cast<uint8_t>(out[i + 1]) << 8));
  if (units.size() > kExfatLabelUnits) {
    units.resize(kExfatLabelUnits);
    // A high surrogate as the last unit kept would stand without its partner.
    if (units.back() >= 0xD800 && units.back() <= 0xDBFF) units.pop_back();
  }
  return units;
}

}  // namespace korvel
