#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace ombrix::test
{

/** The values of a recorded render, kept beside its hash while a recorded-output test
    runs and OMBRIX_RECORDINGS names a folder of recordings. The recorded hashes are of the
    Linux build's output, bit for bit; MinGW's maths library differs from glibc's in the
    last bit, so a Windows render hashes differently. There a Linux run first writes the
    values of each render that matched its recorded hash into the folder, named by that
    hash, and the Windows run compares its own render with them within -120 dB of their
    peak (tools/run-windows-tests.sh does both).

        Recording kept (&hash);   // beside a hash variable the render updates
        kept.keep (sample);
*/
class Recording
{
public:
    /** `hash` is the render's hash as it runs; its value when the recording ends names it. */
    explicit Recording (const std::uint64_t* hash);
    ~Recording();
    Recording (const Recording&) = delete;
    Recording& operator= (const Recording&) = delete;

    void keep (double value)
    {
        if (keeping)
            values.push_back (value);
    }

private:
    friend struct RecordingRegistry;
    const std::uint64_t* hash;
    bool keeping;
    std::vector<double> values;
};

/** Marks the running test as a recorded-output test; false where it cannot compare (a
    Windows build without recordings), with the reason in `why`. */
bool startRecordedTest (std::string& why);

/** Whether the render that hashed to `computed` is the recorded render `recorded`: the same
    hash on Linux; on Windows within -120 dB of the Linux recording's peak. `detail` says how
    far off it was. */
bool matchesRecording (std::uint64_t computed, std::uint64_t recorded, std::string* detail = nullptr);

/** matchesRecording as an assertion: EXPECT_TRUE (isRecordedOutput (hash, 0x...ULL)). */
::testing::AssertionResult isRecordedOutput (std::uint64_t computed, std::uint64_t recorded);

} // namespace ombrix::test
