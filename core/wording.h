#pragma once

// Words that the core's messages and every report share.

#include <cstdint>
#include <string>
#include <vector>

namespace zdk::core {

// "1 record", "2 records".
std::string plural(std::uint64_t count, const char* one, const char* many);

// "5-14, 30": runs of consecutive tracks as ranges.
std::string ranges(const std::vector<unsigned>& tracks);

}  // namespace zdk::core
