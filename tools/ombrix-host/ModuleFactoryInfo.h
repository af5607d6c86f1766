/*
 * Turns a VST3 bundle or module path into a report of what the module's factory says, without
 * going through the framework's hosting. moduleBinaryOf finds the binary, readModuleFactory opens
 * it with the platform's ModuleLibrary, notes which entry symbols it exports, then calls the
 * platform entry function. Only after that does it ask GetPluginFactory for the factory data and,
 * class by class, for the extended class info where IPluginFactory2 is offered. It then releases
 * the factory and calls the exit function. describeWord renders one identifier word for display.
 */
#pragma once

// Reads a VST3 module's own factory, as a host sees it before any framework
// interprets it: the factory data and each class's raw identifier, category,
// sub-categories and SDK string. The platform's module layout, loading and identifier
// byte order come from ModuleLibraryPosix.h or ModuleLibraryWindows.h.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

#if JUCE_WINDOWS
#include "ModuleLibraryWindows.h"
#else
#include "ModuleLibraryPosix.h"
#endif

namespace ombrix::host
{

// Only cid, cardinality, category and name are filled when the class came from plain PClassInfo;
// the other strings stay empty and classFlags stays 0 unless hasInfo2 is set.
struct ModuleClassInfo
{
    // Words in source order, as converted by the platform's wordsOf, so they compare the same on
    // every platform.
    std::array<std::uint32_t, 4> cid {};
    juce::String category, name, subCategories, vendor, version, sdkVersion;
    int cardinality = 0;
    std::uint32_t classFlags = 0;
    bool hasInfo2 = false;
};

struct ModuleFactoryInfo
{
    juce::String binaryPath;
    // Names from readModuleFactory's fixed candidate list that the binary exports, in that list's
    // order.
    juce::StringArray exportedEntryPoints;
    juce::String vendor, url, email;
    int flags = 0;
    // Holds only classes whose info could be read, so an entry's position need not match the
    // factory's class index.
    std::vector<ModuleClassInfo> classes;
};

// The module binary inside a bundle, or the path itself when it is a file.
inline juce::File moduleBinaryOf (const juce::File& bundle)
{
    if (bundle.existsAsFile())
        return bundle;
    return moduleBinaryInBundle (bundle);
}

// Gives eight upper-case hex digits, then the four bytes as characters from the highest byte down
// when all are printable ASCII. For example, 0x41424344 gives "0x41424344 'ABCD'", while
// 0x00000001 gives only "0x00000001".
inline juce::String describeWord (std::uint32_t word)
{
    juce::String text = "0x" + juce::String::toHexString ((juce::int64) word).paddedLeft ('0', 8).toUpperCase();
    juce::String chars;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto c = (char) ((word >> shift) & 0xff);
        // One byte outside 32..126 drops the character part entirely, not just that byte.
        if (c < 32 || c > 126)
            return text;
        chars << juce::String::charToString ((juce::juce_wchar) (unsigned char) c);
    }
    return text + " '" + chars + "'";
}

// Loads the module, calls ModuleEntry, reads the factory, releases it and calls
// ModuleExit. Empty with an explanation in `error` when anything is missing.
inline std::optional<ModuleFactoryInfo> readModuleFactory (const juce::File& bundle, juce::String& error)
{
    using namespace Steinberg;

    const auto binary = moduleBinaryOf (bundle);
    if (! binary.existsAsFile())
    {
        error = "no module binary at " + binary.getFullPathName();
        return std::nullopt;
    }

    ModuleLibrary library;
    if (! library.open (binary, error))
        return std::nullopt;

    ModuleFactoryInfo info;
    info.binaryPath = binary.getFullPathName();

    // Probes the entry names of both platforms, so the report shows what a module exports even
    // when it was built for the other one.
    for (auto* name : { "GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll",
                        "InitModule", "DeinitModule", "bundleEntry", "bundleExit" })
        if (library.symbol (name) != nullptr)
            info.exportedEntryPoints.add (name);

    using GetFactory = IPluginFactory*(PLUGIN_API*) ();
    auto getFactory = reinterpret_cast<GetFactory> (library.symbol ("GetPluginFactory"));

    // All three symbols must exist before anything in the module runs, because enter() and leave()
    // look up the same entry and exit names.
    if (getFactory == nullptr || library.symbol (ModuleLibrary::entryName) == nullptr
        || library.symbol (ModuleLibrary::exitName) == nullptr)
    {
        error = juce::String ("the module lacks GetPluginFactory, ") + ModuleLibrary::entryName + " or " + ModuleLibrary::exitName;
        return std::nullopt;
    }

    // The factory is only requested after a successful entry. When entry fails, leave() is not
    // called, and the library's destructor unloads the module on return.
    if (! library.enter())
    {
        error = juce::String (ModuleLibrary::entryName) + " failed";
        return std::nullopt;
    }

    std::optional<ModuleFactoryInfo> result;

    if (auto* factory = getFactory())
    {
        PFactoryInfo factoryInfo;
        // A failing getFactoryInfo is not an error: vendor, url and email stay empty and flags
        // stays 0.
        if (factory->getFactoryInfo (&factoryInfo) == kResultOk)
        {
            info.vendor = juce::String::fromUTF8 (factoryInfo.vendor);
            info.url = juce::String::fromUTF8 (factoryInfo.url);
            info.email = juce::String::fromUTF8 (factoryInfo.email);
            info.flags = factoryInfo.flags;
        }

        IPluginFactory2* factory2 = nullptr;
        // factory2 starts null, so a module without IPluginFactory2 falls through to getClassInfo
        // for every class.
        factory->queryInterface (IPluginFactory2_iid, (void**) &factory2);

        for (int32 i = 0; i < factory->countClasses(); ++i)
        {
            ModuleClassInfo c;
            PClassInfo2 info2;

            if (factory2 != nullptr && factory2->getClassInfo2 (i, &info2) == kResultOk)
            {
                c.hasInfo2 = true;
                c.cid = wordsOf (info2.cid);
                c.cardinality = info2.cardinality;
                c.category = juce::String::fromUTF8 (info2.category);
                c.name = juce::String::fromUTF8 (info2.name);
                c.classFlags = info2.classFlags;
                c.subCategories = juce::String::fromUTF8 (info2.subCategories);
                c.vendor = juce::String::fromUTF8 (info2.vendor);
                c.version = juce::String::fromUTF8 (info2.version);
                c.sdkVersion = juce::String::fromUTF8 (info2.sdkVersion);
            }
            else
            {
                PClassInfo info1;
                // A class whose basic info cannot be read is skipped rather than ending the loop.
                if (factory->getClassInfo (i, &info1) != kResultOk)
                    continue;
                c.cid = wordsOf (info1.cid);
                c.cardinality = info1.cardinality;
                c.category = juce::String::fromUTF8 (info1.category);
                c.name = juce::String::fromUTF8 (info1.name);
            }

            info.classes.push_back (c);
        }

        // queryInterface handed out its own reference, so it is released apart from the factory's.
        if (factory2 != nullptr)
            factory2->release();
        factory->release();
        result = info;
    }
    else
    {
        error = "GetPluginFactory returned nothing";
    }

    // Runs on both the success path and the null-factory path. The module is unloaded afterwards
    // by ModuleLibrary's destructor when this function returns.
    library.leave();
    return result;
}

} // namespace ombrix::host
