/*
 * Draws Plot objects with the software renderer and writes them to PNG. draw paints, in order, a
 * white background, the title, grid lines with tick labels, both axis labels, the data series
 * clipped to the plotting area, then the legend and notes on top. toX and toY map data values to
 * pixels on linear or logarithmic axes, ticksOf picks the grid values, and writePlots stacks
 * several plots into one image before handing the encoded bytes to WholeFileWrite::replace.
 */
#include "Plot.h"
#include "support/WholeFileWrite.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace ombrix::host
{
namespace
{
// Pixel margins around the plotting area. The left margin holds the y tick labels and the rotated
// y label, and the bottom one holds the x tick labels and the x label.
constexpr float titleHeight = 30.0f, marginLeft = 70.0f, marginRight = 20.0f, marginBottom = 48.0f;

// Values within 1e-9 of an integer print with no decimals, others with two decimals below
// magnitude 1 and one above. For example, 3.0000000001 gives "3", 0.25 gives "0.25" and 12.5 gives
// "12.5".
juce::String plainNumber (double v)
{
    if (std::abs (v - std::round (v)) < 1.0e-9)
        return juce::String ((juce::int64) std::llround (v));
    return juce::String (v, std::abs (v) < 1.0 ? 2 : 1);
}
} // namespace

// 2000 gives "2k", 1500 gives "1.5k" and 500 gives "500".
juce::String formatHertz (double hz)
{
    if (hz >= 1000.0)
        return plainNumber (hz / 1000.0) + "k";
    return plainNumber (hz);
}

Plot::Plot (juce::String titleText, Axis x, Axis y) : title (std::move (titleText)), xAxis (std::move (x)), yAxis (std::move (y)) {}

// The index wraps modulo the palette size, so the eighth trace (index 7) reuses the first colour.
juce::Colour Plot::traceColour (int index)
{
    static const juce::uint32 colours[] = { 0xff1f5fb4, 0xffd62728, 0xff2c9a2c, 0xff8c4cbd, 0xffe07b00, 0xff17a3b8, 0xff7f7f7f };
    return juce::Colour (colours[(size_t) index % std::size (colours)]);
}

// t is 0 at min and 1 at max, and values outside the range land outside the area. A logarithmic
// axis needs min and x above zero. For example, on 20..20000, x = 200 gives t = 1/3.
float Plot::toX (double x, juce::Rectangle<float> a) const
{
    const double t = xAxis.logarithmic ? std::log (x / xAxis.min) / std::log (xAxis.max / xAxis.min)
                                       : (x - xAxis.min) / (xAxis.max - xAxis.min);
    return a.getX() + (float) t * a.getWidth();
}

float Plot::toY (double y, juce::Rectangle<float> a) const
{
    const double t = yAxis.logarithmic ? std::log (y / yAxis.min) / std::log (yAxis.max / yAxis.min)
                                       : (y - yAxis.min) / (yAxis.max - yAxis.min);
    // Screen y grows downward, so t is measured up from the bottom edge.
    return a.getBottom() - (float) t * a.getHeight();
}

std::vector<double> Plot::ticksOf (const Axis& axis) const
{
    // Explicit ticks are used exactly as given, even if some fall outside the range.
    if (! axis.ticks.empty())
        return axis.ticks;

    std::vector<double> ticks;
    if (axis.logarithmic)
    {
        // Puts 1, 2 and 5 in every decade from the one at or below min, with 0.1% slack so
        // endpoints survive rounding. On 20..20000 this gives 20, 50, 100, 200, 500, 1000, 2000,
        // 5000, 10000 and 20000.
        for (double decade = std::pow (10.0, std::floor (std::log10 (axis.min))); decade <= axis.max; decade *= 10.0)
            for (double m : { 1.0, 2.0, 5.0 })
                if (const double v = m * decade; v >= axis.min * 0.999 && v <= axis.max * 1.001)
                    ticks.push_back (v);
        return ticks;
    }

    const double span = axis.max - axis.min;
    // Aims at about eight intervals and rounds the step up to 1, 2, 2.5, 5 or 10 times a power of
    // ten. For example, -60..0 gives raw 7.5 and magnitude 1, so the step is 10 and the ticks run
    // from -60 to 0.
    const double raw = span / 8.0;
    const double magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
    double step = magnitude;
    for (double m : { 1.0, 2.0, 2.5, 5.0, 10.0 })
        if (m * magnitude >= raw)
        {
            step = m * magnitude;
            break;
        }
    // Starts at the first step multiple not below min. The tiny slack keeps max despite
    // accumulated error, and near-zero values are snapped to exact 0 so the label reads "0".
    for (double v = std::ceil (axis.min / step) * step; v <= axis.max + step * 1.0e-6; v += step)
        ticks.push_back (std::abs (v) < step * 1.0e-9 ? 0.0 : v);
    return ticks;
}

void Plot::draw (juce::Graphics& g, juce::Rectangle<int> bounds) const
{
    const auto area = bounds.toFloat();
    g.setColour (juce::Colours::white);
    g.fillRect (area);

    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (17.0f, juce::Font::bold));
    g.drawText (title, area.withHeight (titleHeight).reduced (8.0f, 0.0f), juce::Justification::centredLeft);

    const auto plotArea = area.withTrimmedTop (titleHeight + 6.0f).withTrimmedLeft (marginLeft).withTrimmedRight (marginRight).withTrimmedBottom (marginBottom);

    // Grid and tick labels.
    g.setFont (juce::Font (13.0f));
    for (double t : ticksOf (xAxis))
    {
        const float x = toX (t, plotArea);
        g.setColour (juce::Colour (0xffdddddd));
        g.drawVerticalLine (juce::roundToInt (x), plotArea.getY(), plotArea.getBottom());
        g.setColour (juce::Colours::black);
        const auto text = xAxis.format ? xAxis.format (t) : plainNumber (t);
        g.drawText (text, juce::Rectangle<float> (x - 40.0f, plotArea.getBottom() + 3.0f, 80.0f, 16.0f), juce::Justification::centred);
    }
    for (double t : ticksOf (yAxis))
    {
        const float y = toY (t, plotArea);
        g.setColour (juce::Colour (0xffdddddd));
        g.drawHorizontalLine (juce::roundToInt (y), plotArea.getX(), plotArea.getRight());
        g.setColour (juce::Colours::black);
        const auto text = yAxis.format ? yAxis.format (t) : plainNumber (t);
        g.drawText (text, juce::Rectangle<float> (area.getX(), y - 8.0f, marginLeft - 6.0f, 16.0f), juce::Justification::centredRight);
    }

    g.setColour (juce::Colours::black);
    g.drawRect (plotArea, 1.0f);
    g.drawText (xAxis.label, juce::Rectangle<float> (plotArea.getX(), plotArea.getBottom() + 22.0f, plotArea.getWidth(), 18.0f),
                juce::Justification::centred);
    {
        // The label's rectangle is laid out horizontally, centred on the rotation point, so the
        // -90° turn stands it along the left margin, reading upward.
        juce::Graphics::ScopedSaveState state (g);
        g.addTransform (juce::AffineTransform::rotation (-juce::MathConstants<float>::halfPi, area.getX() + 14.0f, plotArea.getCentreY()));
        g.drawText (yAxis.label, juce::Rectangle<float> (area.getX() + 14.0f - plotArea.getHeight() / 2.0f, plotArea.getCentreY() - 9.0f, plotArea.getHeight(), 18.0f),
                    juce::Justification::centred);
    }

    // Data, clipped to the plotting area.
    {
        juce::Graphics::ScopedSaveState state (g);
        // Keeps out-of-range data from painting over the labels and margins.
        g.reduceClipRegion (plotArea.toNearestInt());

        // Bar series are counted first so each gets an equal share of a group's width.
        int barSeries = 0;
        for (const auto& s : series_)
            barSeries += s.style == Style::bars ? 1 : 0;
        int barIndex = 0;

        for (const auto& s : series_)
        {
            const size_t points = std::min (s.x.size(), s.y.size());
            g.setColour (s.colour);
            if (s.style == Style::bars)
            {
                // Grouped bars around integer x positions, rising from the axis' bottom.
                const float slot = toX (1.0, plotArea) - toX (0.0, plotArea);
                const float width = slot * 0.8f / (float) std::max (barSeries, 1);
                for (size_t i = 0; i < points; ++i)
                {
                    const float left = toX (s.x[i], plotArea) - slot * 0.4f + width * (float) barIndex;
                    // Bars always rise from the area's bottom edge, not from y = 0, and the top is
                    // held inside the area.
                    const float top = juce::jlimit (plotArea.getY(), plotArea.getBottom(), toY (s.y[i], plotArea));
                    g.fillRect (juce::Rectangle<float> (left, top, width * 0.9f, plotArea.getBottom() - top));
                }
                ++barIndex;
                continue;
            }
            if (s.style == Style::points)
            {
                for (size_t i = 0; i < points; ++i)
                    g.fillEllipse (toX (s.x[i], plotArea) - 4.0f, toY (s.y[i], plotArea) - 4.0f, 8.0f, 8.0f);
                continue;
            }

            juce::Path path;
            bool started = false;
            for (size_t i = 0; i < points; ++i)
            {
                // A non-finite y ends the current subpath, leaving a gap instead of a jump.
                if (! std::isfinite (s.y[i]))
                {
                    started = false;
                    continue;
                }
                // y is held to 10 px beyond the area so huge values don't become remote
                // coordinates. The clip hides the overshoot.
                const juce::Point<float> p (toX (s.x[i], plotArea), juce::jlimit (plotArea.getY() - 10.0f, plotArea.getBottom() + 10.0f, toY (s.y[i], plotArea)));
                if (started)
                    path.lineTo (p);
                else
                    path.startNewSubPath (p);
                started = true;
            }
            const juce::PathStrokeType stroke (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
            if (s.style == Style::dashed)
            {
                juce::Path dashed;
                const float dashes[] = { 7.0f, 5.0f };
                // The dashed stroke comes back as an outline, so it is filled rather than stroked.
                stroke.createDashedStroke (dashed, path, dashes, 2);
                g.fillPath (dashed);
            }
            else
            {
                g.strokePath (path, stroke);
            }
        }
    }

    // Legend in the upper right corner, notes in the upper left.
    g.setFont (juce::Font (13.0f));
    // Only named series get a legend row. The count sets where a bottom legend starts, so its last
    // row ends 8 px above the bottom edge.
    const auto named = std::count_if (series_.begin(), series_.end(), [] (const Series& s) { return s.name.isNotEmpty(); });
    float y = legendAtBottom ? plotArea.getBottom() - 8.0f - 18.0f * (float) named : plotArea.getY() + 8.0f;
    for (const auto& s : series_)
    {
        if (s.name.isEmpty())
            continue;
        // Each row is sized to its text plus room for the sample mark, and is right-aligned 8 px
        // inside the plot edge.
        const float width = juce::Font (13.0f).getStringWidthFloat (s.name) + 36.0f;
        const juce::Rectangle<float> row (plotArea.getRight() - width - 8.0f, y, width, 18.0f);
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.fillRect (row);
        g.setColour (s.colour);
        if (s.style == Style::dashed)
            for (float x = row.getX() + 2.0f; x < row.getX() + 24.0f; x += 8.0f)
                g.fillRect (x, row.getCentreY() - 1.0f, 5.0f, 2.0f);
        else if (s.style == Style::points)
            g.fillEllipse (row.getX() + 9.0f, row.getCentreY() - 4.0f, 8.0f, 8.0f);
        else
            g.fillRect (row.getX() + 2.0f, row.getCentreY() - 1.5f, 22.0f, s.style == Style::bars ? 8.0f : 3.0f);
        g.setColour (juce::Colours::black);
        g.drawText (s.name, row.withTrimmedLeft (30.0f), juce::Justification::centredLeft);
        y += 18.0f;
    }

    // Notes always start at the top left, whichever corner the legend is in.
    y = plotArea.getY() + 8.0f;
    for (const auto& note : notes)
    {
        const float width = juce::Font (13.0f).getStringWidthFloat (note) + 12.0f;
        const juce::Rectangle<float> row (plotArea.getX() + 8.0f, y, width, 18.0f);
        g.setColour (juce::Colours::white.withAlpha (0.85f));
        g.fillRect (row);
        g.setColour (juce::Colours::black);
        g.drawText (note, row.withTrimmedLeft (6.0f), juce::Justification::centredLeft);
        y += 18.0f;
    }
}

bool writePlots (const std::vector<const Plot*>& plots, int width, int heightEach, const juce::File& file)
{
    // One plot occupies each heightEach band, top to bottom, in vector order.
    juce::Image image (juce::Image::RGB, width, heightEach * (int) plots.size(), true, juce::SoftwareImageType());
    {
        // The Graphics is scoped so it is finished with the image before encoding.
        juce::Graphics g (image);
        for (size_t i = 0; i < plots.size(); ++i)
            plots[i]->draw (g, { 0, heightEach * (int) i, width, heightEach });
    }
    juce::MemoryOutputStream png;
    // Returns false if either encoding or writing fails. The file is only written after a
    // successful encoding.
    return juce::PNGImageFormat().writeImageToStream (image, png) && WholeFileWrite::replace (file, png.getData(), png.getDataSize());
}

} // namespace ombrix::host
