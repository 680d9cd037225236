// The library routines under the names the compilers call, for the MS-DOS build. Built with
// -fno-tree-loop-distribute-patterns, so that no loop here is turned back into a call to itself.
#include "dos/runtime.h"

using std::int64_t;
using std::size_t;
using std::uint64_t;

extern "C" {

void* memcpy(void* to, const void* from, size_t count) {
    dos_runtime::copy(to, from, count);
    return to;
}

// Picks the direction by position: with `to` one byte above `from` and a count of 4, an upward
// copy would overwrite source bytes before reading them, so it goes from the last byte down.
void* memmove(void* to, const void* from, size_t count) {
    dos_runtime::move(to, from, count);
    return to;
}

void* memset(void* to, int value, size_t count) {
    dos_runtime::fill(to, value, count);
    return to;
}

// Bytes compare as unsigned, so 0x80 against 0x7F gives 1.
int memcmp(const void* a, const void* b, size_t count) { return dos_runtime::compare(a, b, count); }

void* memchr(const void* in, int value, size_t count) {
    return const_cast<void*>(dos_runtime::find_byte(in, value, count));
}

size_t strlen(const char* text) { return dos_runtime::length(text); }

// `r` may be null; the remainder is then dropped.
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* r) { return dos_runtime::divide(n, d, r); }
uint64_t __udivdi3(uint64_t n, uint64_t d) { return dos_runtime::divide(n, d, nullptr); }
uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r = 0;
    dos_runtime::divide(n, d, &r);
    return r;
}
// Works on magnitudes, so the lowest value divided by -1 wraps back to itself instead of trapping.
int64_t __divdi3(int64_t n, int64_t d) { return dos_runtime::divide_signed(n, d); }
int64_t __moddi3(int64_t n, int64_t d) { return dos_runtime::remainder_signed(n, d); }
// Divides twice, and `r` must not be null here. For -7 and 2 it stores -1 and returns -3.
int64_t __divmoddi4(int64_t n, int64_t d, int64_t* r) {
    *r = dos_runtime::remainder_signed(n, d);
    return dos_runtime::divide_signed(n, d);
}

int __popcountsi2(std::uint32_t x) { return dos_runtime::ones(x); }
int __popcountdi2(uint64_t x) { return dos_runtime::ones(x); }
// Zero is outside the domain here and in __clzdi2, as the bit scan has no defined result for it.
int __ctzdi2(uint64_t x) { return dos_runtime::trailing_zeros(x); }
int __clzdi2(uint64_t x) { return dos_runtime::leading_zeros(x); }
// Positions count from one, so 8 gives 4; zero is answered before the scan.
int __ffsdi2(int64_t x) {
    return x == 0 ? 0 : dos_runtime::trailing_zeros(static_cast<uint64_t>(x)) + 1;
}

}  // extern "C"
