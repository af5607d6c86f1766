#pragma once

#include <bit>
#include <cstdint>
#include <string>

#include "support/Recording.h"

namespace ombrix::test
{

/** 64-bit FNV-1a over the bits of every value added: the recorded-output tests compare it
    with a value taken before a speed change, so one flipped bit anywhere fails them. The
    values themselves are kept for a comparison across platforms (Recording). */
class OutputHash
{
public:
    void add (double v)
    {
        recording.keep (v);
        auto bits = std::bit_cast<std::uint64_t> (v);
        for (int i = 0; i < 8; ++i, bits >>= 8)
        {
            value ^= bits & 0xffu;
            value *= 0x100000001b3ULL;
        }
    }

    std::uint64_t value = 0xcbf29ce484222325ULL;

private:
    Recording recording { &value };
};

} // namespace ombrix::test

// The recorded hashes are of the Linux build's output, bit for bit. MinGW's maths library
// differs from glibc's in the last bit, so the Windows build does not hash the same: there
// each render is compared with the Linux build's recording of it within -120 dB of its peak
// (matchesRecording), and a Windows run without recordings says so and stops.
#define OMBRIX_RECORDED_OUTPUT_TEST()                                 \
    do                                                                \
    {                                                                 \
        std::string ombrixWhyNotRecorded;                             \
        if (! ombrix::test::startRecordedTest (ombrixWhyNotRecorded)) \
            GTEST_SKIP() << ombrixWhyNotRecorded;                     \
    } while (false)
