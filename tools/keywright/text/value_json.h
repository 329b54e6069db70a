// A value as JSON: {"name": ..., "type": "REG_SZ", "data": ...}.
#pragma once

#include "text/output.h"
#include "text/value.h"

namespace keywright::tool {

// Writes the value as one JSON object, in one line, its data in pieces, so
// that a large value is never held a second time as text. The data is text
// for REG_SZ and REG_EXPAND_SZ, an array of texts for REG_MULTI_SZ, a number
// for REG_DWORD and REG_QWORD, and hex digits for the other types. Where the
// data cannot be shown so (text that is not UTF-8 or holds a NUL before its
// end, a number of another size), it is hex digits and "encoding" says "hex".
// A REG_QWORD number also has "data_string", its decimal digits as text,
// which readers that hold numbers as doubles read exactly where "data" above
// 2^53 would be rounded.
void write_value_json(Output& out, const ValueView& value);

}  // namespace keywright::tool
