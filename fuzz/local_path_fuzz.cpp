// libFuzzer target: any cloud path is either refused or lands strictly under the sync root,
// naming exactly its own components.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "hub/drive/local_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hub::drive;
    static const std::u16string root = u"C:\\Users\\jo\\Tovix Cloud";
    static const CloudPathMapper mapper(root);
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::optional<std::u16string> local = mapper.local_path(input);
    if (!local) return 0;
    if (local->size() > kMaxPathUnits || local->compare(0, root.size(), root) != 0) std::abort();
    // The cloud path without its leading slashes and one trailing slash, in UTF-16.
    std::u16string cloud = *utf8_to_utf16(input);
    cloud.erase(0, cloud.find_first_not_of(u'/') == std::u16string::npos ? cloud.size() : cloud.find_first_not_of(u'/'));
    if (!cloud.empty() && cloud.back() == u'/') cloud.pop_back();
    if (local->size() == root.size()) {
        if (!cloud.empty()) std::abort();
        return 0;
    }
    if ((*local)[root.size()] != u'\\') std::abort();
    std::u16string rest = local->substr(root.size() + 1);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = rest.find(u'\\', start);
        if (!is_safe_name(std::u16string_view(rest).substr(start, end - start))) std::abort();
        if (end == std::u16string::npos) break;
        rest[end] = u'/';
        start = end + 1;
    }
    if (rest != cloud) std::abort();
    return 0;
}
