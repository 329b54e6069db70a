// Where the roots that are other names lie: HKEY_CLASSES_ROOT and
// HKEY_CURRENT_CONFIG name keys below HKEY_LOCAL_MACHINE, as on Windows. The
// registry service keeps them there, and the tool shows and resolves them so.
#pragma once

#include <string_view>

namespace keywright::root_paths {

inline constexpr std::string_view classes_root = "SOFTWARE\\Classes";
inline constexpr std::string_view current_config = "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current";

}  // namespace keywright::root_paths
