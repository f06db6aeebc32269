// A container's members as one column: a JSON array whose elements are the members'
// names arrays, each exactly as its input's member column holds it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvane::catalog {

std::string member_list_text(const std::vector<std::string>& members);
// False for text that is no such array.
bool member_list_of(std::string_view text, std::vector<std::string>& members);

}  // namespace zorvane::catalog
