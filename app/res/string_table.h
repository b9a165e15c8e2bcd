// The program's string table.
#pragma once

#include <QString>

namespace vres {

// The text of string `id`; empty when the table has no such string.
QString LoadString(int id);

}  // namespace vres
