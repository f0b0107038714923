/*
 * Locates the source tree and makes scratch folders. A TempDir claims a newly named folder under
 * the system temporary folder, and its destructor deletes that folder with everything in it,
 * ignoring any error.
 */
#include "common/test_env.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <system_error>

namespace hub::test {

std::filesystem::path source_dir() {
    if (const char* dir = std::getenv("TOVIX_SOURCE_DIR"); dir && *dir) return dir;
    return std::filesystem::current_path();
}

TempDir::TempDir() {
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    // create_directory returns false when the name is already taken, so a clash only costs another
    // try with a fresh random number and counter. After 100 failed tries the process aborts.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "tovix-test-" + std::to_string(rd()) + "-" + std::to_string(stamp % 100000) + "-" +
                                 std::to_string(counter++);
        std::filesystem::path candidate = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = std::move(candidate);
            return;
        }
    }
    std::abort();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

}  // namespace hub::test
