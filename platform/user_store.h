// The per-user value store: one INI file per user,
// $XDG_CONFIG_HOME/keldra/registry.ini (~/.config/keldra/registry.ini when the
// variable is unset), one section per key path.
#pragma once

#include <string>

namespace platform {

std::string UserStorePath();

enum class UserStoreResult { Written, CannotCreateKey, CannotSetValue };

// Creates the store's directory as needed and writes the value.
UserStoreResult WriteUserValue(const std::string& keyPath, const std::string& name,
                               const std::string& value);

// False when the store or the value is absent.
bool ReadUserValue(const std::string& keyPath, const std::string& name, std::string& value);

}  // namespace platform
