// A folder backup pass where nothing changed, against localcloud (TOVIX_LOCALCLOUD_URL), under
// Wine: 10,000 and 100,000 real files (100 per folder) in a custom folder, every one known to the
// hash cache and every one reported unchanged by the service (check_existing answers are queued
// as fault answers naming each batch's paths, so the vault need not hold 100,000 files). Beside
// it, in the same run, what the pass cannot do without: a bare FindFirstFileW walk with one
// GetFileAttributesExW per file, plus one bare POST of each check_existing body.
// Prints wall times, the ratio (goal: at most 1.5x), the files read for their content (goal:
// none), the cost per file at 100k against 10k (goal: within 1.25x; the bare loop's own is printed
// beside it) and the peak working set (of the whole bench, trees and queued answers included).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub/core/json.h"
#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/backup_win.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/service/transport_win.h"

namespace {

using Clock = std::chrono::steady_clock;
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string make_token(const std::string& email) {
    const auto answer = hub::service::post_json_without_token("/_test/accounts", R"({"email":")" + email + R"("})", nullptr);
    const auto doc = answer ? hub::core::json_parse_document(*answer) : std::nullopt;
    return doc ? std::string(hub::core::json_get_string(&doc->root(), "token", "")) : std::string();
}

std::string this_computer() {
    wchar_t name[96] = {};
    DWORD size = 96;
    GetComputerNameW(name, &size);
    return hub::drive::backup_computer_name(hub::core::wide_to_utf8(std::wstring_view(name, size)));
}

void make_tree(const std::wstring& root, int files) {
    CreateDirectoryW(root.c_str(), nullptr);
    for (int i = 0; i < files; ++i) {
        const std::wstring folder = root + L"\\d" + std::to_wstring(i / 100);
        if (i % 100 == 0) CreateDirectoryW(folder.c_str(), nullptr);
        const std::wstring path = folder + L"\\f" + std::to_wstring(i) + L".txt";
        const std::string content = "file number " + std::to_string(i);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD wrote = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
        CloseHandle(file);
    }
}

// The files below folder with one attribute query each; their paths in the order the backup's walk
// takes them (each folder's files, then its folders, as the listing gives them).
std::size_t bare_walk(const std::wstring& folder, std::vector<std::string>& rel, const std::string& prefix) {
    std::size_t files = 0;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) return 0;
    std::vector<std::pair<std::wstring, std::string>> folders;
    do {
        if (data.cFileName[0] == L'.' && (!data.cFileName[1] || (data.cFileName[1] == L'.' && !data.cFileName[2]))) continue;
        const std::wstring path = folder + L"\\" + data.cFileName;
        const std::string name = hub::core::wide_to_utf8(data.cFileName);
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            folders.emplace_back(path, prefix + name + "/");
        } else {
            WIN32_FILE_ATTRIBUTE_DATA attributes{};
            files += GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes) ? 1 : 0;
            rel.push_back(prefix + name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
    for (const auto& [path, sub] : folders) files += bare_walk(path, rel, sub);
    return files;
}

double peak_mib() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
    return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
}

struct Figures {
    double pass = 0, bare = 0;
    std::uint64_t reads = 0;
    int unchanged = 0, uploaded = 0, files = 0;
};

Figures measure(const std::wstring& root, int files) {
    Figures out;
    out.files = files;
    make_tree(root, files);
    Sleep(2500);  // whole-second fingerprints are kept for files at least 2 s old
    {
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::settings_block().custom_backup_folders = {hub::core::wide_to_utf8(root)};
    }
    // The batches as the pass sends them; each answered "all unchanged".
    std::vector<std::string> rel;
    out.files = static_cast<int>(bare_walk(root, rel, ""));
    const std::string parent = hub::drive::backup_parent_path(this_computer(), hub::drive::custom_folder_label(hub::core::wide_to_utf8(root)));
    std::vector<std::string> bodies;
    const auto queue_answers = [&] {
        bodies.clear();
        (void)hub::service::post_json_without_token("/_test/faults/clear", "{}", nullptr);
        for (std::size_t at = 0; at < rel.size(); at += hub::drive::kCheckExistingBatch) {
            std::vector<hub::drive::BackupItem> batch;
            std::string answer = R"({"action":"check_existing","kind":"status","status":200,"answer":{"ok":true,"unchanged_paths":[)";
            for (std::size_t i = at; i < std::min(rel.size(), at + hub::drive::kCheckExistingBatch); ++i) {
                hub::drive::BackupItem item;
                item.full_path = parent + "/" + rel[i];
                item.sha256 = std::string(64, '0');
                batch.push_back(item);
                answer += (i > at ? ",\"" : "\"") + hub::core::json_escape(item.full_path) + "\"";
            }
            answer += "]}}";
            (void)hub::service::post_json_without_token("/_test/faults", answer, nullptr);
            bodies.push_back(hub::drive::check_existing_body(batch));
        }
    };
    // The first pass reads every file once (and is answered the same).
    queue_answers();
    (void)hub::drive::run_backup_pass(true);

    double best_pass = 1e9, best_bare = 1e9;
    for (int round = 0; round < 2; ++round) {
        queue_answers();
        const std::uint64_t reads = hub::drive::hash_cache_file_reads();
        auto start = Clock::now();
        const hub::drive::BackupPassResult result = hub::drive::run_backup_pass(true);
        best_pass = std::min(best_pass, seconds(Clock::now() - start));
        out.reads += hub::drive::hash_cache_file_reads() - reads;
        out.unchanged = result.tally.unchanged;
        out.uploaded = result.tally.uploaded;

        (void)hub::service::post_json_without_token("/_test/faults/clear", "{}", nullptr);
        std::vector<std::string> again;
        start = Clock::now();
        (void)bare_walk(root, again, "");
        for (const std::string& body : bodies) (void)hub::service::post_json_without_token("/_test/sink", body, nullptr);
        best_bare = std::min(best_bare, seconds(Clock::now() - start));
    }
    out.pass = best_pass;
    out.bare = best_bare;
    return out;
}

}  // namespace

int main() {
    const char* base_url = std::getenv("TOVIX_LOCALCLOUD_URL");
    if (!base_url || !*base_url) {
        std::fprintf(stderr, "backup_win_bench: run through tools/with-localcloud\n");
        return 2;
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    const std::wstring base = std::wstring(temp) + L"tovix-backup-bench-" + std::to_wstring(GetTickCount64());
    CreateDirectoryW(base.c_str(), nullptr);
    hub::core::use_data_folder(base + L"\\data");
    hub::drive::set_hash_cache_file(L"");  // in memory only
    {
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::settings_block().service_url = base_url;
    }
    const std::string token = make_token("backup.bench." + std::to_string(GetTickCount64()) + "@example.com");
    if (token.empty()) {
        std::fprintf(stderr, "backup_win_bench: no test account\n");
        return 1;
    }
    {
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::Settings& s = hub::core::settings_block();
        s.sync_token = token;
        s.backup_desktop = s.backup_documents = s.backup_pictures = s.backup_videos = s.backup_music = false;
    }
    const Figures small = measure(base + L"\\Files10k", 10'000);
    const Figures large = measure(base + L"\\Files100k", 100'000);
    for (const Figures& f : {small, large}) {
        std::printf("no-change backup of %6d files: pass %.3f s, bare walk + attributes + POSTs %.3f s, ratio %.2f; "
                    "files read %llu; %d unchanged, %d uploaded\n",
                    f.files, f.pass, f.bare, f.pass / f.bare, static_cast<unsigned long long>(f.reads), f.unchanged, f.uploaded);
    }
    std::printf("per-file cost at 100k against 10k: pass %.2fx, bare loop %.2fx; peak working set %.1f MiB\n",
                (large.pass / large.files) / (small.pass / small.files), (large.bare / large.files) / (small.bare / small.files),
                peak_mib());
    const bool ok = small.reads == 0 && large.reads == 0 && small.uploaded == 0 && large.uploaded == 0 &&
                    small.unchanged == small.files && large.unchanged == large.files;
    return ok ? 0 : 1;
}
