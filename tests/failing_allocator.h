// The allocator of the memory test: every request above the limit fails.
#pragma once

#include <cstddef>

namespace prova::testing {

extern std::size_t allocation_limit;

}  // namespace prova::testing
