/*
 * Keeps two maps from parameter identifier to real-unit value, previous and settled, and falls
 * back to the processor's live parameters for an identifier the map lacks. A real value is a
 * ranged parameter's normalised value, clamped to 0..1, mapped through its range and snapped to a
 * legal value. snapshot and restorePrevious read the processor before locking and then replace
 * both maps under the lock. The getters hold the lock only for the map lookup and read the
 * processor without it.
 */
#include "processor/session/ParameterValueStore.h"
#include "processor/session/StateCodec.h"

namespace ombrix
{
namespace
{
float realValueOf (const juce::RangedAudioParameter& p)
{
    const auto& range = p.getNormalisableRange();
    // Clamping first keeps a stray normalised value inside the range: with a 0..10 range, a value
    // of 1.2 yields 10.
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, p.getValue())));
}
} // namespace

std::optional<float> ParameterValueStore::currentRealValue (const juce::AudioProcessor& processor, const juce::String& id)
{
    // A linear scan that skips non-ranged parameters; the first ranged one with a matching
    // identifier gives the value.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return realValueOf (*ranged);
    return std::nullopt;
}

ParameterValueStore::Map ParameterValueStore::currentValues (const juce::AudioProcessor& processor)
{
    Map values;
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p))
            values[ranged->getParameterID()] = realValueOf (*ranged);
    return values;
}

void ParameterValueStore::snapshot (const juce::AudioProcessor& processor)
{
    auto values = currentValues (processor);
    const juce::ScopedLock sl (lock);
    // Copied into previous before being moved into settled, so both maps hold the same values
    // afterwards.
    previous = values;
    settled = std::move (values);
}

float ParameterValueStore::get (const Map& map, const juce::String& id, const juce::AudioProcessor& processor) const
{
    {
        const juce::ScopedLock sl (lock);
        // The inner block releases the lock before the fallback, so the processor is queried
        // unlocked.
        if (const auto it = map.find (id); it != map.end())
            return it->second;
    }
    return currentRealValue (processor, id).value_or (0.0f);
}

float ParameterValueStore::getPrevious (const juce::String& id, const juce::AudioProcessor& processor) const
{
    return get (previous, id, processor);
}

float ParameterValueStore::getSettled (const juce::String& id, const juce::AudioProcessor& processor) const
{
    return get (settled, id, processor);
}

void ParameterValueStore::setPrevious (const juce::String& id, float value)
{
    const juce::ScopedLock sl (lock);
    previous[id] = value;
}

void ParameterValueStore::setSettled (const juce::String& id, float value)
{
    const juce::ScopedLock sl (lock);
    settled[id] = value;
}

juce::ValueTree ParameterValueStore::previousValuesToTree() const
{
    juce::ValueTree tree (stateIds::previousValues);
    tree.setProperty (stateIds::version, 1, nullptr);

    const juce::ScopedLock sl (lock);
    for (const auto& [id, value] : previous)
    {
        juce::ValueTree entry (stateIds::previousValue);
        entry.setProperty (stateIds::id, id, nullptr).setProperty (stateIds::value, (double) value, nullptr);
        tree.appendChild (entry, nullptr);
    }
    return tree;
}

void ParameterValueStore::restorePrevious (const juce::ValueTree& previousValues, const juce::AudioProcessor& processor)
{
    Map restored;
    for (const auto& child : previousValues)
    {
        const auto id = child.getProperty (stateIds::id).toString();
        if (id.isNotEmpty())
        {
            // Narrowing a double beyond the float range is undefined; keep it at the edge.
            const auto v = (double) child.getProperty (stateIds::value);
            // For example, a saved 1e40 comes back as the largest float, about 3.4e38.
            restored[id] = (float) juce::jlimit ((double) -std::numeric_limits<float>::max(),
                                                 (double) std::numeric_limits<float>::max(), v);
        }
    }
    // Settled values are never read from the saved tree; they are the parameters' values at the
    // moment of restoring.
    auto current = currentValues (processor);

    const juce::ScopedLock sl (lock);
    previous = std::move (restored);
    settled = std::move (current);
}

} // namespace ombrix
