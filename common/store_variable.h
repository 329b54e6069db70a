// The environment variables that name the registry stores (the user's, and
// the machine's that holds HKEY_LOCAL_MACHINE), read the one way by the
// registry service (which opens them) and the tool (which reports them).
#pragma once

#include <cstdlib>

namespace keywright {

inline constexpr const char* store_variable = "KEYWRIGHT_REGISTRY";
inline constexpr const char* machine_store_variable = "KEYWRIGHT_MACHINE_REGISTRY";

// The file that `variable` names, or null when it names none (unset or empty).
inline const char* file_named_by(const char* variable)
{
    const char* named = std::getenv(variable);
    return named != nullptr && *named != '\0' ? named : nullptr;
}

// The store the environment names, or null when it names none (unset or empty).
inline const char* store_named_by_environment()
{
    return file_named_by(store_variable);
}

// The machine store the environment names, or null when it names none.
inline const char* machine_store_named_by_environment()
{
    return file_named_by(machine_store_variable);
}

}  // namespace keywright
