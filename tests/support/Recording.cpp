/*
 * Keeps the sample values of renders in recorded-output tests and compares renders with the
 * recordings. Each Recording registers itself with a shared, mutex-guarded registry while the
 * current test is the one startRecordedTest marked, and on destruction it moves its values there
 * under its final hash. On Linux a render whose hash matches is written as a .f64 file named by
 * that hash. On Windows the same values are loaded and compared within limitDb of the recording's
 * peak. startRecordedTest must run before the renders' Recordings are built, because each
 * Recording decides at construction whether to keep values.
 */
#include "support/Recording.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace ombrix::test
{
namespace
{
// The variable is read once. A missing or relative path gives an empty File, which means no
// recordings folder.
juce::File recordingsFolder()
{
    static const juce::File folder = [] {
        const auto path = juce::SystemStats::getEnvironmentVariable ("OMBRIX_RECORDINGS", {});
        return juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();
    }();
    return folder;
}

// The hash is printed as 16 zero-padded lowercase hex digits, so every file name has the same
// length.
std::string hex (std::uint64_t value)
{
    char text[24];
    std::snprintf (text, sizeof (text), "%016llx", static_cast<unsigned long long> (value));
    return text;
}

juce::File recordingFile (std::uint64_t hash)
{
    return recordingsFolder().getChildFile (hex (hash) + ".f64");
}

constexpr double limitDb = -120.0;
} // namespace

// The renders of the running recorded test: those still running (their hash still moves)
// and those that ended, by their last hash.
struct RecordingRegistry
{
    std::mutex lock;
    const void* recordedTest = nullptr;
    std::vector<Recording*> running;
    std::vector<std::pair<std::uint64_t, std::vector<double>>> ended;

    static RecordingRegistry& get()
    {
        static RecordingRegistry registry;
        return registry;
    }

    // Values are kept only inside the test that called startRecordedTest while a folder was set.
    bool isRecording()
    {
        const std::lock_guard<std::mutex> hold (lock);
        return recordedTest != nullptr && recordedTest == ::testing::UnitTest::GetInstance()->current_test_info();
    }

    // The values of the render that hashed to `hash`, taken out of the registry.
    bool take (std::uint64_t hash, std::vector<double>& values)
    {
        const std::lock_guard<std::mutex> hold (lock);
        // A render still running is matched by its hash as it stands now and its values are
        // copied. An ended render's values are moved out and erased, so each ended render can be
        // taken once.
        for (auto* r : running)
            if (*r->hash == hash)
            {
                values = r->values;
                return true;
            }
        for (auto it = ended.begin(); it != ended.end(); ++it)
            if (it->first == hash)
            {
                values = std::move (it->second);
                ended.erase (it);
                return true;
            }
        return false;
    }
};

// Whether to keep values is fixed here, and only keeping recordings are registered, so the
// destructor must skip the others.
Recording::Recording (const std::uint64_t* h) : hash (h), keeping (RecordingRegistry::get().isRecording())
{
    if (keeping)
    {
        auto& registry = RecordingRegistry::get();
        const std::lock_guard<std::mutex> hold (registry.lock);
        registry.running.push_back (this);
    }
}

Recording::~Recording()
{
    if (! keeping)
        return;
    auto& registry = RecordingRegistry::get();
    const std::lock_guard<std::mutex> hold (registry.lock);
    registry.running.erase (std::find (registry.running.begin(), registry.running.end(), this));
    // The hash's value at this point names the render from now on.
    registry.ended.emplace_back (*hash, std::move (values));
}

bool startRecordedTest ([[maybe_unused]] std::string& why)
{
    auto& registry = RecordingRegistry::get();
    const bool haveFolder = recordingsFolder() != juce::File();
#if defined(_WIN32)
    if (! haveFolder)
    {
        why = "recorded bit for bit on Linux; a Windows run compares its output with the Linux recordings "
              "(OMBRIX_RECORDINGS, written by tools/run-windows-tests.sh) within -120 dB of their peak";
        return false;
    }
    std::printf ("Windows: compared with the Linux recordings within -120 dB of their peak, not bit for bit\n");
#endif
    const std::lock_guard<std::mutex> hold (registry.lock);
    // Renders from an earlier test are cleared. Without a folder recordedTest is null, so no
    // Recording keeps values.
    registry.ended.clear();
    registry.recordedTest = haveFolder ? ::testing::UnitTest::GetInstance()->current_test_info() : nullptr;
    return true;
}

bool matchesRecording (std::uint64_t computed, std::uint64_t recorded, [[maybe_unused]] std::string* detail)
{
#if ! defined(_WIN32)
    if (computed != recorded)
        return false;
    // The Linux run files each recorded render for a Windows run to compare with.
    std::vector<double> values;
    // An existing recording is never rewritten.
    if (recordingsFolder() != juce::File() && RecordingRegistry::get().take (computed, values)
        && ! recordingFile (recorded).existsAsFile())
    {
        recordingsFolder().createDirectory();
        // The data goes to a .part file first and is then moved, so an interrupted write never
        // leaves a partial file under the final name.
        const auto temporary = recordingFile (recorded).getSiblingFile (hex (recorded) + ".part");
        temporary.replaceWithData (values.data(), values.size() * sizeof (double));
        temporary.moveFileTo (recordingFile (recorded));
    }
    return true;
#else
    std::vector<double> values;
    if (! RecordingRegistry::get().take (computed, values))
    {
        if (detail != nullptr)
            *detail = "no values kept for this render";
        return false;
    }
    juce::MemoryBlock recordedValues;
    // A recording that is absent or of another length fails before any comparison.
    if (! recordingFile (recorded).loadFileAsData (recordedValues) || recordedValues.getSize() != values.size() * sizeof (double))
    {
        if (detail != nullptr)
            *detail = "no Linux recording of its length: " + recordingFile (recorded).getFullPathName().toStdString();
        return false;
    }
    const auto* reference = static_cast<const double*> (recordedValues.getData());
    double peak = 0.0, difference = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        peak = std::max (peak, std::abs (reference[i]));
        const double d = std::abs (values[i] - reference[i]);
        // A NaN difference becomes infinity, so the render fails.
        difference = std::isnan (d) ? INFINITY : std::max (difference, d);
    }
    // An exact match gives minus infinity. For example, a peak of 1.0 and a largest difference of
    // 1e-6 gives -120 dB, which still passes.
    const double db = difference == 0.0 ? -INFINITY : 20.0 * std::log10 (difference / peak);
    if (detail != nullptr)
        *detail = "largest difference from the Linux recording " + std::to_string (db) + " dB of its peak";
    return db <= limitDb;
#endif
}

::testing::AssertionResult isRecordedOutput (std::uint64_t computed, std::uint64_t recorded)
{
    std::string detail;
    if (matchesRecording (computed, recorded, &detail))
        return ::testing::AssertionSuccess();
    // The failure names both hashes in hex and adds matchesRecording's detail when there is one.
    auto failure = ::testing::AssertionFailure() << "0x" << hex (computed) << " is not the recorded 0x" << hex (recorded);
    if (! detail.empty())
        failure << " (" << detail << ")";
    return failure;
}

} // namespace ombrix::test
