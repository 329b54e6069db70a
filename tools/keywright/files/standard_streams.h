// The tool's standard input, output and error, with every write checked.
#pragma once

#include "files/descriptor_output.h"

#include <string_view>

namespace keywright::tool {

// Called first: any of descriptors 0, 1 and 2 that is closed is opened on
// /dev/null, so that no file the tool opens later takes its number, and is
// remembered as closed: writing to it then fails as it should.
void guard_standard_descriptors();

// True when descriptor 0, 1 or 2 was closed when the tool started.
bool was_closed_at_start(int descriptor);

// Standard output, buffered. Writes raise Failure when they fail.
DescriptorOutput& standard_output();

// Writes what is buffered for standard output and closes it, so that a
// failure the system reports only then is seen too. Raises Failure.
void finish_standard_output();

// Writes to standard error at once; a failure is remembered, not raised.
void write_standard_error(std::string_view text);

// True when a write to standard error has failed.
bool standard_error_failed();

}  // namespace keywright::tool
