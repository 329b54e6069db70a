#include "names.h"

namespace keywright::registry {

std::string fold(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

LONG split_key_path(const char* path, std::vector<std::string_view>& components)
{
    components.clear();
    if (path == nullptr)
        return ERROR_SUCCESS;
    const std::string_view whole(path);
    if (!whole.empty() && whole.front() == '\\')
        return ERROR_BAD_PATHNAME;
    std::size_t start = 0;
    while (start < whole.size()) {
        std::size_t end = whole.find('\\', start);
        if (end == std::string_view::npos)
            end = whole.size();
        if (end > start) {
            if (end - start > max_key_name)
                return ERROR_INVALID_PARAMETER;
            components.push_back(whole.substr(start, end - start));
        }
        start = end + 1;
    }
    return ERROR_SUCCESS;
}

}  // namespace keywright::registry
