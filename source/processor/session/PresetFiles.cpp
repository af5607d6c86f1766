/*
 * Reads, writes and lists preset files: an XML document whose root carries name, author, category,
 * created and version attributes and whose state child, when present, wraps the parameter tree.
 * Writing cuts the live tree to parameter state, strips the personal parameter and replaces the
 * target through a temporary file. Reading matches tags ignoring case and hands the first element
 * under the state tag to the codec. Applying patches the current personal value in, replaces the
 * tree, then re-announces every ranged parameter to the host. Listing walks subfolders once per
 * canonical path and sorts by name, then path.
 */
#include "processor/session/PresetFiles.h"
#include "support/BoundedFileRead.h"
#include "support/BoundedXml.h"
#include "processor/parameters/ParameterIds.h"
#include "support/ResourceFolders.h"
#include "support/WholeFileWrite.h"
#include "processor/session/StateCodec.h"

#include <filesystem>
#include <set>
#include <vector>

namespace ombrix::presets
{
namespace
{
const char* const presetRootTag = "OmbrixPreset";
const char* const presetStateTag = "OmbrixState";
// The identifiers that isPersonalParameter, stripPersonalParameters and patchPersonalPreferences
// all loop over; a preset neither saves nor overrides them.
const char* const personalParameters[] = { ParameterIds::personalParameter };

// Leaves room for the extension within the usual 255-byte file-name limit.
constexpr size_t maxFileNameBytes = 200;

// Keeps whole code points until the next would pass maxBytes, never splitting one: with maxBytes
// 4, "abé" (1 + 1 + 2 bytes) is returned as it is, while "abcé" (5 bytes) stops at "abc".
juce::String truncateToBytes (const juce::String& text, size_t maxBytes)
{
    if (text.getNumBytesAsUTF8() <= maxBytes)
        return text;

    juce::String result;
    size_t bytes = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        const auto size = juce::CharPointer_UTF8::getBytesRequiredFor (c);
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        result += juce::String::charToString (c);
    }
    return result;
}

// The document through a temporary file that replaces the target only when
// every byte reached it.
bool writeWhole (const juce::File& target, const juce::XmlElement& document)
{
    juce::MemoryOutputStream text;
    // Serialised into memory first, with default format options, so WholeFileWrite gets the whole
    // document and its byte count in one call.
    document.writeTo (text, {});
    return WholeFileWrite::replace (target, temporaryFileFor (target), text.getData(), text.getDataSize());
}

// Deeper than any preset collection; keeps the walk's own recursion bounded.
constexpr int maxFolderDepth = 32;

void collectPresetFiles (const juce::File& folder, std::set<std::filesystem::path>& visited,
                         juce::Array<juce::File>& found, juce::Array<juce::File>* folders, int depth)
{
    // The starting folder is depth 0, so at most 33 levels are walked, counting it.
    if (depth > maxFolderDepth)
        return;

    // Links are followed, but a folder reached twice (a link back to an
    // ancestor, or two links to one place) is walked only once.
    std::error_code error;
    const auto canonical = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
    // A folder whose canonical path cannot be resolved is skipped with everything beneath it and
    // is not added to folders.
    if (error || ! visited.insert (canonical).second)
        return;
    if (folders != nullptr)
        folders->add (folder);

    // Children are listed with "*" and filtered here, so subfolders are found whatever their
    // names.
    const auto wildcard = juce::String ("*") + presetFileExtension;
    // Not recursive: the walk recurses by hand so it can count depth and skip folders already
    // visited. The extension matches ignoring case wherever file names are not case sensitive.
    for (const auto& entry : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
    {
        // Only readable regular files once links are resolved: a preset's
        // name on a FIFO, a socket or a link to a device is no preset.
        if (entry.isDirectory())
            collectPresetFiles (entry, visited, found, folders, depth + 1);
        else if (entry.getFileName().matchesWildcard (wildcard, ! juce::File::areFileNamesCaseSensitive())
                 && BoundedFileRead::isRegularFile (entry) && entry.hasReadAccess())
            found.add (entry);
    }
}
} // namespace

juce::File temporaryFileFor (const juce::File& target)
{
    // Hidden, and without the preset extension at its end, so no listing takes a
    // half-written preset (or one a crash left behind) for a preset.
    return WholeFileWrite::temporaryFor (target);
}

bool isPersonalParameter (const juce::String& identifier)
{
    for (const auto* personal : personalParameters)
        if (identifier == personal)
            return true;
    return false;
}

juce::String sanitisePresetName (const juce::String& name)
{
    juce::String result;
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        // Control characters and the listed characters become underscores, so no separator
        // survives: "A/B: C" becomes "A_B_ C".
        const bool replace = c < 32 || juce::String ("\"*/:<>?\\|").containsChar (c);
        result += juce::String::charToString (replace ? (juce::juce_wchar) '_' : c);
    }

    // Trimmed again after the cut, which can leave a space at the end; a name left empty becomes
    // Untitled.
    result = truncateToBytes (result.trim(), maxFileNameBytes).trim();

    // The framework resolves a leading "~" against a home folder.
    if (result.startsWithChar ('~'))
        result = "_" + result.substring (1);

    return result.isEmpty() ? juce::String ("Untitled") : result;
}

void stripPersonalParameters (juce::ValueTree& tree)
{
    // Walks backwards so that removing a child does not shift the indices still to visit.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        // A PARAM is never searched inside; any other node is searched recursively, at any depth.
        if (child.hasType (stateIds::param))
        {
            if (isPersonalParameter (child.getProperty (stateIds::id).toString()))
                tree.removeChild (i, nullptr);
        }
        else
        {
            stripPersonalParameters (child);
        }
    }
}

void patchPersonalPreferences (juce::ValueTree& presetTree, const juce::ValueTree& currentTree)
{
    if (! presetTree.isValid() || ! currentTree.isValid())
        return;

    for (const auto* personal : personalParameters)
    {
        juce::ValueTree current;
        // Only direct children of the current tree are searched, and the first matching PARAM
        // supplies the value.
        for (const auto& child : currentTree)
        {
            if (child.hasType (stateIds::param) && child.getProperty (stateIds::id).toString() == personal)
            {
                current = child;
                break;
            }
        }
        if (! current.isValid())
            continue;
        const auto value = current.getProperty (stateIds::value);

        // Depth first in child order; a "PARAM" of another id ends its branch.
        bool patched = false;
        // Children are pushed last first so they pop in document order; the first matching PARAM
        // ends the search, so only one copy is patched even if the preset holds more.
        std::vector<juce::ValueTree> pending { presetTree };
        while (! pending.empty() && ! patched)
        {
            auto node = pending.back();
            pending.pop_back();

            if (node.hasType (stateIds::param))
            {
                if (node.getProperty (stateIds::id).toString() == personal)
                {
                    node.setProperty (stateIds::value, value, nullptr);
                    patched = true;
                }
                continue;
            }
            for (int i = node.getNumChildren(); --i >= 0;)
                pending.push_back (node.getChild (i));
        }

        // A preset lacking the personal PARAM gets one appended at its top level, so the current
        // value survives the replace.
        if (! patched)
        {
            juce::ValueTree param (stateIds::param);
            param.setProperty (stateIds::id, personal, nullptr).setProperty (stateIds::value, value, nullptr);
            presetTree.appendChild (param, nullptr);
        }
    }
}

void applyParameterState (juce::AudioProcessorValueTreeState& tree, const juce::ValueTree& state)
{
    auto applied = StateCodec::toParameterState (state);
    // A state that does not convert leaves the parameters as they were, and nothing is announced.
    if (! applied.isValid())
        return;
    // Patched before the replace, so the personal parameter keeps the value it has now instead of
    // taking the preset's.
    patchPersonalPreferences (applied, tree.copyState());
    tree.replaceState (applied);
    announceAppliedValues (tree);
}

void announceAppliedValues (juce::AudioProcessorValueTreeState& tree)
{
    // Every ranged parameter of the processor is announced, not only those the state mentioned.
    for (auto* parameter : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;

        // The legal value the parameter holds (a switch keeps an off-grid
        // normalised value as it was written), normalised again.
        const float target = ranged->convertTo0to1 (ranged->convertFrom0to1 (ranged->getValue()));
        // Sent for each parameter, changed or not, so a host holding an off-grid value is
        // overwritten.
        ranged->setValueNotifyingHost (target);

        // Where the range cannot reproduce the value exactly, the host is told
        // what it will read back.
        if (const float held = ranged->getValue(); held != target)
            ranged->sendValueChangedMessageToListeners (held);
    }
}

bool writePresetXml (const juce::File& target, const juce::String& name, const juce::String& category,
                     juce::AudioProcessorValueTreeState& tree, const juce::String& author,
                     const juce::String& created)
{
    juce::XmlElement root (presetRootTag);
    root.setAttribute ("version", 1);
    root.setAttribute ("name", StateLimits::limitName (name));
    root.setAttribute ("author", StateLimits::limitName (author));
    root.setAttribute ("category", StateLimits::limitName (category));
    // A supplied creation stamp is kept as given; otherwise the current time is written as ISO
    // 8601.
    root.setAttribute ("created", created.isNotEmpty() ? created : juce::Time::getCurrentTime().toISO8601 (true));

    auto state = StateCodec::toParameterState (tree.copyState());
    // Stripped so a preset never carries the user's personal setting into another session.
    stripPersonalParameters (state);

    // If the state yields no XML, the preset is still written with only its root attributes.
    if (auto xml = state.createXml())
        root.createNewChildElement (presetStateTag)->addChildElement (xml.release());

    return writeWhole (target, root);
}

juce::File savePreset (const juce::String& name, const juce::String& category,
                       juce::AudioProcessorValueTreeState& tree, const juce::String& author)
{
    // The sanitised form is used only for the file name; the document keeps the typed name, passed
    // through limitName.
    const auto fileName = sanitisePresetName (name);
    const auto folder = ensureUserPresetsDirectory();
    if (! folder.isDirectory())
        return {};

    const auto target = folder.getChildFile (fileName + presetFileExtension);
    if (target.getParentDirectory() != folder)
        return {};

    return writePresetXml (target, name, category, tree, author, {}) ? target : juce::File();
}

juce::ValueTree readPresetParameters (const juce::File& file)
{
    const auto xml = BoundedXml::parse (file, StateLimits::presetFile);
    if (xml == nullptr || ! BoundedXml::hasTagIgnoringCase (*xml, presetRootTag))
        return {};

    const auto* stateElement = BoundedXml::findChildIgnoringCase (*xml, presetStateTag);
    // Only the first element inside the state child is taken as the parameter tree; tags match
    // ignoring case.
    const auto* parameters = stateElement != nullptr ? BoundedXml::firstChildElement (*stateElement) : nullptr;
    if (parameters == nullptr)
        return {};

    return StateCodec::parameterStateFromXml (*parameters);
}

void applyPresetParameters (const juce::ValueTree& parameters, juce::AudioProcessorValueTreeState& tree)
{
    applyParameterState (tree, parameters);
}

bool loadPreset (const juce::File& file, juce::AudioProcessorValueTreeState& tree)
{
    const auto loaded = readPresetParameters (file);
    if (! loaded.isValid())
        return false;

    applyPresetParameters (loaded, tree);
    return true;
}

PresetInfo readPresetInfo (const juce::File& file)
{
    PresetInfo info;
    const auto xml = BoundedXml::parse (file, StateLimits::presetFile);
    if (xml == nullptr || ! BoundedXml::hasTagIgnoringCase (*xml, presetRootTag))
        return info;

    // A missing name attribute falls back to the file name; a present but empty one stays empty,
    // and loadFile then falls back on its own.
    info.name = xml->hasAttribute ("name") ? xml->getStringAttribute ("name") : file.getFileNameWithoutExtension();
    info.author = xml->getStringAttribute ("author");
    info.category = xml->getStringAttribute ("category");
    info.created = xml->getStringAttribute ("created");
    info.version = xml->getIntAttribute ("version", 1);
    return info;
}

juce::Array<juce::File> listPresetFiles (const juce::File& folder, juce::Array<juce::File>* foldersWalked)
{
    juce::Array<juce::File> found;
    // A path that is not a folder lists nothing and leaves foldersWalked untouched.
    if (! folder.isDirectory())
        return found;

    std::set<std::filesystem::path> visited;
    collectPresetFiles (folder, visited, found, foldersWalked, 0);

    // Each key made once: a folder of thousands sorts without a string per comparison.
    std::vector<std::pair<juce::String, juce::File>> sorted;
    sorted.reserve ((size_t) found.size());
    for (const auto& file : found)
        sorted.emplace_back (file.getFileNameWithoutExtension(), file);
    // Names compare ignoring case; equal names, such as two "Pad" presets in different subfolders,
    // fall back to full path so the order is the same in every listing.
    std::stable_sort (sorted.begin(), sorted.end(), [] (const auto& a, const auto& b) {
        const auto byName = a.first.compareIgnoreCase (b.first);
        return byName != 0 ? byName < 0 : a.second.getFullPathName() < b.second.getFullPathName();
    });

    juce::Array<juce::File> result;
    result.ensureStorageAllocated ((int) sorted.size());
    for (auto& entry : sorted)
        result.add (std::move (entry.second));
    return result;
}

juce::Array<juce::File> listFactoryPresets()
{
    return listPresetFiles (getFactoryPresetsDirectory());
}

juce::Array<juce::File> listUserPresets()
{
    return listPresetFiles (getUserPresetsDirectory());
}

} // namespace ombrix::presets
