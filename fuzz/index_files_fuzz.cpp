// libFuzzer target: both index readers on any bytes; what they read formats back to text that
// reads the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hub/drive/hash_cache.h"
#include "hub/drive/local_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hub::drive;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const IndexReader::Result index = parse_index(text);
    const IndexOwner owner = index.owner.value_or(IndexOwner{"acc", "root"});
    const IndexReader::Result again = parse_index(format_index(owner, index.entries));
    if (again.entries != index.entries || !again.owner || *again.owner != owner) std::abort();

    HashCache cache;
    cache.load(text);
    if (cache.size() > kCacheFileLines) std::abort();
    const std::string saved = cache.save_text();
    if (saved.size() > kCacheFileBytes) std::abort();
    HashCache reloaded;
    reloaded.load(saved);
    if (reloaded.save_text() != saved) std::abort();
    return 0;
}
