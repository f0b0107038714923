// libFuzzer target: any bytes read as a stub safely; what a stub names, written again, reads back
// the same; the pin record reads any bytes and writes what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hub/drive/stub_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hub::drive;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto stub = read_stub(text)) {
        if (stub->file_uid.size() > kFileUidBytes || stub->rel_path.size() > 767) std::abort();
        if (!stub->file_uid.empty() && !stub->rel_path.empty()) {
            const auto again = stub_text({stub->file_uid, stub->rel_path, std::string(text.substr(0, 700)), 1, "x"});
            if (again) {
                const auto back = read_stub(*again);
                if (!back || back->file_uid != stub->file_uid || back->rel_path != stub->rel_path) std::abort();
                if (again->size() > kStubTextBytes) std::abort();
            }
        }
    }

    PinRecord record;
    record.load(text);
    PinRecord reloaded;
    reloaded.load(record.text({"acc", "root"}));
    if (reloaded.paths() != record.paths()) std::abort();
    return 0;
}
