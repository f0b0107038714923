// libFuzzer target: the JSON reader on arbitrary bytes, the getters on whatever it builds, and
// the escape/parse round trip.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hub/core/json.h"
#include "hub/core/text.h"
#include "hub/service/percent_encode.h"

namespace {

using hub::core::JsonNode;

std::size_t walk(const JsonNode& node, int depth) {
    if (depth > 49) std::abort();  // the reader's depth limit must hold
    std::size_t visited = 1;
    for (const JsonNode& item : node.items()) visited += walk(item, depth + 1);
    for (const auto& member : node.members()) {
        visited += walk(member.value, depth + 1);
        (void)hub::core::json_get_bool(&node, member.name, 2);
        (void)hub::core::json_get_int(&node, member.name, 0);
        (void)hub::core::json_get_real(&node, member.name, 0.0);
        (void)hub::core::json_get_string(&node, member.name, "");
    }
    if (node.is_string() && node.text().data()[node.text().size()] != '\0') std::abort();
    return visited;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    std::size_t consumed = 0;
    if (auto doc = hub::core::json_parse(text, &consumed)) {
        if (consumed > size) std::abort();
        (void)walk(doc->root(), 0);
    }

    // Whatever is escaped reads back the same, up to its first NUL byte.
    const std::string escaped = hub::core::json_escape(text);
    auto back = hub::core::json_parse("\"" + escaped + "\"");
    if (!back || back->root().text() != text.substr(0, text.find('\0'))) std::abort();

    const std::size_t budget = size % 97;
    if (hub::core::json_escape(text, budget).size() >= std::max<std::size_t>(budget, 1)) std::abort();
    if (hub::service::percent_encode(text, budget).size() >= std::max<std::size_t>(budget, 1)) std::abort();
    if (hub::core::cap_field(text, budget).size() >= std::max<std::size_t>(budget, 1)) std::abort();
    return 0;
}
