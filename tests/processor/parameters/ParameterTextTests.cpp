/*
 * Checks how parameters turn values into display text and back: the host's text for sample values
 * in each unit, a round trip through text at every legal position of every parameter, the parsing
 * of typed short forms, and that a comma-decimal global locale changes neither formatting nor
 * parsing. The helpers find a parameter by id in the processor's tree and render real values
 * through that parameter's own normalisation.
 */
#include <gtest/gtest.h>

#include <locale>

#include "processor/Ombrix262Processor.h"
#include "processor/parameters/ParameterLayout.h"
#include "processor/parameters/ParameterText.h"

namespace
{
// Throws instead of dereferencing null, so a mistyped id fails the test with its name rather than
// crashing it.
juce::RangedAudioParameter& parameter (ombrix::Ombrix262Processor& processor, const char* id)
{
    auto* p = processor.getParameterTree().getParameter (id);
    if (p == nullptr)
        throw std::runtime_error (std::string ("no parameter ") + id);
    return *p;
}

juce::String textAt (ombrix::Ombrix262Processor& processor, const char* id, float realValue)
{
    auto& p = parameter (processor, id);
    // The real value is normalised first because getText takes the 0..1 value; 64 is the longest
    // text allowed.
    return p.getText (p.convertTo0to1 (realValue), 64);
}

// A locale that writes a comma as its decimal mark, as many users' systems do.
struct CommaDecimals : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
};
} // namespace

TEST (ParameterText, FloatTextsCarryTheirUnits)
{
    ombrix::Ombrix262Processor processor;
    // Frequencies can switch to kHz and keep the digits the value needs, so 3150 shows as 3.15 kHz
    // and 16001 as 16.001 kHz, while 110 stays in Hz; ratios end in :1.
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } cases[] {
        // clang-format off
        { "input-gain",              -6.0f,   "-6.0 dB" },
        { "output-gain",              0.0f,   "0.0 dB" },
        { "compressor-threshold",    -8.5f,   "-8.5 dB" },
        { "inputtransformer-drive",  110.0f,  "110 %" },
        { "eq-low-freq",             110.0f,  "110 Hz" },
        { "eq-hi-freq",              12000.0f, "12.0 kHz" },
        { "eq-mid-freq",             3150.0f, "3.15 kHz" },
        { "filter-highcut",          16001.0f, "16.001 kHz" },
        { "compressor-attack",       80.0f,   "80 ms" },
        { "compressor-release",      1000.0f, "1000 ms" },
        { "compressor-parallel",     50.0f,   "50 %" },
        { "width-width",             -100.0f, "-100 %" },
        { "compressor-ratio",        4.0f,    "4.0:1" },
        { "subcomp-ratio",           12.0f,   "12.0:1" },
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_EQ (textAt (processor, c.id, c.value), juce::String (c.text)) << c.id;
}

TEST (ParameterText, EveryParameterReadsBackItsOwnText)
{
    // What a host shows, typed back into its field, must land on the same value: for the
    // floats at every step of the travel, for the choices and switches at every position.
    ombrix::Ombrix262Processor processor;
    for (const auto& spec : ombrix::parameterTable())
    {
        SCOPED_TRACE (spec.id);
        auto& p = parameter (processor, spec.id);
        const auto& range = p.getNormalisableRange();
        // Counts interval steps across the range, so a range of -12..12 with interval 0.1 gives
        // 240 positions; the bound of 24000 keeps a very fine range from making the loop run too
        // long.
        const int positions = juce::roundToInt ((range.end - range.start) / range.interval);
        ASSERT_LE (positions, 24000);
        for (int i = 0; i <= positions; ++i)
        {
            // Snapping keeps float accumulation from landing between legal steps, where the value
            // could not come back exactly.
            const float real = range.snapToLegalValue (range.start + (float) i * range.interval);
            const auto text = p.getText (p.convertTo0to1 (real), 64);
            const float back = p.convertFrom0to1 (p.getValueForText (text));
            ASSERT_FLOAT_EQ (back, real) << text;
        }
        if (spec.kind == ombrix::ParameterSpec::Kind::floating)
        {
            EXPECT_NE (spec.unit, ombrix::ParameterSpec::Unit::none);
        }
    }
}

TEST (ParameterText, TypedShortFormsAreUnderstood)
{
    using Unit = ombrix::ParameterSpec::Unit;
    // Typed input may drop the space, the unit or its prefix, use seconds for a milliseconds
    // parameter, carry a leading plus or be padded with spaces; each must parse into the
    // parameter's own unit, so 0.08 s gives 80.
    const struct
    {
        Unit unit;
        const char* typed;
        float value;
    } cases[] {
        // clang-format off
        { Unit::hertz,        "12k",       12000.0f },
        { Unit::hertz,        "12.5 kHz",  12500.0f },
        { Unit::hertz,        "12000",     12000.0f },
        { Unit::hertz,        "110hz",     110.0f },
        { Unit::milliseconds, "0.08 s",    80.0f },
        { Unit::milliseconds, "80ms",      80.0f },
        { Unit::ratio,        "4:1",       4.0f },
        { Unit::ratio,        "3.5",       3.5f },
        { Unit::decibels,     "\xe2\x88\x92" "6 dB", -6.0f },
        { Unit::decibels,     "+6",        6.0f },
        { Unit::percent,      " 50 % ",    50.0f },
        // clang-format on
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (ombrix::parseParameterValue (c.unit, juce::CharPointer_UTF8 (c.typed)), c.value) << c.typed;
}

TEST (ParameterText, ThePointStaysWhateverTheLocale)
{
    // The locale owns the new facet and deletes it; the old global locale is kept so it can be put
    // back.
    const auto previous = std::locale::global (std::locale (std::locale::classic(), new CommaDecimals));
    const auto text = ombrix::formatParameterValue (ombrix::ParameterSpec::Unit::ratio, 0.1f, 3.5f);
    const auto kilo = ombrix::formatParameterValue (ombrix::ParameterSpec::Unit::hertz, 1.0f, 3150.0f);
    const float back = ombrix::parseParameterValue (ombrix::ParameterSpec::Unit::decibels, "-6.5 dB");
    // The global locale is restored before any expectation runs, so the tests that follow see the
    // previous one.
    std::locale::global (previous);

    EXPECT_EQ (text, "3.5:1");
    EXPECT_EQ (kilo, "3.15 kHz");
    EXPECT_FLOAT_EQ (back, -6.5f);
}
