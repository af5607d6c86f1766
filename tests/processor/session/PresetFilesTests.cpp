/*
 * Covers the preset file layer over a temporary folder: name sanitising, the saved file format,
 * loading with the personal parameter kept, rejection of malformed files without side effects,
 * header-only info reads, listing, and failed or interrupted saves. The PresetFolders fixture
 * redirects the resource roots, so savePreset, listUserPresets and listFactoryPresets work only
 * inside the test folder. Loads go through a SmallParameterProcessor's tree. Each assertion
 * compares that tree before and after, or reads back the written XML.
 */
#include <gtest/gtest.h>

#include "processor/session/PresetFiles.h"
#include "support/ResourceFolders.h"
#include "processor/session/StateCodec.h"
#include "processor/session/SessionTestSupport.h"
#include "support/Watchdog.h"

#include <csignal>

#if JUCE_WINDOWS
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace ombrix;
using namespace ombrix::presets;
using ombrix::testing::SmallParameterProcessor;
using ombrix::testing::TempFolder;

namespace
{
// Members are destroyed in reverse order, so the roots override ends before the temporary folder
// is removed.
struct PresetFolders
{
    TempFolder t;
    ScopedResourceRootsOverride roots { t / "module/plugin.so", t / "user" };
    // Where savePreset writes and listUserPresets looks, under the overridden user root.
    juce::File userPresets() const { return t / "user/presets/user"; }
};

// Builds a minimal preset document from a root tag, a state wrapper tag and a raw body, with
// version 1 and the name N.
juce::String presetText (const juce::String& root, const juce::String& stateTag, const juce::String& body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " version=\"1\" name=\"N\">"
                                                                    "<"
           + stateTag + ">" + body + "</" + stateTag + "></" + root + ">";
}
} // namespace

TEST (PresetFiles, Sanitiser)
{
    struct Case
    {
        juce::String in, out;
    };
    // Characters that file names forbid, and control characters such as tab and code 1, become
    // underscores. DEL (127), non-ASCII letters, "..", and a tilde inside a name are kept. A
    // leading tilde is replaced. Surrounding blanks are trimmed, and a name left empty becomes
    // Untitled.
    const Case cases[] = {
        { "My: Mix/Master?", "My_ Mix_Master_" },
        { "a\"b*c<d>e\\f|g", "a_b_c_d_e_f_g" },
        { juce::String ("tab\there") + juce::String::charToString (1) + "x", "tab_here_x" },
        { "", "Untitled" },
        { "    ", "Untitled" },
        { "  padded  ", "padded" },
        { juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e \xe2\x99\xab"),
          juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f"
                                  "e \xe2\x99\xab") },
        { juce::String ("del") + juce::String::charToString (127), juce::String ("del") + juce::String::charToString (127) },
        { "~root", "_root" },
        { "~", "_" },
        { "..", ".." },
        { "a~b", "a~b" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitisePresetName (c.in), c.out) << c.in;

    // Long names are cut to fit a file name, on a character boundary.
    const auto longName = sanitisePresetName (juce::String::repeatedString (juce::CharPointer_UTF8 ("\xc3\xa9"), 300));
    // Each repeated character is two UTF-8 bytes, so 300 of them make 600 bytes. Cut to 100
    // characters, the name is exactly 200 bytes, and no two-byte character is split.
    EXPECT_LE (longName.getNumBytesAsUTF8(), 200u);
    EXPECT_EQ (longName.length(), 100);
}

TEST (PresetFiles, SaveWritesTheFormat)
{
    PresetFolders f;
    SmallParameterProcessor p;
    p.set ("input-gain", 2.5f);
    p.set ("output-oversampling", 3.0f);

    const auto file = savePreset ("My: Mix/Master?", "cat", p.tree, "me");
    ASSERT_EQ (file, f.userPresets().getChildFile ("My_ Mix_Master_.omb262preset"));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "CR LF line ends only";
    EXPECT_FALSE (text.contains ("output-oversampling"));

    const auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "OmbrixPreset");
    juce::StringArray attributes;
    for (int i = 0; i < xml->getNumAttributes(); ++i)
        attributes.add (xml->getAttributeName (i));
    // The root's attributes are expected in exactly this order.
    EXPECT_EQ (attributes, juce::StringArray ({ "version", "name", "author", "category", "created" }));
    EXPECT_EQ (xml->getStringAttribute ("name"), "My: Mix/Master?");
    EXPECT_EQ (xml->getStringAttribute ("author"), "me");
    EXPECT_EQ (xml->getStringAttribute ("category"), "cat");
    EXPECT_TRUE (juce::Time::fromISO8601 (xml->getStringAttribute ("created")).toMilliseconds() > 0);
    auto* state = xml->getChildByName ("OmbrixState");
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getNumChildElements(), 1);
    EXPECT_EQ (state->getChildElement (0)->getTagName(), "OMBRIX_STATE");
    // After the personal parameter is stripped, the inner state holds four children.
    EXPECT_EQ (state->getChildElement (0)->getNumChildElements(), 4);

    const auto info = readPresetInfo (file);
    EXPECT_EQ (info.name, "My: Mix/Master?");
    // readPresetInfo reads the version attribute back as 1.
    EXPECT_EQ (info.version, 1);

    // A blank name is saved as Untitled.
    EXPECT_EQ (savePreset ("   ", {}, p.tree, {}), f.userPresets().getChildFile ("Untitled.omb262preset"));
    // A leading tilde cannot move the file out of the user folder.
    EXPECT_EQ (savePreset ("~evil", {}, p.tree, {}).getParentDirectory(), f.userPresets());
}

TEST (PresetFiles, SavingTwiceKeepsOneFileWithTheSecondState)
{
    PresetFolders f;
    SmallParameterProcessor p;
    p.set ("input-gain", 1.0f);
    const auto first = savePreset ("Same", {}, p.tree, {});
    p.set ("input-gain", -6.0f);
    const auto second = savePreset ("Same", {}, p.tree, {});
    EXPECT_EQ (first, second);
    EXPECT_EQ (listUserPresets().size(), 1);

    p.set ("input-gain", 0.0f);
    ASSERT_TRUE (loadPreset (second, p.tree));
    EXPECT_FLOAT_EQ (p.get ("input-gain"), -6.0f);
}

TEST (PresetFiles, LoadKeepsThePersonalParameterAndDefaultsTheRest)
{
    PresetFolders f;
    SmallParameterProcessor p;
    p.set ("input-gain", 4.0f);
    p.set ("compressor-soft", 1.0f);
    // The file holds NaN and infinite values, the personal parameter set to 3, and an id the
    // processor lacks.
    const auto file = f.t.write ("x.omb262preset", presetText ("OmbrixPreset", "OmbrixState",
                                                               "<OMBRIX_STATE><PARAM id=\"input-gain\" value=\"nan\"/><PARAM id=\"output-oversampling\" value=\"3\"/>"
                                                               "<PARAM id=\"compressor-makeup\" value=\"inf\"/><PARAM id=\"unknown\" value=\"1\"/></OMBRIX_STATE>"));

    p.set ("output-oversampling", 2.0f);
    ASSERT_TRUE (loadPreset (file, p.tree));
    EXPECT_FLOAT_EQ (p.get ("output-oversampling"), 2.0f) << "personal value kept even when the file holds one";
    // Non-finite values load as 0, and the unknown id is ignored.
    EXPECT_FLOAT_EQ (p.get ("input-gain"), 0.0f) << "non-finite loads as 0";
    EXPECT_FLOAT_EQ (p.get ("compressor-makeup"), 0.0f);
    // compressor-soft was 1 before the load but is absent from the file, so the load resets it to
    // its default, 0.
    EXPECT_FLOAT_EQ (p.get ("compressor-soft"), 0.0f) << "not mentioned: default";

    // Without the personal parameter in the file it is appended, so it keeps its value too.
    const auto without = f.t.write ("y.omb262preset", presetText ("OmbrixPreset", "OmbrixState",
                                                                  "<OMBRIX_STATE><PARAM id=\"input-gain\" value=\"1\"/></OMBRIX_STATE>"));
    ASSERT_TRUE (loadPreset (without, p.tree));
    EXPECT_FLOAT_EQ (p.get ("output-oversampling"), 2.0f);
    EXPECT_FLOAT_EQ (p.get ("input-gain"), 1.0f);
}

TEST (PresetFiles, LoadRejectionChangesNothing)
{
    PresetFolders f;
    SmallParameterProcessor p;
    p.set ("input-gain", 4.0f);
    // The whole state is captured as XML, so each refused load can be checked for any change at
    // all.
    const auto before = p.tree.copyState().toXmlString();

    struct Case
    {
        const char* what;
        juce::String text;
    };
    // The refused shapes are: a wrong root, no state wrapper, an empty or text-only wrapper,
    // unterminated XML, a document type declaration, an empty file, and a processing instruction
    // followed by stray text before the state.
    const Case cases[] = {
        { "other root", presetText ("SomePreset", "OmbrixState", "<OMBRIX_STATE/>") },
        { "no state child", "<OmbrixPreset><Other><OMBRIX_STATE/></Other></OmbrixPreset>" },
        { "empty state child", presetText ("OmbrixPreset", "OmbrixState", "") },
        { "text only state child", presetText ("OmbrixPreset", "OmbrixState", "hello") },
        { "broken xml", "<OmbrixPreset><OmbrixState><OMBRIX_STATE>" },
        { "document type", "<!DOCTYPE x SYSTEM \"/etc/passwd\"><OmbrixPreset><OmbrixState><OMBRIX_STATE/></OmbrixState></OmbrixPreset>" },
        { "empty file", "" },
        { "instruction before text", presetText ("OmbrixPreset", "OmbrixState", "<?x?>\r\n b<OMBRIX_STATE/>") },
    };
    for (const auto& c : cases)
    {
        // Each case runs under a Watchdog labelled with the case name.
        ombrix::testing::Watchdog watchdog (c.what);
        const auto file = f.t.write ("bad.omb262preset", c.text);
        EXPECT_FALSE (loadPreset (file, p.tree)) << c.what;
        EXPECT_EQ (p.tree.copyState().toXmlString(), before) << c.what;
        (void) readPresetInfo (file); // as the preset menu does for every file
    }
    EXPECT_FALSE (loadPreset (f.t / "missing.omb262preset", p.tree));
    // A folder passed as the preset file is refused like a missing file.
    EXPECT_FALSE (loadPreset (f.t.folder, p.tree)) << "a folder is not a preset";
}

TEST (PresetFiles, LoadAcceptsCaseVariantsAndKeepsTheStateType)
{
    PresetFolders f;
    SmallParameterProcessor p;
    // The root and wrapper tags are matched case-insensitively. Leading text is skipped, and the
    // state element's own tag is ignored.
    const auto file = f.t.write ("v.omb262preset", presetText ("ombrixpreset", "OMBRIXSTATE",
                                                               "text<SomeOtherRoot><PARAM id=\"input-gain\" value=\"-3\"/><Favourites/><OmbrixPreviousValues/></SomeOtherRoot>"));
    ASSERT_TRUE (loadPreset (file, p.tree));
    EXPECT_FLOAT_EQ (p.get ("input-gain"), -3.0f);
    // The loaded state keeps the processor's own type, not the file's SomeOtherRoot.
    EXPECT_EQ (p.tree.state.getType(), stateIds::state);
    // Favourites carried in a preset file are not taken into the live state.
    EXPECT_FALSE (p.tree.state.getChildWithName (stateIds::favourites).isValid());
}

TEST (PresetFiles, ReadInfoFallbacks)
{
    PresetFolders f;
    // There is no name attribute here, so readPresetInfo falls back to the file name. The other
    // attributes are read as written.
    const auto noName = f.t.write ("Nameless.omb262preset", "<OmbrixPreset author=\"a\" category=\"c\" created=\"t\"/>");
    const auto info = readPresetInfo (noName);
    EXPECT_EQ (info.name, "Nameless");
    EXPECT_EQ (info.author, "a");
    EXPECT_EQ (info.category, "c");
    EXPECT_EQ (info.created, "t");
    EXPECT_EQ (info.version, 1);

    // A missing file and a broken one both yield empty text fields, with version still 1.
    for (const auto& file : { f.t / "missing.omb262preset", f.t.write ("broken.omb262preset", "<Omb") })
    {
        const auto empty = readPresetInfo (file);
        EXPECT_TRUE (empty.name.isEmpty() && empty.author.isEmpty() && empty.created.isEmpty());
        EXPECT_EQ (empty.version, 1);
    }
}

TEST (PresetFiles, PersonalParameterHelpers)
{
    EXPECT_TRUE (isPersonalParameter ("output-oversampling"));
    // Matching is exact and case-sensitive.
    EXPECT_FALSE (isPersonalParameter ("Output-Oversampling"));
    EXPECT_FALSE (isPersonalParameter ("output-gain"));

    juce::ValueTree tree (stateIds::state);
    tree.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "output-oversampling" } }), nullptr);
    juce::ValueTree nested ("Group");
    juce::ValueTree param (stateIds::param, { { stateIds::id, "a" } });
    param.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "output-oversampling" } }), nullptr);
    nested.appendChild (param, nullptr);
    nested.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "output-oversampling" } }), nullptr);
    // The tree has three places for the id: a top-level PARAM, a PARAM nested inside a PARAM, and
    // a PARAM inside a non-PARAM group.
    tree.appendChild (nested, nullptr);

    // The top-level match and the one inside Group are removed; the one inside a PARAM stays.
    stripPersonalParameters (tree);
    EXPECT_EQ (tree.getNumChildren(), 1);
    EXPECT_EQ (nested.getNumChildren(), 1);
    EXPECT_EQ (param.getNumChildren(), 1) << "PARAM children are not descended into";

    // Patching: the first matching PARAM in depth-first order takes the current value.
    juce::ValueTree current (stateIds::state);
    current.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "output-oversampling" }, { stateIds::value, 2 } }), nullptr);
    juce::ValueTree preset (stateIds::state);
    juce::ValueTree group ("Group");
    group.appendChild (juce::ValueTree (stateIds::param, { { stateIds::id, "output-oversampling" }, { stateIds::value, 0 } }), nullptr);
    preset.appendChild (group, nullptr);
    // The match inside Group takes the current value 2 in place, and nothing is appended to the
    // preset.
    patchPersonalPreferences (preset, current);
    EXPECT_EQ ((int) group.getChild (0).getProperty (stateIds::value), 2);
    EXPECT_EQ (preset.getNumChildren(), 1);

    juce::ValueTree bare (stateIds::state);
    // When the preset lacks the parameter, a child is appended holding the current value.
    patchPersonalPreferences (bare, current);
    ASSERT_EQ (bare.getNumChildren(), 1);
    EXPECT_EQ ((int) bare.getChild (0).getProperty (stateIds::value), 2);

    juce::ValueTree untouched (stateIds::state);
    // If the current tree has no value to copy, the preset is left unchanged.
    patchPersonalPreferences (untouched, juce::ValueTree (stateIds::state));
    EXPECT_EQ (untouched.getNumChildren(), 0) << "nothing to copy when the current tree lacks it";
}

TEST (PresetFiles, ListingOrderSubfoldersAndCyclicLinks)
{
    PresetFolders f;
    const auto root = f.userPresets();
    f.t.write ("user/presets/user/beta.omb262preset", "<OmbrixPreset/>");
    f.t.write ("user/presets/user/alpha.omb262preset", "<OmbrixPreset/>");
    f.t.write ("user/presets/user/Bravo.omb262preset", "<OmbrixPreset/>");
    f.t.write ("user/presets/user/sub/deeper/Charlie.omb262preset", "<OmbrixPreset/>");
    f.t.write ("user/presets/user/notes.txt", "x");
    // Besides the user presets, the fixtures add a text file, a preset two folders down and a
    // preset outside the user folder.
    f.t.write ("outside/Delta.omb262preset", "<OmbrixPreset/>");

#if JUCE_WINDOWS
    // Links need a privilege on Windows that a user's preset folder does not come with.
    const juce::StringArray expected ({ "alpha", "beta", "Bravo", "Charlie" });
#else
    // A link to the outside folder is followed; links back up the tree are not walked again.
    ASSERT_EQ (::symlink ((f.t / "outside").getFullPathName().toRawUTF8(), root.getChildFile ("linked").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink (root.getFullPathName().toRawUTF8(), root.getChildFile ("sub/loop").getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (::symlink ("..", root.getChildFile ("sub/deeper/up").getFullPathName().toRawUTF8()), 0);
    // Names are ordered case-insensitively (alpha, beta, Bravo), then the subfolder's Charlie,
    // then Delta through the link. notes.txt is left out, and the looping links add no duplicates.
    const juce::StringArray expected ({ "alpha", "beta", "Bravo", "Charlie", "Delta" });
#endif

    juce::StringArray names;
    for (const auto& file : listUserPresets())
        names.add (file.getFileNameWithoutExtension());
    EXPECT_EQ (names, expected);

    // With no factory folder under the overridden roots, the factory list is empty.
    EXPECT_TRUE (listFactoryPresets().isEmpty()) << "no factory folder: nothing, and never the user folder";
    // A missing folder lists as empty.
    EXPECT_TRUE (listPresetFiles (f.t / "missing").isEmpty());
}

// A save that cannot be written leaves the preset that was there as it was.
TEST (PresetFiles, AFailedSaveKeepsTheOldFile)
{
    PresetFolders f;
    SmallParameterProcessor p;
    const auto target = savePreset ("Keep", {}, p.tree, {});
    ASSERT_TRUE (target.existsAsFile());
    const auto before = target.loadFileAsString();
    // Changing a value makes any successful overwrite differ from the saved text, so an unchanged
    // file proves that nothing was written.
    p.tree.getParameter ("input-gain")->setValueNotifyingHost (0.9f);

#if JUCE_WINDOWS
    // The preset held open without sharing by another program (a sync client, a scanner):
    // it can be neither replaced nor removed until that program lets go.
    {
        // A share mode of 0 keeps any other handle from opening, replacing or deleting the file
        // while this one is open.
        HANDLE held = CreateFileW (target.getFullPathName().toWideCharPointer(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE (held, INVALID_HANDLE_VALUE);
        // A failed save returns the default juce::File.
        EXPECT_EQ (savePreset ("Keep", {}, p.tree, {}), juce::File());
        CloseHandle (held);
    }
#else
    // A folder that refuses new files (permissions do not stop root).
    if (::geteuid() != 0)
    {
        // Mode 0555 removes write permission on the folder, so no temporary file can be created
        // beside the target.
        ASSERT_EQ (::chmod (f.userPresets().getFullPathName().toRawUTF8(), 0555), 0);
        EXPECT_EQ (savePreset ("Keep", {}, p.tree, {}), juce::File());
        EXPECT_EQ (target.loadFileAsString(), before);
        // Write permission is given back, so the later checks and the folder's removal can
        // proceed.
        ASSERT_EQ (::chmod (f.userPresets().getFullPathName().toRawUTF8(), 0755), 0);
    }

    // A disk that takes no more than a few bytes of any file (a file-size limit holds for root too).
    {
        // While this object lives, files are capped at 64 bytes and SIGXFSZ is ignored. A write
        // past the cap then fails with an error instead of ending the process, and the destructor
        // restores both settings.
        struct FileSizeLimit
        {
            rlimit previous {};
            void (*previousHandler) (int) = nullptr;
            FileSizeLimit()
            {
                ::getrlimit (RLIMIT_FSIZE, &previous);
                previousHandler = ::signal (SIGXFSZ, SIG_IGN);
                rlimit small = previous;
                // 64 bytes is less than the XML header and root element, so any save must fail
                // partway through writing.
                small.rlim_cur = 64;
                ::setrlimit (RLIMIT_FSIZE, &small);
            }
            ~FileSizeLimit()
            {
                ::setrlimit (RLIMIT_FSIZE, &previous);
                ::signal (SIGXFSZ, previousHandler);
            }
        };
        const FileSizeLimit limit;
        EXPECT_EQ (savePreset ("Keep", {}, p.tree, {}), juce::File());
    }
#endif
    EXPECT_EQ (target.loadFileAsString(), before);
    // A recursive search of the user folder. Only the original preset may remain, so a temporary
    // file left by a failed save would show up here.
    auto left = f.userPresets().findChildFiles (juce::File::findFiles, true, "*");
    juce::StringArray leftNames;
    for (const auto& file : left)
        leftNames.add (file.getFileName());
    EXPECT_EQ (left.size(), 1) << "no temporary file is left: " << leftNames.joinIntoString (", ");
}

// A save writes beside its target first; that file is no preset to any listing, even
// when a crash leaves it behind.
TEST (PresetFiles, TheTemporaryFileOfASaveIsNoPreset)
{
    PresetFolders f;
    SmallParameterProcessor p;
    const auto target = savePreset ("Punchy Master", {}, p.tree, {});
    ASSERT_TRUE (target.existsAsFile());

    const auto temporary = temporaryFileFor (target);
    EXPECT_EQ (temporary.getParentDirectory(), target.getParentDirectory());
    EXPECT_NE (temporary, temporaryFileFor (target)) << "two saves at once do not share one";
    // This leaves a temporary file with full preset content behind, as an interrupted save would.
    ASSERT_TRUE (temporary.replaceWithText (target.loadFileAsString()));

    const auto listed = listUserPresets();
    ASSERT_EQ (listed.size(), 1);
    // The listing skips the temporary file even though its content is a valid preset.
    EXPECT_EQ (listed[0], target);
}
