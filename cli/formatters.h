// The formatters the command line offers, by name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plan_view.h"

namespace cli {

struct FormatterEntry {
  const char* name;                                             // "fat32", "sd", ...
  int (*format)(char drive, char* label);                       // the library export
  PlanView (*plan)(uint32_t capacity, std::string_view label);  // capacity = READ CAPACITY's last LBA
};

const std::vector<FormatterEntry>& Formatters();
const FormatterEntry* FindFormatter(const std::string& name);
std::string FormatterNames();  // "fat32|sd|..."

}  // namespace cli
