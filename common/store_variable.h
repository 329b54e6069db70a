// The environment variable that names the registry store, read the one way by
// the registry service (which opens it) and the tool (which reports it).
#pragma once

#include <cstdlib>

namespace keywright {

inline constexpr const char* store_variable = "KEYWRIGHT_REGISTRY";

// The store the environment names, or null when it names none (unset or empty).
inline const char* store_named_by_environment()
{
    const char* named = std::getenv(store_variable);
    return named != nullptr && *named != '\0' ? named : nullptr;
}

}  // namespace keywright
