// Windows test programs against localcloud: the servers tools/with-localcloud started for this
// program (see README.md, "Running one test"), pointing the hub at them, their test API, and a
// test certificate authority trusted for a while inside the Wine prefix.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hub/core/json.h"

namespace hub::test {

struct LocalCloudUrls {
    std::string plain;       // http://127.0.0.1:PORT
    std::string tls;         // https://localhost:PORT, leaf signed by the test authority
    std::string untrusted;   // https://localhost:PORT, self-signed leaf
    std::wstring authority;  // the test authority's certificate (DER file)
};

// From the TOVIX_LOCALCLOUD_* variables; empty texts when the program was not started by
// tools/with-localcloud.
[[nodiscard]] const LocalCloudUrls& localcloud();

// The settings block's service base URL and sync token, set under the state lock.
void use_service_url(std::string_view url);
void use_sync_token(std::string_view token);

// localcloud's test API at the plain server: "/_test/" + path, a JSON body making it a POST.
// The parsed answer, or nothing when there was none or it was not "ok".
std::optional<hub::core::JsonDocument> test_api(std::string_view path,
                                                std::optional<std::string_view> json_body = std::nullopt);

// Standard base64 with padding, as the test API's "content_b64" members take it.
std::string base64(std::string_view bytes);
// Serves bytes at /downloads/<name> (the test API's raw "downloads" upload, for files of any size).
bool serve_download(std::string_view name, std::string_view bytes);
// The SHA-256 of bytes (64 lower-case hexadecimal characters), as the vault names content.
std::string sha256_hex(std::string_view bytes);
// Puts a file with these bytes into the vault of the token's account at the cloud path (the test
// API's "files"); its file_uid, empty when it failed.
std::string put_vault_file(std::string_view token, std::string_view cloud_path, std::string_view bytes);

// One request of localcloud's request log.
struct LoggedRequest {
    std::string path, query, authorization, body_sha256;
    std::string body;  // a JSON body as sent (up to 256 KiB)
    std::int64_t body_len = -1, status = -1;
};
// The request log since it was last cleared ("requests/clear"), oldest first.
std::vector<LoggedRequest> logged_requests();

// The test authority in the Wine prefix's machine root store while the object lives. Wine
// builds a process's trust from the store as saved when its first certificate check runs, so
// the authority is added (and the store closed, which saves it) before any HTTPS request.
// Wine keeps a certificate deleted through the store API, so removal deletes its registry key.
class TrustedAuthority {
public:
    explicit TrustedAuthority(const std::wstring& der_path);
    ~TrustedAuthority();
    TrustedAuthority(const TrustedAuthority&) = delete;
    TrustedAuthority& operator=(const TrustedAuthority&) = delete;
    [[nodiscard]] bool trusted() const { return !key_.empty(); }

private:
    std::wstring key_;  // under HKEY_LOCAL_MACHINE
};

}  // namespace hub::test
