// The time of day in UTC as the catalogue writes it: YYYY-MM-DDThh:mm:ss.fffZ, which
// sorts as text.
#pragma once

#include <string>

namespace zorvane::catalog {

std::string utc_now();

}  // namespace zorvane::catalog
