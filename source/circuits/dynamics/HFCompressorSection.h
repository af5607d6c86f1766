#pragma once

#include "circuits/dynamics/BandCompressorSection.h"

namespace ombrix::circuits
{

/** The HF compressor: compresses the high band above the crossover through a high shelf. */
class HFCompressorSection final : public BandCompressorSection<HighBand>
{
};

} // namespace ombrix::circuits
