#pragma once

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include "support/ResourceFolders.h"

// A throw-away module and per-user folder for one test: the resource-folder functions
// point into a fresh temporary folder for as long as the object lives, so a test can
// write skins, configs and guide texts without touching the real home folder.
class TestResourceFolders
{
public:
    TestResourceFolders()
        : root (juce::File::createTempFile ("ombrix-gui-test")),
          roots (makeRoot (root).getChildFile ("Ombrix 262.vst3"), root.getChildFile ("user"))
    {
    }

    ~TestResourceFolders() { root.deleteRecursively(); }

    // The bundle's resources folder ("Contents/Resources"), created on demand.
    juce::File resources() const { return ensure (root.getChildFile ("Ombrix 262.vst3/Contents/Resources")); }
    juce::File skins() const { return ensure (resources().getChildFile ("skins")); }
    juce::File skin (const juce::String& name) const { return ensure (skins().getChildFile (name)); }
    juce::File configs() const { return ensure (resources().getChildFile ("configs")); }

    juce::File writeLayout (const juce::String& skinName, const juce::String& json) const
    {
        auto file = skin (skinName).getChildFile ("gui_layout.json");
        EXPECT_TRUE (file.replaceWithText (json));
        return file;
    }

    juce::File writeConfig (const juce::String& fileName, const juce::String& text) const
    {
        auto file = configs().getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    // A solid-colour sprite of the given size in the skin's folder.
    juce::File writeSprite (const juce::String& skinName, const juce::String& fileName, int w, int h,
                            juce::Colour colour) const
    {
        juce::Image image (juce::Image::ARGB, w, h, true);
        image.clear (image.getBounds(), colour);
        auto file = skin (skinName).getChildFile (fileName);
        file.deleteFile();
        juce::FileOutputStream out (file);
        const bool jpeg = file.hasFileExtension ("jpg");
        juce::PNGImageFormat png;
        juce::JPEGImageFormat jpg;
        EXPECT_TRUE (jpeg ? jpg.writeImageToStream (image, out) : png.writeImageToStream (image, out));
        return file;
    }

    const juce::File root;

private:
    static juce::File makeRoot (const juce::File& r)
    {
        r.deleteRecursively();
        r.createDirectory();
        r.getChildFile ("Ombrix 262.vst3").createDirectory();
        return r;
    }

    static juce::File ensure (juce::File f)
    {
        if (! f.isDirectory())
            f.createDirectory();
        return f;
    }

    ombrix::ScopedResourceRootsOverride roots;
};
