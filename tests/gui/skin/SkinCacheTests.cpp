#include <gtest/gtest.h>

#include "gui/TestResourceFolders.h"
#include "gui/skin/SkinCache.h"
#include "gui/skin/SkinCacheHolder.h"

#include <atomic>
#include <thread>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

using namespace ombrix::gui;

namespace
{
const char* const oneElement = R"({ "elements": [ { "name": "faceplate", "width": 10 } ] })";

#if JUCE_WINDOWS
pid_t currentThreadId()
{
    return (pid_t) GetCurrentThreadId();
}

// Windows shows no thread's state this simply: the first load then holds on for its
// whole deadline before it lets the second caller through.
bool isAsleep (pid_t) { return false; }
#else
pid_t currentThreadId()
{
    return (pid_t)::syscall (SYS_gettid);
}

// True when the thread of this process is asleep in the kernel ('S'), as a thread
// waiting for a lock is.
bool isAsleep (pid_t thread)
{
    const auto stat = juce::File ("/proc/self/task/" + juce::String (thread) + "/stat").loadFileAsString();
    const auto afterName = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return afterName.startsWithChar ('S');
}
#endif

// True once the thread has stayed asleep over many looks in a row, each a
// millisecond apart: no passing wait (a page, a short lock) lasts that long.
bool staysAsleep (pid_t thread)
{
    for (int look = 0; look < 100; ++look)
    {
        if (! isAsleep (thread))
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return true;
}
} // namespace

TEST (SkinCache, LoadsOnceAndServesCopies)
{
    TestResourceFolders folders;
    folders.writeLayout ("amok", oneElement);
    folders.writeSprite ("amok", "faceplate_main.png", 8, 4, juce::Colours::orange);

    SkinCache cache;
    SkinData first;
    ASSERT_TRUE (cache.getOrLoad ("amok", first));
    EXPECT_TRUE (first.loaded);
    EXPECT_EQ (first.skinName, "amok");
    EXPECT_TRUE (cache.contains ("amok"));

    // Once cached the disk is never read again, even when the files change or vanish.
    folders.writeLayout ("amok", R"({ "elements": [ { "name": "other" }, { "name": "more" } ] })");
    SkinData second;
    ASSERT_TRUE (cache.getOrLoad ("amok", second));
    ASSERT_EQ (second.elements.size(), 1u);
    EXPECT_EQ (second.elements[0].width, 10);
    EXPECT_EQ (second.elements[0].image.getPixelData(), first.elements[0].image.getPixelData());

    second.elements.clear();
    SkinData third;
    ASSERT_TRUE (cache.getOrLoad ("amok", third));
    EXPECT_EQ (third.elements.size(), 1u) << "a caller's copy is its own";
}

TEST (SkinCache, FailuresLeaveTheTargetAndAreRetried)
{
    TestResourceFolders folders;
    SkinCache cache;

    SkinData target;
    target.skinName = "untouched";
    target.canvasWidth = 123;

    // No skins folder at all (no "amok" entry anywhere).
    EXPECT_FALSE (cache.getOrLoad ("nevy", target));

    folders.writeLayout ("amok", oneElement);
    EXPECT_FALSE (cache.getOrLoad ("nevy", target)) << "no folder for the skin";
    folders.writeLayout ("nevy", "{ \"elements\": [ 1 ] }");
    EXPECT_FALSE (cache.getOrLoad ("nevy", target)) << "a layout without elements";
    EXPECT_FALSE (cache.contains ("nevy"));
    EXPECT_EQ (target.skinName, "untouched");
    EXPECT_EQ (target.canvasWidth, 123);

    folders.writeLayout ("nevy", oneElement);
    EXPECT_TRUE (cache.getOrLoad ("nevy", target)) << "a failed skin is looked for again";
    EXPECT_EQ (target.skinName, "nevy");
    EXPECT_EQ (target.canvasWidth, 2776);
}

TEST (SkinCache, NamesAreExactAndStayInsideTheSkinsFolder)
{
    TestResourceFolders folders;
    folders.writeLayout ("amok", oneElement);
    // A layout outside the skins folder that a crafted name could reach.
    folders.resources().getChildFile ("outside").createDirectory();
    folders.resources().getChildFile ("outside/gui_layout.json").replaceWithText (oneElement);

    SkinCache cache;
    SkinData d;
    for (const char* name : { "../outside", "..", ".", "", "amok/", "/tmp", "a\\b" })
        EXPECT_FALSE (cache.getOrLoad (name, d)) << name;
    EXPECT_TRUE (cache.getOrLoad ("amok", d));
}

TEST (SkinCache, UserSkinsFolderServesWhenTheBundleHasNone)
{
    TestResourceFolders folders;
    const auto userSkins = folders.root.getChildFile ("user/skins/amok");
    ASSERT_TRUE (userSkins.createDirectory());
    userSkins.getChildFile ("gui_layout.json").replaceWithText (oneElement);

    SkinCache cache;
    SkinData d;
    EXPECT_TRUE (cache.getOrLoad ("amok", d));
}

TEST (SkinCache, ConcurrentFirstRequestsLoadOnce)
{
    TestResourceFolders folders;
    folders.writeLayout ("amok", oneElement);
    folders.writeSprite ("amok", "faceplate_main.png", 64, 64, juce::Colours::orange);

    SkinCache cache;
    std::vector<SkinData> results (6);
    std::atomic<int> loaded { 0 };
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back ([&cache, &r, &loaded] { loaded += cache.getOrLoad ("amok", r) ? 1 : 0; });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ (loaded.load(), 6);
    for (const auto& r : results)
        EXPECT_EQ (r.elements[0].image.getPixelData(), results[0].elements[0].image.getPixelData())
            << "every caller got the one cached decode";
}

TEST (SkinCache, ASecondCallerWaitsForTheLoadUnderWayInsteadOfLoadingAgain)
{
    // The first load is held until the second caller has either come into a load of
    // its own or fallen asleep waiting for the first: the two calls overlap on every
    // run, however the threads are scheduled.
    TestResourceFolders folders;
    folders.writeLayout ("amok", oneElement);
    folders.writeSprite ("amok", "faceplate_main.png", 8, 4, juce::Colours::orange);

    std::atomic<int> loads { 0 };
    std::atomic<pid_t> secondCaller { 0 };
    SkinCache cache ([&] (SkinData& target, const juce::File& folder) {
        if (++loads == 1)
        {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (loads == 1 && std::chrono::steady_clock::now() < deadline)
            {
                if (const auto second = secondCaller.load(); second != 0 && staysAsleep (second))
                    break;
                std::this_thread::yield();
            }
        }
        return loadSkinLayout (target, folder);
    });

    SkinData first, second;
    std::atomic<bool> firstLoaded { false }, secondLoaded { false };
    std::thread a ([&] { firstLoaded = cache.getOrLoad ("amok", first); });
    while (loads == 0)
        std::this_thread::yield();
    std::thread b ([&] {
        secondCaller = currentThreadId();
        secondLoaded = cache.getOrLoad ("amok", second);
    });
    a.join();
    b.join();

    EXPECT_EQ (loads.load(), 1) << "the skin was read twice";
    ASSERT_TRUE (firstLoaded && secondLoaded);
    ASSERT_TRUE (first.elements[0].image.isValid());
    EXPECT_EQ (second.elements[0].image.getPixelData(), first.elements[0].image.getPixelData());
}

TEST (SkinCache, TheHolderSharesOneCacheWhileItLives)
{
    auto a = ombrix::SkinCacheHolder::acquire();
    auto b = ombrix::SkinCacheHolder::acquire();
    EXPECT_EQ (a.get(), b.get());

    std::weak_ptr<SkinCache> old = a;
    a.reset();
    b.reset();
    EXPECT_TRUE (old.expired());
}
