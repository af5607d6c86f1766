#pragma once

// Line and bar charts drawn with the framework's software renderer into an image, for
// the measure command's PNG files. Needs no display.

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <vector>

namespace ombrix::host
{

class Plot
{
public:
    struct Axis
    {
        juce::String label;
        double min = 0.0, max = 1.0;
        bool logarithmic = false;
        std::vector<double> ticks;                   // empty: chosen from the range
        std::function<juce::String (double)> format; // empty: plain number
    };

    enum class Style
    {
        line,
        dashed,
        points,
        bars
    };

    struct Series
    {
        juce::String name;
        std::vector<double> x, y;
        juce::Colour colour;
        Style style = Style::line;
    };

    Plot (juce::String title, Axis x, Axis y);

    void add (Series series) { series_.push_back (std::move (series)); }
    // A line of text in the upper left corner of the plotting area.
    void addNote (const juce::String& note) { notes.add (note); }
    // Where the legend goes when the data fill the upper right corner.
    void putLegendBottomRight() { legendAtBottom = true; }

    void draw (juce::Graphics& g, juce::Rectangle<int> area) const;

    // A colour for the n-th of several traces, easy to tell apart on white.
    static juce::Colour traceColour (int index);

private:
    float toX (double x, juce::Rectangle<float> plotArea) const;
    float toY (double y, juce::Rectangle<float> plotArea) const;
    std::vector<double> ticksOf (const Axis& axis) const;

    juce::String title;
    Axis xAxis, yAxis;
    std::vector<Series> series_;
    juce::StringArray notes;
    bool legendAtBottom = false;
};

// Stacks the plots vertically into one image and writes it as PNG.
bool writePlots (const std::vector<const Plot*>& plots, int width, int heightEach, const juce::File& file);

// Tick label helpers.
juce::String formatHertz (double hz);

} // namespace ombrix::host
