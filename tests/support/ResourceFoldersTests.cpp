#include <gtest/gtest.h>

#include "support/ResourceFolders.h"
#include "processor/session/SessionTestSupport.h"

using namespace ombrix;
using ombrix::testing::TempFolder;

TEST (ResourceFolders, ResourcesFolderFollowsTheModulesPlace)
{
    TempFolder t;
    // Bundle layout: the module sits in its platform folder inside "Contents".
    const auto bundleModule = t.write ("A.vst3/Contents/x86_64-linux/A.so", "x");
    EXPECT_EQ (resolveResourcesDirectory (bundleModule), t / "A.vst3/Contents/Resources")
        << "missing Resources folder still counts inside a bundle";

    // A module that is itself a folder.
    (t / "B.vst3").createDirectory();
    EXPECT_EQ (resolveResourcesDirectory (t / "B.vst3"), t / "B.vst3/Contents/Resources");

    // Plain folder with and without a Resources folder beside the module.
    const auto plainModule = t.write ("plain/C.so", "x");
    EXPECT_EQ (resolveResourcesDirectory (plainModule), t / "plain");
    (t / "plain/Resources").createDirectory();
    EXPECT_EQ (resolveResourcesDirectory (plainModule), t / "plain/Resources");

    // "contents" in lower case is not a bundle.
    const auto lowerModule = t.write ("D/contents/x86_64-linux/D.so", "x");
    EXPECT_EQ (resolveResourcesDirectory (lowerModule), t / "D/contents/x86_64-linux");
}

TEST (ResourceFolders, SearchOrderAndMarkers)
{
    TempFolder t;
    const auto module = t.write ("P.vst3/Contents/x86_64-linux/P.so", "x");
    const auto resources = t / "P.vst3/Contents/Resources";
    const auto user = t / "user/Ombrix 262";
    ScopedResourceRootsOverride roots (module, user);

    EXPECT_EQ (getResourcesDirectory(), resources);
    EXPECT_EQ (getUserDataDirectory(), user);

    // Nothing exists yet.
    EXPECT_EQ (getConfigsDirectory(), juce::File());
    EXPECT_EQ (getSkinsDirectory(), juce::File());

    // Configs: the per-user folder until the resources one exists, which then wins whatever it holds.
    (user.getChildFile ("configs")).createDirectory();
    EXPECT_EQ (getConfigsDirectory(), user.getChildFile ("configs"));
    resources.getChildFile ("configs").createDirectory();
    EXPECT_EQ (getConfigsDirectory(), resources.getChildFile ("configs"));

    // Skins: a folder counts only with an "amok" entry in it (file or folder).
    resources.getChildFile ("skins").createDirectory();
    user.getChildFile ("skins").createDirectory();
    EXPECT_EQ (getSkinsDirectory(), juce::File());
    user.getChildFile ("skins/amok").create();
    EXPECT_EQ (getSkinsDirectory(), user.getChildFile ("skins"));
    resources.getChildFile ("skins/amok").createDirectory();
    EXPECT_EQ (getSkinsDirectory(), resources.getChildFile ("skins"));

    // Factory presets only from the resources folder, user presets only from the per-user folder.
    EXPECT_EQ (getFactoryPresetsDirectory(), resources.getChildFile ("presets/factory"));
    EXPECT_EQ (getUserPresetsDirectory(), user.getChildFile ("presets/user"));
    EXPECT_FALSE (getUserPresetsDirectory().exists()) << "asking must not create it";
    EXPECT_EQ (ensureUserPresetsDirectory(), user.getChildFile ("presets/user"));
    EXPECT_TRUE (getUserPresetsDirectory().isDirectory());
    EXPECT_EQ (getDebugLogDirectory(), user.getChildFile ("debug"));
}

TEST (ResourceFolders, RealRootsWithoutOverride)
{
    // The per-user folder is the platform's application-data folder named after the product.
    EXPECT_EQ (getUserDataDirectory(),
               juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Ombrix 262"));
    EXPECT_NE (getResourcesDirectory(), juce::File());
}
