#include "processor/Ombrix262Processor.h"

namespace ombrix
{

Ombrix262Processor::Ombrix262Processor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
}

Ombrix262Processor::~Ombrix262Processor() = default;

void Ombrix262Processor::prepareToPlay (double, int) {}
void Ombrix262Processor::releaseResources() {}

bool Ombrix262Processor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    return in == out && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

void Ombrix262Processor::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) {}
void Ombrix262Processor::processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) {}

juce::AudioProcessorEditor* Ombrix262Processor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

} // namespace ombrix

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new ombrix::Ombrix262Processor();
}
