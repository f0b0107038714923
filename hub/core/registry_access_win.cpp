/*
 * Implements RegistryAccess over the Windows registry below one root key. Each call converts the
 * UTF-8 key and value names to UTF-16 and opens its own key handle, held in UniqueKey, with only
 * the access that call needs.
 */
#include "hub/core/registry_access_win.h"

#include <string>

#include "hub/core/handles_win.h"
#include "hub/core/text_win.h"

namespace hub::core {

RegReadResult WindowsRegistry::read(std::string_view key, std::string_view name) {
    RegReadResult out;
    UniqueKey k;
    const LSTATUS opened = RegOpenKeyExW(root_, utf8_to_wide(key).c_str(), 0, KEY_QUERY_VALUE, k.put());
    // A missing key reads as Absent, which is out's default status, not as a failure.
    if (opened == ERROR_FILE_NOT_FOUND) return out;
    if (opened != ERROR_SUCCESS) {
        out.status = RegRead::Failed;
        return out;
    }
    const std::wstring value_name = utf8_to_wide(name);
    // A size query, then a data query. If the value grows in between, the second call reports
    // ERROR_MORE_DATA and the pair is retried, at most three times before Failed. If the value was
    // deleted in between, the result is Absent.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD type = 0, size = 0;
        LSTATUS status = RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
        if (status == ERROR_FILE_NOT_FOUND) return out;
        if (status != ERROR_SUCCESS) break;
        out.data.bytes.resize(size);
        status = RegQueryValueExW(k.get(), value_name.c_str(), nullptr, &type, out.data.bytes.data(), &size);
        if (status == ERROR_MORE_DATA) continue;  // grew meanwhile
        if (status == ERROR_FILE_NOT_FOUND) {
            out.data = {};
            return out;
        }
        if (status != ERROR_SUCCESS) break;
        // The second call reports the bytes actually copied, which can be fewer than the first
        // size if the value shrank.
        out.data.bytes.resize(size);
        out.data.type = type;
        out.status = RegRead::Present;
        return out;
    }
    out.status = RegRead::Failed;
    out.data = {};
    return out;
}

bool WindowsRegistry::write(std::string_view key, std::string_view name, const RegData& data) {
    UniqueKey k;
    // RegCreateKeyExW opens the key, or creates it and any missing parents, as the interface
    // requires.
    if (RegCreateKeyExW(root_, utf8_to_wide(key).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, k.put(), nullptr) !=
        ERROR_SUCCESS) {
        return false;
    }
    return RegSetValueExW(k.get(), utf8_to_wide(name).c_str(), 0, data.type, data.bytes.data(),
                          static_cast<DWORD>(data.bytes.size())) == ERROR_SUCCESS;
}

bool WindowsRegistry::remove(std::string_view key, std::string_view name) {
    UniqueKey k;
    const LSTATUS opened = RegOpenKeyExW(root_, utf8_to_wide(key).c_str(), 0, KEY_SET_VALUE, k.put());
    // A missing key and a missing value both count as removed, so removing twice still succeeds.
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    const LSTATUS status = RegDeleteValueW(k.get(), utf8_to_wide(name).c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

std::optional<std::vector<std::string>> WindowsRegistry::value_names(std::string_view key) {
    std::vector<std::string> names;
    UniqueKey k;
    const LSTATUS opened = RegOpenKeyExW(root_, utf8_to_wide(key).c_str(), 0, KEY_QUERY_VALUE, k.put());
    if (opened == ERROR_FILE_NOT_FOUND) return names;
    if (opened != ERROR_SUCCESS) return std::nullopt;
    for (DWORD i = 0;; ++i) {
        // Covers the registry's limit of 16,383 characters on a value name, plus the terminator.
        wchar_t name[16384];
        // RegEnumValueW overwrites length with the name's length, so it is reset before each
        // index.
        DWORD length = static_cast<DWORD>(std::size(name));
        const LSTATUS status = RegEnumValueW(k.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) return names;
        if (status != ERROR_SUCCESS) return std::nullopt;
        names.push_back(wide_to_utf8(std::wstring_view(name, length)));
    }
}

}  // namespace hub::core
