/*
 * Percent-encodes bytes one at a time, keeping unreserved ASCII and writing every other byte as
 * '%' and two upper-case hex digits. The sized form cuts the output so it fits a C buffer of
 * dest_size bytes, terminator included, and leaves a margin of 5. The unsized form calls the sized
 * one with the largest size_t.
 */
#include "hub/service/percent_encode.h"

#include <limits>

namespace hub::service {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text, std::size_t dest_size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // A zero-byte destination has no room even for the terminator, so nothing is written.
    if (dest_size == 0) return out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const std::size_t n = is_unreserved(c) ? 1 : 3;
        // Output plus this character must stay below dest_size, so the terminator still fits. For
        // example, with 6 bytes written and dest_size 8, a 3-byte "%XX" would make 9 and is
        // dropped.
        if (out.size() + n >= dest_size) break;  // never past the terminator's byte
        if (n == 1) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        }
        // Stops once 4 or fewer bytes remain. With dest_size 8 and "abcdef", the loop stops after
        // "abcd", because 4 + 4 reaches 8.
        if (out.size() + 4 >= dest_size) break;  // fewer than 5 bytes left
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    return percent_encode(text, std::numeric_limits<std::size_t>::max());
}

}  // namespace hub::service
