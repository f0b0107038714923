// Where a test program finds the source tree and a scratch folder of its own.
#pragma once

#include <filesystem>
#include <string>

namespace hub::test {

// The source tree (TOVIX_SOURCE_DIR, set by the test runner), or the current folder.
std::filesystem::path source_dir();

// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace hub::test
