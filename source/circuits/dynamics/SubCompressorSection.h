#pragma once

#include "circuits/dynamics/BandCompressorSection.h"

namespace ombrix::circuits
{

/** The sub compressor: compresses the low band below the crossover through a low shelf. */
class SubCompressorSection final : public BandCompressorSection<SubBand>
{
};

} // namespace ombrix::circuits
