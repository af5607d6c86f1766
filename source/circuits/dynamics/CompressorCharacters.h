#pragma once

#include "circuits/dynamics/AmokComp.h"
#include "circuits/dynamics/ApyComp.h"
#include "circuits/dynamics/ManeyComp.h"
#include "circuits/dynamics/NevyComp.h"
#include "circuits/dynamics/SllComp.h"

#include <cstdint>

namespace ombrix::circuits
{

/** The five compressor characters of a dynamics section, side by side. Every setting
    reaches all five, so a switch of character resumes from a character that already
    knows the section's settings; only the selected one is processed.

    Index: 0 "SLL", 1 "Nevy", 2 "Amok", 3 "Maney", 4 "APY"; any other index runs none. */
class CompressorCharacters
{
public:
    static constexpr int kSll = 0;
    static constexpr int kNevy = 1;
    static constexpr int kAmok = 2;
    static constexpr int kManey = 3;
    static constexpr int kApy = 4;

    void prepare (double sampleRate) noexcept
    {
        forEach ([=] (auto& c) { c.prepare (sampleRate); });
    }
    void reset() noexcept
    {
        forEach ([] (auto& c) { c.reset(); });
    }

    void setSeed (std::uint64_t seed, std::uint32_t salt, double spread) noexcept
    {
        forEach ([=] (auto& c) { c.setSeed (seed, salt, spread); });
    }

    void setThresholdDb (double db) noexcept
    {
        forEach ([=] (auto& c) { c.setThresholdDb (db); });
    }
    void setRatio (double ratio) noexcept
    {
        forEach ([=] (auto& c) { c.setRatio (ratio); });
    }
    void setAttackMs (double ms) noexcept
    {
        forEach ([=] (auto& c) { c.setAttackMs (ms); });
    }
    void setReleaseMs (double ms) noexcept
    {
        forEach ([=] (auto& c) { c.setReleaseMs (ms); });
    }
    void setSidechainFilterHz (double hz) noexcept
    {
        forEach ([=] (auto& c) { c.setSidechainFilterHz (hz); });
    }
    void setSoftKnee (bool on) noexcept
    {
        forEach ([=] (auto& c) { c.setSoftKnee (on); });
    }
    void setLink (bool on) noexcept
    {
        forEach ([=] (auto& c) { c.link = on; });
    }
    void setNoiseEnabled (bool on) noexcept
    {
        forEach ([=] (auto& c) { c.setNoiseEnabled (on); });
    }

    /** The "Amok" character's peak limiter stage. */
    void setAmokLimiter (bool on) noexcept;

    /** Device age: wear of the modelled gain cells ("SLL", "Amok") and the noise amplitude
        factor of every character that makes noise. */
    void setAgeWear (double wear, double wearA, double wearB, double noiseScale) noexcept;

    /** Runs the character `index` on one stereo feed sample in place with the given supply
        factor; returns its reduction in dB (positive when the gain is lowered), 0 when the
        index selects no character. */
    double process (int index, double supplyFactor, double& left, double& right) noexcept
    {
        double reduction = 0.0;
        visit (index, [&] (auto& c) {
            c.supplyFactor = supplyFactor;
            c.processSample (left, right, reduction);
        });
        return reduction;
    }

    /** The reduction of process for the same feed, without the character's audio: for
        sections that only use the reduction. The characters whose detector hears their
        own output run whole, with the factor `supplyFactor()` returns; the others leave
        their audio path standing still, and as the supply only reaches that path they
        never ask for the factor (its logistic would be thrown away every sample). */
    template <typename SupplyFactor>
    double measure (int index, SupplyFactor&& supplyFactor, double left, double right) noexcept
    {
        double reduction = 0.0;
        visit (index, [&] (auto& c) {
            if constexpr (requires { c.measureSample (left, right, reduction); })
            {
                c.measureSample (left, right, reduction);
            }
            else
            {
                c.supplyFactor = supplyFactor();
                c.processSample (left, right, reduction);
            }
        });
        return reduction;
    }

    /** Per-channel reductions of the character `index` on its last sample; 0 for no character.
        Read every sample for the supply's load. */
    double gainReductionLeftDb (int index) const noexcept
    {
        switch (index)
        {
            case kSll: return sll.gainReductionLeftDb;
            case kNevy: return nevy.gainReductionLeftDb;
            case kAmok: return amok.gainReductionLeftDb;
            case kManey: return maney.gainReductionLeftDb;
            case kApy: return apy.gainReductionLeftDb;
            default: return 0.0;
        }
    }

    double gainReductionRightDb (int index) const noexcept
    {
        switch (index)
        {
            case kSll: return sll.gainReductionRightDb;
            case kNevy: return nevy.gainReductionRightDb;
            case kAmok: return amok.gainReductionRightDb;
            case kManey: return maney.gainReductionRightDb;
            case kApy: return apy.gainReductionRightDb;
            default: return 0.0;
        }
    }

    SllComp sll;
    NevyComp nevy;
    AmokComp amok;
    ManeyComp maney;
    ApyComp apy;

private:
    template <typename F>
    void forEach (F&& f) noexcept
    {
        f (sll);
        f (nevy);
        f (amok);
        f (maney);
        f (apy);
    }

    template <typename F>
    void visit (int index, F&& f) noexcept
    {
        switch (index)
        {
            case kSll: f (sll); break;
            case kNevy: f (nevy); break;
            case kAmok: f (amok); break;
            case kManey: f (maney); break;
            case kApy: f (apy); break;
            default: break;
        }
    }
};

} // namespace ombrix::circuits
