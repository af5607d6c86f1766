#pragma once

#include "circuits/core/WideLanes.h"

#include <vector>

namespace ombrix::test
{

/** Switches the four-lane kernels back on (their default) when the test that switched them
    off ends, however it ends. */
struct WideLanesRestorer
{
    WideLanesRestorer() = default;
    WideLanesRestorer (const WideLanesRestorer&) = delete;
    WideLanesRestorer& operator= (const WideLanesRestorer&) = delete;
    ~WideLanesRestorer() { circuits::setWideLanesAllowed (true); }
};

/** The kernels' forms a test compares: two lanes, and four where the processor has them. */
inline std::vector<bool> laneFormsToTest()
{
    if (circuits::processorHasWideLanes())
        return { false, true };
    return { false };
}

} // namespace ombrix::test
