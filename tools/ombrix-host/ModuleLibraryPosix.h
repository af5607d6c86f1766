#pragma once

// A VST3 module on Linux: Contents/x86_64-linux/<name>.so, opened with dlopen, entered
// through ModuleEntry(handle) and left through ModuleExit().

#include <dlfcn.h>

#include <array>
#include <cstdint>

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

namespace ombrix::host
{

inline juce::File moduleBinaryInBundle (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

// What the framework's VST3 hosting loads here: the bundle folder itself.
inline juce::File pathForHosting (const juce::File& bundle)
{
    return bundle;
}

class ModuleLibrary
{
public:
    bool open (const juce::File& binary, juce::String& error)
    {
        handle = dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            error = "dlopen failed: " + juce::String (dlerror());
        return handle != nullptr;
    }

    ~ModuleLibrary()
    {
        if (handle != nullptr)
            dlclose (handle);
    }

    void* symbol (const char* name) const { return dlsym (handle, name); }

    static constexpr const char* entryName = "ModuleEntry";
    static constexpr const char* exitName = "ModuleExit";

    bool enter() const
    {
        using Entry = bool (PLUGIN_API*) (void*);
        auto entry = reinterpret_cast<Entry> (symbol (entryName));
        return entry != nullptr && entry (handle);
    }

    void leave() const
    {
        using Exit = bool (PLUGIN_API*)();
        if (auto exit = reinterpret_cast<Exit> (symbol (exitName)))
            exit();
    }

private:
    void* handle = nullptr;
};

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

} // namespace ombrix::host
