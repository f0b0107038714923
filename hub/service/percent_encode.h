// Percent-encoding of values placed in query strings and form bodies sent to the service.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hub::service {

// Letters, digits, '-', '.', '_' and '~' stay; every other byte becomes '%' and two upper-case
// hexadecimal digits. The output fits a destination of dest_size bytes with its terminator and
// stops once fewer than 5 bytes of it would remain (the cut is silent).
[[nodiscard]] std::string percent_encode(std::string_view text, std::size_t dest_size);
// The same without a size limit.
[[nodiscard]] std::string percent_encode(std::string_view text);

}  // namespace hub::service
