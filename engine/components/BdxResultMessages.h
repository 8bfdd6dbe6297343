// The messages of the handle interface's result codes, fixed at program start and read
// by every thread without a lock.
#pragma once

#include <cstdint>
#include <string_view>

namespace brindex {

// The message of Code; an unknown code gives the first entry's, "Unknown error".
std::string_view GetResultMessage(int32_t Code);
// Whether the code has a message of its own.
bool HasResultMessage(int32_t Code);

}  // namespace brindex
