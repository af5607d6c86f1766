#pragma once

// Reads a VST3 module's own factory, as a host sees it before any framework
// interprets it: the factory data and each class's raw identifier, category,
// sub-categories and SDK string. Linux layout (Contents/x86_64-linux/<name>.so).

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

namespace ombrix::host
{

struct ModuleClassInfo
{
    std::array<std::uint32_t, 4> cid {};
    juce::String category, name, subCategories, vendor, version, sdkVersion;
    int cardinality = 0;
    std::uint32_t classFlags = 0;
    bool hasInfo2 = false;
};

struct ModuleFactoryInfo
{
    juce::String binaryPath;
    juce::StringArray exportedEntryPoints;
    juce::String vendor, url, email;
    int flags = 0;
    std::vector<ModuleClassInfo> classes;
};

// The shared object inside a bundle, or the path itself when it is a file.
inline juce::File moduleBinaryOf (const juce::File& bundle)
{
    if (bundle.existsAsFile())
        return bundle;
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux")
                 .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

// Four 32-bit words of a class identifier, as written in source (big-endian bytes:
// the non-Windows layout of a TUID).
inline std::array<std::uint32_t, 4> wordsOf (const Steinberg::TUID cid)
{
    std::array<std::uint32_t, 4> words {};
    for (size_t w = 0; w < 4; ++w)
        for (size_t b = 0; b < 4; ++b)
            words[w] = (words[w] << 8) | (std::uint8_t) cid[w * 4 + b];
    return words;
}

inline juce::String describeWord (std::uint32_t word)
{
    juce::String text = "0x" + juce::String::toHexString ((juce::int64) word).paddedLeft ('0', 8).toUpperCase();
    juce::String chars;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto c = (char) ((word >> shift) & 0xff);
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

    void* handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
    {
        error = "dlopen failed: " + juce::String (dlerror());
        return std::nullopt;
    }

    ModuleFactoryInfo info;
    info.binaryPath = binary.getFullPathName();

    for (auto* name : { "GetPluginFactory", "ModuleEntry", "ModuleExit", "InitDll", "ExitDll",
                        "InitModule", "DeinitModule", "bundleEntry", "bundleExit" })
        if (dlsym (handle, name) != nullptr)
            info.exportedEntryPoints.add (name);

    using GetFactory = IPluginFactory* (PLUGIN_API*) ();
    using Entry = bool (PLUGIN_API*) (void*);
    using Exit = bool (PLUGIN_API*) ();
    auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));
    auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<Exit> (dlsym (handle, "ModuleExit"));

    if (getFactory == nullptr || entry == nullptr || exit == nullptr)
    {
        error = "the module lacks GetPluginFactory, ModuleEntry or ModuleExit";
        dlclose (handle);
        return std::nullopt;
    }

    if (! entry (handle))
    {
        error = "ModuleEntry failed";
        dlclose (handle);
        return std::nullopt;
    }

    std::optional<ModuleFactoryInfo> result;

    if (auto* factory = getFactory())
    {
        PFactoryInfo factoryInfo;
        if (factory->getFactoryInfo (&factoryInfo) == kResultOk)
        {
            info.vendor = juce::String::fromUTF8 (factoryInfo.vendor);
            info.url = juce::String::fromUTF8 (factoryInfo.url);
            info.email = juce::String::fromUTF8 (factoryInfo.email);
            info.flags = factoryInfo.flags;
        }

        IPluginFactory2* factory2 = nullptr;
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
                if (factory->getClassInfo (i, &info1) != kResultOk)
                    continue;
                c.cid = wordsOf (info1.cid);
                c.cardinality = info1.cardinality;
                c.category = juce::String::fromUTF8 (info1.category);
                c.name = juce::String::fromUTF8 (info1.name);
            }

            info.classes.push_back (c);
        }

        if (factory2 != nullptr)
            factory2->release();
        factory->release();
        result = info;
    }
    else
    {
        error = "GetPluginFactory returned nothing";
    }

    exit();
    dlclose (handle);
    return result;
}

} // namespace ombrix::host
