/*
 * Helpers for tests against a local cloud server whose URLs and CA path come from environment
 * variables. They point the hub's settings at it, call its test-only API under the plain URL with
 * JSON answers checked for success, and encode, hash and upload fixture bytes. TrustedAuthority
 * adds a certificate to the machine's root store for its lifetime and removes it again.
 */
#include "common/localcloud_win.h"

#include "hub/core/file_hash_win.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "hub/core/locks_win.h"
#include "hub/core/settings_store_win.h"
#include "hub/core/text_win.h"
#include "hub/service/transport.h"
#include "hub/service/transport_win.h"

namespace hub::test {

namespace {

std::string env_text(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

const LocalCloudUrls& localcloud() {
    // Read once and cached for the process; an unset variable leaves its field empty.
    static const LocalCloudUrls urls = [] {
        LocalCloudUrls u;
        u.plain = env_text("TOVIX_LOCALCLOUD_URL");
        u.tls = env_text("TOVIX_LOCALCLOUD_TLS_URL");
        u.untrusted = env_text("TOVIX_LOCALCLOUD_UNTRUSTED_URL");
        u.authority = hub::core::utf8_to_wide(env_text("TOVIX_LOCALCLOUD_CA"));
        return u;
    }();
    return urls;
}

void use_service_url(std::string_view url) {
    // Taken under the state lock like any other settings change.
    hub::core::Lock lock(hub::core::state_lock());
    hub::core::settings_block().service_url = std::string(url);
}

void use_sync_token(std::string_view token) {
    hub::core::Lock lock(hub::core::state_lock());
    hub::core::settings_block().sync_token = std::string(token);
}

std::optional<hub::core::JsonDocument> test_api(std::string_view path, std::optional<std::string_view> json_body) {
    const std::string url = localcloud().plain + "/_test/" + std::string(path);
    hub::service::Request request;
    // A body makes it a POST with a JSON content type; without one it is a GET.
    request.verb = json_body ? L"POST" : L"GET";
    request.url = url;
    request.body = json_body;
    if (json_body) request.content_type = L"application/json";
    auto text = hub::service::send_request(request);
    if (!text) return std::nullopt;
    auto doc = hub::core::json_parse_document(*text);
    // Transport failure, unparsable JSON and an answer that is not ok all give nullopt.
    if (!doc || !hub::service::answer_ok(&doc->root())) return std::nullopt;
    return doc;
}

std::string sha256_hex(std::string_view bytes) {
    hub::core::Sha256 h;
    // The whole input in a single update.
    h.update(bytes);
    return h.finish();
}

std::string base64(std::string_view bytes) {
    static constexpr char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    // Each group of 3 bytes gives 4 characters, and a short last group is padded with "=": 4 bytes
    // give 8 characters ending in "==".
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t n = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (i + 1 < bytes.size() ? static_cast<std::uint8_t>(bytes[i + 1]) << 8 : 0) |
                                (i + 2 < bytes.size() ? static_cast<std::uint8_t>(bytes[i + 2]) : 0);
        encoded += k[(n >> 18) & 63];
        encoded += k[(n >> 12) & 63];
        encoded += i + 1 < bytes.size() ? k[(n >> 6) & 63] : '=';
        encoded += i + 2 < bytes.size() ? k[n & 63] : '=';
    }
    return encoded;
}

bool serve_download(std::string_view name, std::string_view bytes) {
    const std::string url = localcloud().plain + "/_test/downloads?name=" + std::string(name);
    std::int32_t status = 0;
    hub::service::Request request;
    request.verb = L"POST";
    request.url = url;
    request.body = bytes;
    request.content_type = L"application/octet-stream";
    request.status = &status;
    // True only when the request went through and the status was 200.
    return hub::service::send_request(request).has_value() && status == 200;
}

std::string put_vault_file(std::string_view token, std::string_view cloud_path, std::string_view bytes) {
    const std::string encoded = base64(bytes);
    const auto answer = test_api("files", "{\"token\":\"" + hub::core::json_escape(token) + "\",\"rel_path\":\"" +
                                              hub::core::json_escape(cloud_path) + "\",\"content_b64\":\"" + encoded + "\"}");
    if (!answer) return {};
    // The uid of the stored file, or empty when the call failed or the answer has no such field.
    return std::string(hub::core::json_get_string(hub::core::json_lookup(&answer->root(), "file"), "file_uid", ""));
}

std::vector<LoggedRequest> logged_requests() {
    using hub::core::json_get_int;
    using hub::core::json_get_string;
    std::vector<LoggedRequest> out;
    const auto log = test_api("requests");
    // A failed call or a missing list gives an empty result.
    const hub::core::JsonNode* requests = log ? hub::core::json_lookup(&log->root(), "requests") : nullptr;
    if (!requests) return out;
    for (const hub::core::JsonNode& r : requests->items()) {
        LoggedRequest l;
        l.path = std::string(json_get_string(&r, "path", ""));
        l.query = std::string(json_get_string(&r, "query", ""));
        l.authorization = std::string(json_get_string(hub::core::json_lookup(&r, "headers"), "Authorization", ""));
        l.body_sha256 = std::string(json_get_string(&r, "body_sha256", ""));
        l.body = std::string(json_get_string(&r, "body", ""));
        // Missing numbers come back as -1 and missing texts as empty.
        l.body_len = json_get_int(&r, "body_len", -1);
        l.status = json_get_int(&r, "status", -1);
        out.push_back(std::move(l));
    }
    return out;
}

TrustedAuthority::TrustedAuthority(const std::wstring& der_path) {
    std::ifstream in(std::string(hub::core::wide_to_utf8(der_path)), std::ios::binary);
    const std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An unreadable or empty file adds nothing, leaves key_ empty and makes the destructor do
    // nothing.
    if (der.empty()) return;
    HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) return;
    PCCERT_CONTEXT added = nullptr;
    // An existing copy of the certificate is replaced rather than refused.
    if (CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                         CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
        BYTE hash[20] = {};
        DWORD size = sizeof(hash);
        // The registry key of a root certificate is named by its 20-byte hash, written as 40
        // uppercase hex digits.
        if (CertGetCertificateContextProperty(added, CERT_HASH_PROP_ID, hash, &size) && size == sizeof(hash)) {
            key_ = L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\";
            static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
            for (BYTE b : hash) {
                key_ += kHex[b >> 4];
                key_ += kHex[b & 15];
            }
        }
        CertFreeCertificateContext(added);
    }
    CertCloseStore(store, 0);
}

TrustedAuthority::~TrustedAuthority() {
    // Deleting that key removes the certificate from the machine's root store again.
    if (!key_.empty()) RegDeleteKeyW(HKEY_LOCAL_MACHINE, key_.c_str());
}

}  // namespace hub::test
