#pragma once

// A VST3 module on Windows: Contents/x86_64-win/<name>.vst3 (the module file, not the
// bundle folder), opened with LoadLibraryW, entered through InitDll() and left through
// ExitDll().

#include <windows.h>

#include <array>
#include <cstdint>

#include <juce_core/juce_core.h>

#include <pluginterfaces/base/ipluginbase.h>

namespace ombrix::host
{

inline juce::File moduleBinaryInBundle (const juce::File& bundle)
{
    return bundle.getChildFile ("Contents").getChildFile ("x86_64-win").getChildFile (bundle.getFileName());
}

// What the framework's VST3 hosting loads on Windows: the module file inside the bundle,
// as it does not look into a bundle folder there.
inline juce::File pathForHosting (const juce::File& bundle)
{
    return bundle.isDirectory() ? moduleBinaryInBundle (bundle) : bundle;
}

class ModuleLibrary
{
public:
    bool open (const juce::File& binary, juce::String& error)
    {
        handle = LoadLibraryW (binary.getFullPathName().toWideCharPointer());
        if (handle == nullptr)
            error = "LoadLibrary failed with error " + juce::String ((int) GetLastError());
        return handle != nullptr;
    }

    ~ModuleLibrary()
    {
        if (handle != nullptr)
            FreeLibrary (handle);
    }

    void* symbol (const char* name) const { return reinterpret_cast<void*> (GetProcAddress (handle, name)); }

    static constexpr const char* entryName = "InitDll";
    static constexpr const char* exitName = "ExitDll";

    bool enter() const
    {
        using Entry = bool (PLUGIN_API*)();
        auto entry = reinterpret_cast<Entry> (symbol (entryName));
        return entry != nullptr && entry();
    }

    void leave() const
    {
        using Exit = bool (PLUGIN_API*)();
        if (auto exit = reinterpret_cast<Exit> (symbol (exitName)))
            exit();
    }

private:
    HMODULE handle = nullptr;
};

// Four 32-bit words of a class identifier, as written in source. On Windows a TUID is
// laid out as a COM GUID: the first word and the two halves of the second are stored
// little-endian, the last eight bytes in order.
inline std::array<std::uint32_t, 4> wordsOf (const Steinberg::TUID cid)
{
    const auto byte = [&] (int i) { return (std::uint32_t) (std::uint8_t) cid[i]; };
    std::array<std::uint32_t, 4> words {};
    words[0] = byte (0) | byte (1) << 8 | byte (2) << 16 | byte (3) << 24;
    words[1] = (byte (4) | byte (5) << 8) << 16 | (byte (6) | byte (7) << 8);
    for (size_t w = 2; w < 4; ++w)
        for (size_t b = 0; b < 4; ++b)
            words[w] = (words[w] << 8) | byte ((int) (w * 4 + b));
    return words;
}

} // namespace ombrix::host
