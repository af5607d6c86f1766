/*
 * Holds the built-in knob table and a per-skin table of VU meter specs, and lets a JSON controls
 * file adjust both. The knob rows are copied once into a process-wide static array. After that,
 * loadControlsConfig can overwrite three angles per knob, matched by parameter id, and rebuilds
 * the VU map from scratch. findKnobSpec and getVuSkinSpec read these two shared tables. A pointer
 * from findKnobSpec points into the static array and stays valid for the program's life, but it
 * sees any later config loads.
 */
#include "gui/skin/ControlSpecs.h"

#include "support/BoundedJson.h"
#include "gui/skin/SkinData.h"

namespace ombrix::gui
{
namespace
{
// One built-in knob: its identifier, three angles, the unit suffix appended to shown values, the
// number of decimals shown, and whether the value is a frequency.
struct Row
{
    const char* identifier;
    float image, min, max;
    const char* unit;
    int decimals;
    bool frequency;
};

// clang-format off
    constexpr Row knobRows[numKnobSpecs] = {
        // clang-format off
        { "input-gain",              0.0f,   -130.0f, 130.0f, " dB", 1, false },
        { "output-gain",             0.0f,   -130.0f, 130.0f, " dB", 1, false },
        { "inputtransformer-drive",  -135.0f, -135.0f, 135.0f, " %", 0, false },
    // clang-format on
    { "outputtransformer-drive", -135.0f, -135.0f, 135.0f, " %", 0, false },
    // clang-format off
        { "filter-highcut",          135.0f, -155.0f, 135.0f, "",    2, true  },
        { "filter-lowcut",           -135.0f, -135.0f, 155.0f, "",   0, true  },
        { "subcomp-threshold",       0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "subcomp-xover",           0.0f,   -160.0f, 140.0f, "",    0, true  },
        { "subcomp-attack",          0.0f,   -160.0f, 140.0f, " ms", 0, false },
        { "subcomp-release",         0.0f,   -160.0f, 140.0f, " ms", 0, false },
        { "subcomp-makeup",          0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "subcomp-ratio",           0.0f,   -150.0f, 150.0f, ":1",  1, false },
        { "subcomp-parallel",        0.0f,   -160.0f, 140.0f, " %",  0, false },
        { "hfcomp-threshold",        0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "hfcomp-xover",            0.0f,   -160.0f, 140.0f, "",    0, true  },
        { "hfcomp-attack",           0.0f,   -160.0f, 140.0f, " ms", 0, false },
        { "hfcomp-release",          0.0f,   -160.0f, 140.0f, " ms", 0, false },
        { "hfcomp-makeup",           0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "hfcomp-ratio",            0.0f,   -150.0f, 150.0f, ":1",  1, false },
        { "hfcomp-parallel",         0.0f,   -160.0f, 140.0f, " %",  0, false },
        { "hfsoftclip-threshold",    0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "hfsoftclip-xover",        0.0f,   -160.0f, 140.0f, "",    0, true  },
        { "hfsoftclip-makeup",       0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "hfsoftclip-parallel",     0.0f,   -160.0f, 140.0f, " %",  0, false },
        { "compressor-threshold",    0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "compressor-xover",        0.0f,   -160.0f, 140.0f, "",    0, true  },
        { "compressor-attack",       0.0f,   -160.0f, 140.0f, " ms", 0, false },
        { "compressor-release",      0.0f,   -160.0f, 140.0f, " ms", 0, false },
        { "compressor-makeup",       0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "compressor-ratio",        0.0f,   -150.0f, 150.0f, ":1",  1, false },
        { "compressor-parallel",     0.0f,   -160.0f, 140.0f, " %",  0, false },
        { "eq-hi-freq",              0.0f,   -160.0f, 140.0f, "",    0, true  },
        { "eq-hi-gain",              0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "eq-mid-freq",             0.0f,   -160.0f, 140.0f, "",    0, true  },
        { "eq-midlow-freq",          0.0f,   -160.0f, 140.0f, "",    0, true  },
        { "eq-midlow-gain",          0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "eq-mid-gain",             0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "eq-low-freq",             0.0f,   -160.0f, 140.0f, "",    0, true  },
        { "eq-low-gain",             0.0f,   -160.0f, 140.0f, " dB", 1, false },
        { "width-width",             0.0f,   -140.0f, 150.0f, " %",  0, false },
        { "width-space",             0.0f,   -140.0f, 150.0f, " %",  0, false },
        { "width-monosum",           0.0f,   -140.0f, 150.0f, "",    0, true  },
        { "output-parallel-mix",     135.0f, -135.0f, 135.0f, " %",  0, false },
    // clang-format on
};
// clang-format on

// An angle beyond a full turn each way is a typing error, not a design.
constexpr double maxAngleMagnitude = 360.0;
// Pivot offsets are clamped to the largest canvas a skin may have, so an offset can never reach
// past any allowed canvas.
constexpr double maxOffsetMagnitude = SkinLimits::maxCanvasMultiple * SkinLimits::maxCanvasSide;

// Writes the field only when the key holds a finite number, so a missing or bad key keeps the
// current angle. For example, 500 is stored as 360 and -720 as -360.
void readAngle (const juce::var& object, const char* name, float& field)
{
    double value = 0.0;
    if (BoundedJson::readFiniteNumber (object, name, value))
        field = (float) juce::jlimit (-maxAngleMagnitude, maxAngleMagnitude, value);
}

// Unlike readAngle, always yields a value. A missing or non-finite key gives the fallback, and a
// number is clamped to plus or minus the limit.
float readOrDefault (const juce::var& object, const char* name, float fallback, double limit)
{
    double value = 0.0;
    if (! BoundedJson::readFiniteNumber (object, name, value))
        return fallback;
    return (float) juce::jlimit (-limit, limit, value);
}
} // namespace

std::array<KnobSpec, numKnobSpecs> builtInKnobSpecs()
{
    std::array<KnobSpec, numKnobSpecs> table;
    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& r = knobRows[i];
        // The identifier is passed twice, so one string fills both the name used for lookup and
        // the id matched by the config loader.
        table[i] = KnobSpec { r.identifier, r.identifier, r.image, r.min, r.max, r.unit, r.decimals, r.frequency };
    }
    return table;
}

std::array<KnobSpec, numKnobSpecs>& knobSpecs()
{
    // Built on first call. Overrides from loadControlsConfig change this copy, and knobRows is
    // left as it was.
    static auto table = builtInKnobSpecs();
    return table;
}

std::map<juce::String, VuSkinSpec>& vuPerSkin()
{
    static std::map<juce::String, VuSkinSpec> table;
    return table;
}

// Linear search; with duplicate names, the first match wins. Returns null for an unknown name.
const KnobSpec* findKnobSpec (const juce::String& controlName)
{
    for (const auto& spec : knobSpecs())
        if (spec.controlName == controlName)
            return &spec;
    return nullptr;
}

VuSkinSpec getVuSkinSpec (const juce::String& skinName)
{
    const auto& table = vuPerSkin();
    const auto found = table.find (skinName);
    // A skin absent from the map, including every skin before any config load, gets a
    // default-constructed VuSkinSpec.
    return found != table.end() ? found->second : VuSkinSpec {};
}

void loadControlsConfig (const juce::File& file)
{
    // A missing file or a root that is not an object returns before the VU map is cleared. Earlier
    // settings then stay in force.
    if (! file.existsAsFile())
        return;

    const auto root = BoundedJson::parseFile (file);
    if (! BoundedJson::isObject (root))
        return;

    if (auto* knobs = root["knobs"].getDynamicObject())
    {
        // Keys that match no knob's parameter id are ignored. Values that are not objects are
        // skipped.
        for (const auto& member : knobs->getProperties())
        {
            if (! BoundedJson::isObject (member.value))
                continue;

            for (auto& spec : knobSpecs())
            {
                if (spec.parameterId != member.name.toString())
                    continue;
                readAngle (member.value, "imageAngleDeg", spec.imageAngleDeg);
                readAngle (member.value, "minAngleDeg", spec.minAngleDeg);
                readAngle (member.value, "maxAngleDeg", spec.maxAngleDeg);
                // Stops at the first spec with this id. Knob overrides are never reset, so a later
                // file that omits a knob leaves that knob's earlier angles in place.
                break;
            }
        }
    }

    auto& vu = vuPerSkin();
    // Unlike the knob table, the VU map is rebuilt on every successful load. A skin missing from
    // the new file falls back to defaults.
    vu.clear();

    if (auto* skins = root["vu_per_skin"].getDynamicObject())
    {
        for (const auto& member : skins->getProperties())
        {
            if (! BoundedJson::isObject (member.value))
                continue;

            // Each field falls back to its own default, so a skin entry may give only the fields
            // it changes.
            const VuSkinSpec defaults;
            const auto& v = member.value;
            VuSkinSpec spec;
            spec.minAngleDeg = readOrDefault (v, "minAngleDeg", defaults.minAngleDeg, maxAngleMagnitude);
            spec.maxAngleDeg = readOrDefault (v, "maxAngleDeg", defaults.maxAngleDeg, maxAngleMagnitude);
            spec.inputPivotOffsetX = readOrDefault (v, "inputPivotOffsetX", defaults.inputPivotOffsetX, maxOffsetMagnitude);
            spec.inputPivotOffsetY = readOrDefault (v, "inputPivotOffsetY", defaults.inputPivotOffsetY, maxOffsetMagnitude);
            spec.outputPivotOffsetX = readOrDefault (v, "outputPivotOffsetX", defaults.outputPivotOffsetX, maxOffsetMagnitude);
            spec.outputPivotOffsetY = readOrDefault (v, "outputPivotOffsetY", defaults.outputPivotOffsetY, maxOffsetMagnitude);
            // A repeated skin name replaces the earlier entry.
            vu[member.name.toString()] = spec;
        }
    }
}

} // namespace ombrix::gui
