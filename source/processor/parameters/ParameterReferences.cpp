/*
 * Builds the handles the audio thread reads, one per layout parameter, grouped by section. For
 * each identifier, bind finds its row in parameterTable, then picks where the handle will read
 * from: the parameter's LiveValue atomic when the tree's parameter is one, else the tree's raw
 * value, else an unwritten atomic holding the layout default. All lookups by string happen here,
 * while ParameterReferences is constructed; afterwards each handle only loads through a stored
 * pointer, so the tree's parameters must outlive the handles.
 */
#include "processor/parameters/ParameterReferences.h"

#include <cstring>

#include "processor/parameters/LiveParameters.h"
#include "processor/parameters/ParameterIds.h"

namespace ombrix
{
namespace
{
// Linear search by string comparison over all 85 rows. The first match wins, and an identifier
// absent from the layout gives -1. It runs once per bind and once more per float default, so the
// cost grows with the square of the table size, but it is paid only while the references are
// built.
int layoutRow (const char* id) noexcept
{
    const auto& table = parameterTable();
    for (std::size_t i = 0; i < table.size(); ++i)
        if (std::strcmp (table[i].id, id) == 0)
            return (int) i;
    return -1;
}

// What a parameter the tree lacks reads: its layout default, which no one writes.
const std::atomic<float>& layoutDefault (int row) noexcept
{
    // Atomics can be neither copied nor moved, so the array cannot be filled from a returned
    // value; the constructor default-builds it and stores each default in place.
    struct Defaults
    {
        std::array<std::atomic<float>, numParameters> values;
        Defaults()
        {
            // Row i holds the defaultValue of table row i: a float's default in real units, a
            // choice's default index, or a switch's 0 or 1. A missing switch whose default is 1
            // therefore reads on, since 1 > 0.5.
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i].store (parameterTable()[i].defaultValue);
        }
    };
    // Built once on the first call, with the language guarding concurrent first calls, and const
    // afterwards. Every missing parameter of every instance shares these atomics, and they outlive
    // any handle.
    static const Defaults defaults;
    // row must be a valid layout row, 0 to 84; bind calls this only after checking row >= 0.
    return defaults.values[(std::size_t) row];
}
} // namespace

// Returns the atomic a handle will read for the identifier, trying three sources in order. The
// layout supplies the expected kind and, when it is needed, the default.
const std::atomic<float>& ParameterBinder::bind (const char* id, ParameterSpec::Kind kind) const
{
    // Searches the table again on each call; a name absent from the layout gives -1.
    const int row = layoutRow (id);
    // Binding a name the layout does not have, or as another kind, is a slip in this file.
    jassert (row >= 0 && parameterTable()[(std::size_t) row].kind == kind);

    // The parameter's own live value, not the tree's copy, which trails a host's automation.
    const std::atomic<float>* source = nullptr;
    // For a name the tree lacks, getParameter returns null and the dynamic_cast of null is null.
    // Control then falls through to getRawParameterValue, which also returns null for that name. A
    // parameter of any other class is read through the tree's raw value.
    if (const auto* live = dynamic_cast<const LiveValue*> (tree.getParameter (id)))
        source = &live->liveValue();
    else
        source = tree.getRawParameterValue (id);
    // Only a name the layout has can fall back to a default. The shared atomic is never written,
    // so such a parameter reads its layout default for as long as the handle exists.
    if (source == nullptr && row >= 0)
        source = &layoutDefault (row);
    // The record receives the same pointer the handle will read, so a coverage check can compare
    // sources as well as identifiers. push_back may allocate.
    if (record != nullptr)
        record->push_back ({ id, kind, source });
    return *source;
}

// Supplies FloatParameter's NaN fallback: the layout defaultValue of the identifier's row, or 0
// for a name the layout lacks.
float ParameterBinder::defaultOf (const char* id) noexcept
{
    const int row = layoutRow (id);
    return row >= 0 ? parameterTable()[(std::size_t) row].defaultValue : 0.0f;
}

// Binds each section's handles with designated initialisers, which C++ requires in field
// declaration order; the sections themselves are built in member order. Each call must use the
// kind the layout gives that identifier: floating for a float row, choice for a choice row, toggle
// for a boolean row. A mismatch trips the assertion in bind in debug builds. A float bound here
// that reads NaN returns its layout default from get.
ParameterReferences::ParameterReferences (const ParameterBinder& b)
    : input {
          .gain = b.floating (ParameterIds::inputGain),
          .circuit = b.choice (ParameterIds::inputCircuitSelector),
          .trueRail = b.choice (ParameterIds::inputTrueRail),
          .enable = b.toggle (ParameterIds::inputEnable),
      },
      inputTransformer {
          .model = b.choice (ParameterIds::inputTransformerModel),
          .drive = b.floating (ParameterIds::inputTransformerDrive),
          .enable = b.toggle (ParameterIds::inputTransformerEnable),
      },
      filter {
          .model = b.choice (ParameterIds::filterModel),
          .highCut = b.floating (ParameterIds::filterHighcut),
          .lowCut = b.floating (ParameterIds::filterLowcut),
          .sharp = b.toggle (ParameterIds::filterSharp),
          .preTransformer = b.toggle (ParameterIds::filterPreTx),
          .enable = b.toggle (ParameterIds::filterEnable),
      },
      subCompressor {
          .model = b.choice (ParameterIds::subcompModel),
          .threshold = b.floating (ParameterIds::subcompThreshold),
          .crossover = b.floating (ParameterIds::subcompXover),
          .attack = b.floating (ParameterIds::subcompAttack),
          .release = b.floating (ParameterIds::subcompRelease),
          .ratio = b.floating (ParameterIds::subcompRatio),
          .makeup = b.floating (ParameterIds::subcompMakeup),
          .parallel = b.floating (ParameterIds::subcompParallel),
          .soft = b.toggle (ParameterIds::subcompSoft),
          .postCompressor = b.toggle (ParameterIds::subcompPostComp),
          .enable = b.toggle (ParameterIds::subcompEnable),
          .link = b.toggle (ParameterIds::subcompLink),
      },
      hfCompressor {
          .model = b.choice (ParameterIds::hfcompModel),
          .threshold = b.floating (ParameterIds::hfcompThreshold),
          .crossover = b.floating (ParameterIds::hfcompXover),
          .attack = b.floating (ParameterIds::hfcompAttack),
          .release = b.floating (ParameterIds::hfcompRelease),
          .ratio = b.floating (ParameterIds::hfcompRatio),
          .makeup = b.floating (ParameterIds::hfcompMakeup),
          .parallel = b.floating (ParameterIds::hfcompParallel),
          .soft = b.toggle (ParameterIds::hfcompSoft),
          .postCompressor = b.toggle (ParameterIds::hfcompPostComp),
          .enable = b.toggle (ParameterIds::hfcompEnable),
          .link = b.toggle (ParameterIds::hfcompLink),
      },
      softClip {
          .model = b.choice (ParameterIds::hfsoftclipModel),
          .threshold = b.floating (ParameterIds::hfsoftclipThreshold),
          .crossover = b.floating (ParameterIds::hfsoftclipXover),
          .makeup = b.floating (ParameterIds::hfsoftclipMakeup),
          .parallel = b.floating (ParameterIds::hfsoftclipParallel),
          .soft = b.toggle (ParameterIds::hfsoftclipSoft),
          .postCompressor = b.toggle (ParameterIds::hfsoftclipPostComp),
          .enable = b.toggle (ParameterIds::hfsoftclipEnable),
          .link = b.toggle (ParameterIds::hfsoftclipLink),
      },
      compressor {
          .model = b.choice (ParameterIds::compressorModel),
          .threshold = b.floating (ParameterIds::compressorThreshold),
          .crossover = b.floating (ParameterIds::compressorXover),
          .attack = b.floating (ParameterIds::compressorAttack),
          .release = b.floating (ParameterIds::compressorRelease),
          .ratio = b.floating (ParameterIds::compressorRatio),
          .makeup = b.floating (ParameterIds::compressorMakeup),
          .parallel = b.floating (ParameterIds::compressorParallel),
          .soft = b.toggle (ParameterIds::compressorSoft),
          .enable = b.toggle (ParameterIds::compressorEnable),
          .link = b.toggle (ParameterIds::compressorLink),
          .amokLimiter = b.toggle (ParameterIds::compressorAmokLimiter),
      },
      eq {
          .model = b.choice (ParameterIds::eqModel),
          .highFreq = b.floating (ParameterIds::eqHiFreq),
          .highGain = b.floating (ParameterIds::eqHiGain),
          .midFreq = b.floating (ParameterIds::eqMidFreq),
          .midGain = b.floating (ParameterIds::eqMidGain),
          .midLowFreq = b.floating (ParameterIds::eqMidLowFreq),
          .midLowGain = b.floating (ParameterIds::eqMidLowGain),
          .lowFreq = b.floating (ParameterIds::eqLowFreq),
          .lowGain = b.floating (ParameterIds::eqLowGain),
          .sharp = b.toggle (ParameterIds::eqSharp),
          .preCompressor = b.toggle (ParameterIds::eqPreComp),
          .enable = b.toggle (ParameterIds::eqEnable),
      },
      width {
          .width = b.floating (ParameterIds::widthWidth),
          .space = b.floating (ParameterIds::widthSpace),
          .monoSum = b.floating (ParameterIds::widthMonoSum),
          .enable = b.toggle (ParameterIds::widthEnable),
      },
      outputTransformer {
          .model = b.choice (ParameterIds::outputTransformerModel),
          .drive = b.floating (ParameterIds::outputTransformerDrive),
          .enable = b.toggle (ParameterIds::outputTransformerEnable),
      },
      output {
          .termination = b.choice (ParameterIds::outputTermination),
          .oversampling = b.choice (ParameterIds::outputOversampling),
          .age = b.choice (ParameterIds::outputAge),
          .gain = b.floating (ParameterIds::outputGain),
          .parallelMix = b.floating (ParameterIds::outputParallelMix),
          .autoGain = b.toggle (ParameterIds::outputAutoGain),
          .noiseEnabled = b.toggle (ParameterIds::outputNoiseEnabled),
          .mains60Hz = b.toggle (ParameterIds::outputMains60Hz),
      }
{
}

} // namespace ombrix
