// Saves the hash cache over and over until killed, so that a test can kill it at any moment of
// a save.
//   cache_saver CACHE_FILE FOLDER
// Loads CACHE_FILE, records every file in FOLDER, then keeps re-recording the first of them and
// saving. Prints "saving" once the first save is under way.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "hub/drive/hash_cache_win.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    hub::drive::set_hash_cache_file(argv[1]);
    const std::wstring folder = argv[2];
    std::vector<std::wstring> files;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 1;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) files.push_back(folder + L"\\" + data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    if (files.empty()) return 1;
    for (const std::wstring& file : files) (void)hub::drive::hash_file_cached(file);
    std::puts("saving");
    std::fflush(stdout);
    for (;;) {
        hub::drive::forget_file_hash(files.front());
        (void)hub::drive::hash_file_cached(files.front());
        hub::drive::save_hash_cache();
    }
}
