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
