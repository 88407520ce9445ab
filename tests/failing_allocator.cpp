// Its own file, so that no caller sees new and delete inlined together:
// GCC would take the free() of a pointer from new for a mismatch.
#include "failing_allocator.h"

#include <cstdlib>
#include <new>

namespace prova::testing {

std::size_t allocation_limit = static_cast<std::size_t>(-1);

}  // namespace prova::testing

void* operator new(std::size_t size) {
    if (size > prova::testing::allocation_limit) {
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
