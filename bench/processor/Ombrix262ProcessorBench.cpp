// The headline figure: ten seconds of stereo programme material at 48 kHz through the
// whole chain in blocks of 512, every section on and working, at each oversampling
// factor. Reported per factor: the real-time factor on one core, the ratio to the bare
// global up- and down-sampling at that factor, and each section's share of the time.

#include "processor/Ombrix262Processor.h"
#include "processor/engine/GlobalOversamplers.h"
#include "processor/parameters/ParameterIds.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <random>

namespace
{
namespace id = ombrix::ParameterIds;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// Ten seconds unless OMBRIX_BENCH_SECONDS asks for fewer: profilers that run the chain
// fifty times slower than real time still finish quickly on a short programme.
const int kSeconds = [] {
    const char* text = std::getenv ("OMBRIX_BENCH_SECONDS");
    const int asked = text != nullptr ? std::atoi (text) : 0;
    return asked >= 1 && asked <= 10 ? asked : 10;
}();
const int kSamples = (int) kRate * kSeconds;

double threadSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

// Programme-like material around -10 dBFS RMS: a bass line, chords, a hi-hat-like noise
// burst and a kick every half second, slightly different per channel.
const juce::AudioBuffer<float>& programme()
{
    static const juce::AudioBuffer<float> buffer = [] {
        juce::AudioBuffer<float> b (2, kSamples);
        std::mt19937 random (262);
        std::uniform_real_distribution<double> noise (-1.0, 1.0);
        constexpr double twoPi = 6.283185307179586;
        for (int i = 0; i < kSamples; ++i)
        {
            const double t = i / kRate;
            const double beat = std::fmod (t, 0.5);
            const double kick = 0.5 * std::exp (-beat * 18.0) * std::sin (twoPi * (50.0 + 60.0 * std::exp (-beat * 30.0)) * beat);
            const double bass = 0.18 * std::sin (twoPi * (55.0 + 27.5 * (double) ((int) (t * 0.5) % 3)) * t);
            const double hat = (std::fmod (t + 0.25, 0.5) < 0.03 ? 0.08 : 0.01) * noise (random);
            for (int ch = 0; ch < 2; ++ch)
            {
                const double chords = 0.07 * (std::sin (twoPi * 220.0 * t + ch) + std::sin (twoPi * 277.2 * t) + std::sin (twoPi * 329.6 * t + 0.5 * ch));
                b.setSample (ch, i, (float) (kick + bass + chords + hat + 0.005 * noise (random)));
            }
        }
        return b;
    }();
    return buffer;
}

void set (ombrix::Ombrix262Processor& p, const char* identifier, float value)
{
    auto* parameter = p.getParameterTree().getParameter (identifier);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Every section on and working: the compressors and the clipper well over threshold,
// the transformers driven, the filter cutting, the EQ boosting and cutting, width and space.
std::unique_ptr<ombrix::Ombrix262Processor> makeWorkingProcessor (int oversamplingIndex, int circuit)
{
    auto p = std::make_unique<ombrix::Ombrix262Processor>();
    p->getInstanceVariation().setSeed (0x5eed5eed5eed5eedull);
    set (*p, id::outputOversampling, (float) (oversamplingIndex - 1));
    set (*p, id::inputCircuitSelector, (float) circuit);
    set (*p, id::inputGain, 4.0f);
    set (*p, id::inputTransformerDrive, 150.0f);
    set (*p, id::outputTransformerDrive, 150.0f);
    set (*p, id::filterLowcut, 30.0f);
    set (*p, id::filterHighcut, 19000.0f);
    set (*p, id::subcompThreshold, -16.0f);
    set (*p, id::hfcompThreshold, -18.0f);
    set (*p, id::hfsoftclipThreshold, -15.0f);
    set (*p, id::compressorThreshold, -16.0f);
    set (*p, id::eqHiGain, 3.0f);
    set (*p, id::eqMidGain, -2.0f);
    set (*p, id::eqMidLowGain, 1.5f);
    set (*p, id::eqLowGain, 2.0f);
    set (*p, id::widthWidth, 30.0f);
    set (*p, id::widthSpace, 25.0f);
    p->setRateAndBufferSizeDetails (kRate, kBlock);
    p->prepareToPlay (kRate, kBlock);
    return p;
}

void renderProgramme (ombrix::Ombrix262Processor& p)
{
    const auto& source = programme();
    juce::AudioBuffer<float> block (2, kBlock);
    juce::MidiBuffer midi;
    for (int start = 0; start + kBlock <= kSamples; start += kBlock)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, start, kBlock);
        p.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
}

double bareOversamplingSeconds (int index)
{
    auto os = ombrix::GlobalOversamplers::make<float> (index);
    os->initProcessing (kBlock);
    const auto& source = programme();
    juce::AudioBuffer<float> block (2, kBlock);
    const double start = threadSeconds();
    for (int s = 0; s + kBlock <= kSamples; s += kBlock)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, source, ch, s, kBlock);
        juce::dsp::AudioBlock<float> host (block);
        auto up = os->processSamplesUp (host);
        benchmark::DoNotOptimize (up.getChannelPointer (0));
        os->processSamplesDown (host);
    }
    return threadSeconds() - start;
}

// Each configured section run on its own over the programme at the oversampled rate.
void reportSectionShares (benchmark::State& state, ombrix::Ombrix262Processor& p, int index, double chainSeconds)
{
    auto& chain = p.getSignalChainForMeasurement();
    const int factor = 1 << index;
    const int m = kBlock * factor;
    // Ten seconds at the oversampled rate, in oversampled blocks: the programme, held.
    std::vector<double> left ((size_t) m), right ((size_t) m);
    const auto& source = programme();

    const auto time = [&] (const std::function<void (double*, double*, int)>& run) {
        const double start = threadSeconds();
        for (int s = 0; s + kBlock <= kSamples; s += kBlock)
        {
            for (int j = 0; j < m; ++j)
            {
                left[(size_t) j] = source.getSample (0, s + j / factor);
                right[(size_t) j] = source.getSample (1, s + j / factor);
            }
            run (left.data(), right.data(), m);
        }
        return threadSeconds() - start;
    };
    const auto perSample = [] (auto& section) {
        return [&section] (double* l, double* r, int n) {
            for (int j = 0; j < n; ++j)
                section.processSample (l[j], r[j]);
        };
    };

    const double copying = time ([] (double*, double*, int) {});
    const std::pair<const char*, std::function<void (double*, double*, int)>> sections[] = {
        { "%inTx", perSample (chain.inputTransformer) },
        { "%inStage", [&] (double* l, double* r, int n) { double* ch[] = { l, r }; chain.inputStage.processBlock (ch, 2, n); } },
        { "%filter", perSample (chain.filter) },
        { "%sub", perSample (chain.subCompressor) },
        { "%hf", perSample (chain.hfCompressor) },
        { "%clip", perSample (chain.hfSoftClip) },
        { "%comp", perSample (chain.compressor) },
        { "%eq", perSample (chain.eq) },
        { "%width", perSample (chain.width) },
        { "%outTx", perSample (chain.outputTransformer) },
        { "%extraTx", perSample (chain.extraTransformer) },
        { "%xtalk", perSample (chain.crosstalk) },
    };
    for (const auto& [name, run] : sections)
        if (chain.isExtraTransformerActive() || juce::String (name) != "%extraTx")
            state.counters[name] = 100.0 * std::max (0.0, time (run) - copying) / chainSeconds;
}

void BM_WholeChain (benchmark::State& state)
{
    const int index = (int) state.range (0);
    const int circuit = (int) state.range (1);
    programme(); // built before the clock runs
    auto p = makeWorkingProcessor (index, circuit);

    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        renderProgramme (*p);
        seconds += threadSeconds() - start;
    }
    const double perRender = seconds / (double) state.iterations();
    state.counters["rtf"] = kSeconds / perRender;
    const double bare = bareOversamplingSeconds (index);
    state.counters["xBareOS"] = perRender / bare;
    state.counters["%bareOS"] = 100.0 * bare / perRender;
    reportSectionShares (state, *p, index, perRender);
    state.SetLabel (juce::String (1 << index).toStdString() + "x, circuit " + std::to_string (circuit));
}

// The chain alone, for comparing builds on a busy machine: no section shares, so that many
// short repetitions fit, whose best stands least disturbed by other work.
void BM_WholeChainOnly (benchmark::State& state)
{
    const int index = (int) state.range (0);
    const int circuit = (int) state.range (1);
    programme();
    auto p = makeWorkingProcessor (index, circuit);

    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        renderProgramme (*p);
        seconds += threadSeconds() - start;
    }
    state.counters["rtf"] = kSeconds * (double) state.iterations() / seconds;
    state.SetLabel (juce::String (1 << index).toStdString() + "x, circuit " + std::to_string (circuit));
}

// One prepareToPlay of a working processor per factor: the CPU time a host waits on each
// re-preparation, the second of pre-roll through the chain included.
void BM_PrepareToPlay (benchmark::State& state)
{
    const int index = (int) state.range (0);
    const int circuit = (int) state.range (1);
    auto p = makeWorkingProcessor (index, circuit);

    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadSeconds();
        p->prepareToPlay (kRate, kBlock);
        seconds += threadSeconds() - start;
    }
    state.counters["cpuSeconds"] = seconds / (double) state.iterations();
    state.SetLabel (juce::String (1 << index).toStdString() + "x, circuit " + std::to_string (circuit));
}
} // namespace

BENCHMARK (BM_WholeChainOnly)
    ->Args ({ 1, 0 })
    ->Args ({ 4, 0 })
    ->Args ({ 1, 3 })
    ->Args ({ 4, 3 })
    ->Iterations (1)
    ->Unit (benchmark::kSecond);

BENCHMARK (BM_PrepareToPlay)
    ->ArgsProduct ({ { 1, 2, 3, 4 }, { 0 } })
    ->Args ({ 1, 3 })
    ->Args ({ 4, 3 })
    ->Iterations (3)
    ->Unit (benchmark::kMillisecond);

BENCHMARK (BM_WholeChain)
    ->ArgsProduct ({ { 1, 2, 3, 4 }, { 0 } })
    ->Args ({ 1, 3 })
    ->Args ({ 4, 3 })
    ->Iterations (1)
    ->Unit (benchmark::kSecond);
