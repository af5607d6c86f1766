#pragma once

#include <bit>
#include <cstdint>

namespace ombrix::test
{

/** 64-bit FNV-1a over the bits of every value added: the recorded-output tests compare it
    with a value taken before a speed change, so one flipped bit anywhere fails them. */
class OutputHash
{
public:
    void add (double v) noexcept
    {
        auto bits = std::bit_cast<std::uint64_t> (v);
        for (int i = 0; i < 8; ++i, bits >>= 8)
        {
            value ^= bits & 0xffu;
            value *= 0x100000001b3ULL;
        }
    }

    std::uint64_t value = 0xcbf29ce484222325ULL;
};

} // namespace ombrix::test

// The recorded hashes are of the Linux build's output, bit for bit. MinGW's maths library
// differs from glibc's in the last bit, so the Windows build does not hash the same: there
// the whole chain's render is compared with the Linux render within -120 dB of the peak
// instead (tools/run-windows-tests.sh), and these tests say so and stop.
#if defined(_WIN32)
#define OMBRIX_RECORDED_ON_LINUX_ONLY() \
    GTEST_SKIP() << "recorded bit for bit on Linux; Windows compares its render with Linux's within -120 dB"
#else
#define OMBRIX_RECORDED_ON_LINUX_ONLY() static_cast<void> (0)
#endif
