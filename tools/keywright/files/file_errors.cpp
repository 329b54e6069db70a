/*
 * Words the tool's read and write failures and raises them as Failure; errno values are put in
 * words by strerror.
 */
#include "files/file_errors.h"

#include "errors/errors.h"

#include <cstring>

namespace keywright::tool {

std::string system_reason(int error)
{
    return std::strerror(error);
}

void cannot_write(const std::string& shown, int error)
{
    cannot_write(shown, system_reason(error));
}

// Every write failure, by errno or by the tool's own reason, ends in this throw.
void cannot_write(const std::string& shown, std::string_view why)
{
    throw Failure("cannot write " + shown + ": " + std::string(why));
}

void cannot_read(const std::string& shown, int error)
{
    throw Failure("cannot read " + shown + ": " + system_reason(error));
}

}  // namespace keywright::tool
