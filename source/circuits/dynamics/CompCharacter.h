#pragma once

#include <concepts>
#include <cstdint>

namespace ombrix::circuits
{

// The call shape every compressor character offers, so a dynamics section can hold all five
// side by side and drive them alike without virtual dispatch.
//
// - prepare (rate) / reset (): rates below 1000 Hz act as 1000 Hz.
// - setSeed (seed, salt, spread): the section's salt; the character derives its own streams.
// - setThresholdDb, setRatio, setAttackMs, setReleaseMs, setSidechainFilterHz, setSoftKnee:
//   each clamps to the character's own range.
// - setNoiseEnabled (on): switches every noise source of the character (none in "APY").
// - processSample (left, right, reductionDb): works in place; reductionDb receives the reduction
//   the section reports (linked, or the larger channel's when unlinked), in dB, positive when
//   the gain is lowered.
// - supplyFactor (1 = nominal supply) and link are written by the section before processing;
//   gainReductionLeftDb / gainReductionRightDb hold the last sample's per-channel reductions.
template <typename C>
concept CompressorCharacter = requires (C c, const C cc, double value, bool flag, double& left, double& right,
                                        double& reduction, std::uint64_t seed, std::uint32_t salt)
{
    c.prepare (value);
    c.reset();
    c.setSeed (seed, salt, value);
    c.setThresholdDb (value);
    c.setRatio (value);
    c.setAttackMs (value);
    c.setReleaseMs (value);
    c.setSidechainFilterHz (value);
    c.setSoftKnee (flag);
    c.setNoiseEnabled (flag);
    c.processSample (left, right, reduction);
    c.supplyFactor = value;
    c.link = flag;
    {
        cc.gainReductionLeftDb
        } -> std::convertible_to<double>;
    {
        cc.gainReductionRightDb
        } -> std::convertible_to<double>;
};

} // namespace ombrix::circuits
