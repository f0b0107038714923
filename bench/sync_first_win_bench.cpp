// The first sync of many small files against localcloud (TOVIX_LOCALCLOUD_URL), under Wine:
// - up: sync passes over a new root of N files (4 KiB each) until all are in the vault, beside a
//   loop that hashes and uploads N other files through the upload pipeline (another account);
// - down: sync passes on a second, empty root of the same account until all N are there (a pass
//   brings at most 150), beside a loop of download_to_file over the same N files.
// N is TOVIX_BENCH_FILES (default 10,000). Prints files/s and the ratios.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "hub/core/json.h"
#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/startup_win.h"
#include "hub/core/text_win.h"
#include "hub/drive/hash_cache_win.h"
#include "hub/drive/sync_engine_win.h"
#include "hub/drive/sync_root.h"
#include "hub/drive/upload_win.h"
#include "hub/service/percent_encode.h"
#include "hub/service/transport_win.h"

namespace {

using Clock = std::chrono::steady_clock;
// Times the first sync of N small files against a local test service and compares it with bare
// loops that move the same number of files. Two fresh accounts are made; the shared settings block
// holds whichever one sign_in set last, and use_pc points the data folder, hash cache and profile
// at a new folder, so each simulated PC starts with an empty index. The up phase runs sync passes
// over N new files of the owner, then hashes and uploads N other files for the second account. The
// down phase runs passes on a second, empty root of the owner, then downloads every file in the
// owner's manifest. Each rate is files moved over wall seconds.
double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Token and uid come from the test endpoint's reply and stay empty when the request or the parse
// fails.
struct Account {
    std::string token, uid, email;
};

// When there is no answer or it does not parse, this returns an Account holding only the email,
// and main detects that by the empty token.
Account make_account(const std::string& email) {
    Account out{{}, {}, email};
    const auto answer = hub::service::post_json_without_token("/_test/accounts", R"({"email":")" + email + R"("})", nullptr);
    const auto doc = answer ? hub::core::json_parse_document(*answer) : std::nullopt;
    if (!doc) return out;
    out.token = std::string(hub::core::json_get_string(&doc->root(), "token", ""));
    out.uid = std::string(hub::core::json_get_string(hub::core::json_lookup(&doc->root(), "account"), "account_uid", ""));
    return out;
}

// All three fields are written under one hold of the state lock, so other holders of that lock
// never see one account's token beside another account's uid.
void sign_in(const Account& a) {
    hub::core::Lock lock(hub::core::state_lock());
    hub::core::settings_block().sync_token = a.token;
    hub::core::settings_block().account_uid = a.uid;
    hub::core::settings_block().customer_email = a.email;
}

// Spreads n files over subfolders of 100, so file 250 goes to d2\f250.txt. Each file holds its
// decimal number followed by 4096 'x' bytes, so file 12 is 4,098 bytes and no two contents match.
// A subfolder is created at its first index, which works because i counts upward from 0.
void write_files(const std::wstring& folder, int n) {
    const std::string block(4096, 'x');
    for (int i = 0; i < n; ++i) {
        const std::wstring sub = folder + L"\\d" + std::to_wstring(i / 100);
        if (i % 100 == 0) std::filesystem::create_directories(sub);
        const std::string content = std::to_string(i) + block;
        HANDLE file = CreateFileW((sub + L"\\f" + std::to_wstring(i) + L".txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0,
                                  nullptr);
        DWORD wrote = 0;
        WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &wrote, nullptr);
        CloseHandle(file);
    }
}

// A PC: its own data folder and profile (so its own index and sync root), for the signed-in account.
std::wstring use_pc(const std::wstring& base, const Account& a) {
    // The hash cache file is read from the app context only after the data folder is switched, and
    // the profile override is set before the root is built under it.
    hub::core::use_data_folder(base + L"\\data");
    hub::drive::set_hash_cache_file(hub::core::app_context().hash_cache_file);
    SetEnvironmentVariableW(hub::core::kProfileDirOverride, (base + L"\\profile").c_str());
    const std::wstring root = base + L"\\profile\\Tovix Cloud";
    std::filesystem::create_directories(root);
    // The marker names the account by uid and email, plus a tag taken from the tick count when the
    // call is made.
    const std::string marker = hub::drive::root_marker_text({a.uid, a.email, "bench-" + std::to_string(GetTickCount64())});
    HANDLE file = CreateFileW((root + L"\\.tovix-root").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD wrote = 0;
    WriteFile(file, marker.data(), static_cast<DWORD>(marker.size()), &wrote, nullptr);
    CloseHandle(file);
    return root;
}

// Passes until one changes nothing; the files moved.
int passes_until_settled(int* passes) {
    int moved = 0;
    // Stops after at most 1000 passes, or at the first pass that did not run or changed nothing,
    // and that last no-change pass is not counted. If each pass moves 150 files, 10,000 files take
    // 67 changing passes (66 × 150 = 9,900, then 100), so the count reads 67 while the timing
    // includes the 68th.
    for (*passes = 0; *passes < 1000; ++*passes) {
        const hub::drive::PassResult r = hub::drive::run_sync_pass_now();
        if (!r.ran) break;
        moved += r.uploads + r.downloads;
        if (!r.changed_files()) break;
    }
    return moved;
}

}  // namespace

int main() {
    // Exit code 2 marks a run started without the service URL, apart from 1 for a run that failed.
    const char* base_url = std::getenv("TOVIX_LOCALCLOUD_URL");
    if (!base_url || !*base_url) {
        std::fprintf(stderr, "sync_first_win_bench: run through tools/with-localcloud\n");
        return 2;
    }
    const char* count_text = std::getenv("TOVIX_BENCH_FILES");
    // A value that atoi cannot read gives 0.
    const int n = count_text ? std::atoi(count_text) : 10'000;
    {
        // The service URL is stored before make_account makes the first request, and the shield
        // flag stays off for the whole run.
        hub::core::Lock lock(hub::core::state_lock());
        hub::core::settings_block().service_url = base_url;
        hub::core::settings_block().ransomware_shield = false;
    }
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Every folder of the run lives under this base, named by the tick count, and the whole base
    // is removed at the end.
    const std::wstring base = std::wstring(temp) + L"tovix-first-sync-" + std::to_wstring(GetTickCount64());
    // The tag makes each run's two emails differ from those of earlier runs.
    const std::string tag = std::to_string(GetTickCount64());
    const Account owner = make_account("first.sync." + tag + "@example.com");
    const Account other = make_account("pipeline." + tag + "@example.com");
    if (owner.token.empty() || other.token.empty()) {
        std::fprintf(stderr, "sync_first_win_bench: no test accounts\n");
        return 1;
    }

    // Up: the sync passes, then the bare pipeline over as many files.
    sign_in(owner);
    const std::wstring root_a = use_pc(base + L"\\pc-a", owner);
    write_files(root_a + L"\\Up", n);
    // Waits 2.5 s after writing, the same delay the pass benchmark makes so that whole-second
    // fingerprints of new files are kept.
    Sleep(2500);
    int passes_up = 0;
    auto start = Clock::now();
    const int up = passes_until_settled(&passes_up);
    const double sync_up = seconds(Clock::now() - start);

    // The pipeline loop uploads under the other account, so the owner's vault holds only the N
    // files of the up phase when the manifest is read for the download loop.
    sign_in(other);
    const std::wstring loose = base + L"\\loose";
    write_files(loose, n);
    std::vector<std::wstring> loose_files;
    // Paths are gathered before the clock starts, so the listing is left out of the pipeline's
    // time.
    for (const auto& e : std::filesystem::recursive_directory_iterator(loose)) {
        if (e.is_regular_file()) loose_files.push_back(e.path().wstring());
    }
    start = Clock::now();
    int sent = 0;
    for (const std::wstring& path : loose_files) {
        const hub::drive::CachedHash hashed = hub::drive::hash_file_cached(path);
        hub::drive::UploadRequest request;
        request.local_path = path;
        request.parent_path = "/Loose";
        request.known_hash = hashed.sha256;
        // Each upload is sent as its own batch of one: position 1 of count 1.
        request.position = request.count = 1;
        // ok adds 1 for each success.
        sent += hub::drive::upload_one_file(request).ok;
    }
    const double pipeline_up = seconds(Clock::now() - start);

    // Down: a second PC of the owner, then a bare download loop over the same files.
    sign_in(owner);
    // A new data folder and profile give this PC an empty index and an empty root, so its passes
    // have to download every file of the owner.
    const std::wstring root_b = use_pc(base + L"\\pc-b", owner);
    int passes_down = 0;
    start = Clock::now();
    const int down = passes_until_settled(&passes_down);
    const double sync_down = seconds(Clock::now() - start);

    std::vector<std::string> uids;
    // Reads the owner's manifest page by page, starting from after_id 0 and following
    // next_after_id. A failed call or parse ends the loop with the uids read so far.
    for (std::int64_t after = 0;;) {
        std::int32_t status = 0;
        const auto page = hub::service::api_call(
            "action=manifest&limit=25000" + (after ? "&after_id=" + std::to_string(after) : std::string()), std::nullopt, &status);
        const auto parsed = page ? hub::drive::parse_manifest_page(&page->root()) : std::nullopt;
        if (!parsed) break;
        for (const auto& item : parsed->items) uids.push_back(item.file_uid);
        if (!parsed->has_more) break;
        after = parsed->next_after_id;
    }
    const std::wstring fetched = base + L"\\fetched";
    std::filesystem::create_directories(fetched);
    start = Clock::now();
    int got = 0;
    hub::service::DownloadOptions options;
    options.use_token = true;
    // Each file is saved flat as f<i>.txt under fetched, where i is its place in manifest order.
    for (std::size_t i = 0; i < uids.size(); ++i) {
        got += hub::service::download_to_file("action=download&file_uid=" + hub::service::percent_encode(uids[i]),
                                              fetched + L"\\f" + std::to_wstring(i) + L".txt", options);
    }
    const double loop_down = seconds(Clock::now() - start);

    // Each ratio is the sync rate over the bare-loop rate. For example, 10,000 files in 50 s by
    // passes (200/s) against 40 s by the loop (250/s) prints 0.80.
    std::printf("first sync up   %d files: passes %.1f files/s (%d passes, %d moved), pipeline loop %.1f files/s (%d sent), ratio %.2f\n",
                n, up / sync_up, passes_up, up, sent / pipeline_up, sent, (up / sync_up) / (sent / pipeline_up));
    std::printf("first sync down %d files: passes %.1f files/s (%d passes, %d moved), download loop %.1f files/s (%d got), ratio %.2f\n",
                n, down / sync_down, passes_down, down, got / loop_down, got, (down / sync_down) / (got / loop_down));
    (void)root_b;
    std::error_code ignored;
    // remove_all takes an error_code, so a failed removal does not throw.
    std::filesystem::remove_all(base, ignored);
    // Returns 0 only when the up passes, the pipeline, the down passes and the download loop each
    // moved exactly n files.
    return up == n && down == n && sent == n && got == n ? 0 : 1;
}
