// The registry as the record-and-restore rules reach it: values under one root key
// (HKEY_CURRENT_USER for the hub), names in UTF-8.
#pragma once

#include <windows.h>

#include "hub/core/registry_record.h"

namespace hub::core {

class WindowsRegistry final : public RegistryAccess {
public:
    explicit WindowsRegistry(HKEY root = HKEY_CURRENT_USER) : root_(root) {}
    [[nodiscard]] RegReadResult read(std::string_view key, std::string_view name) override;
    [[nodiscard]] bool write(std::string_view key, std::string_view name, const RegData& data) override;
    [[nodiscard]] bool remove(std::string_view key, std::string_view name) override;
    [[nodiscard]] std::optional<std::vector<std::string>> value_names(std::string_view key) override;

private:
    HKEY root_;
};

}  // namespace hub::core
