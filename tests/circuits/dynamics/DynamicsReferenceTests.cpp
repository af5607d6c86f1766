// Recorded output of the dynamics sections: every character in every compressor section,
// both soft-clip models, linked and unlinked, at several rates, hashed bit for bit over
// seeded programme material with a settings change part-way through. Speed work on these
// classes must leave every value unchanged. A deliberate change to a model changes its
// values: record the new ones (the failure message prints each entry as it belongs in the
// table) and say why in the commit.

#include "DynamicsTestRig.h"

#include "circuits/analog/PowerSupply.h"
#include "support/OutputHash.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>

using namespace ombrix::circuits;
using ombrix::circuits::testing::StereoProgramme;

namespace
{
struct Variant
{
    bool softKnee;
    bool noise;
    bool worn;
};

constexpr Variant kPlain { true, true, false };
constexpr Variant kHardQuietWorn { false, false, true };

// Runs 50 ms of programme through a section with a supply attached; at 40 % the threshold
// and crossover move and the link flips (and the "Amok" limiter, where there is one), so
// the glides, the switch fade and the pending settings all take part.
template <typename Section>
std::uint64_t runSection (int model, bool link, Variant variant, double rate)
{
    PowerSupply supply;
    supply.setSeed (0x5eed5eed12345678ULL);
    supply.prepare (rate);
    supply.reset();

    Section section;
    section.prepare (rate);
    section.setSeed (0x0123456789abcdefULL, 1.0);
    section.setModel (model);
    section.setLink (link);
    section.setSoftKnee (variant.softKnee);
    section.setThresholdDb (-16.0);
    section.setCrossoverHz (section.getCrossoverHz() * 1.1);
    section.setMakeupDb (1.5);
    section.setParallelMix (0.85);
    if constexpr (requires { section.setRatio (4.0); })
    {
        section.setRatio (5.0);
        section.setAttackMs (7.0);
        section.setReleaseMs (180.0);
        section.setNoiseEnabled (variant.noise);
        if (variant.worn)
            section.setAgeWear (0.12, 0.4, 0.7, 1.6);
    }
    section.autoGainEnabled = true;
    section.supply = &supply;
    section.reset();

    StereoProgramme programme (0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t> (model), rate);
    ombrix::test::OutputHash hash;
    const int samples = static_cast<int> (rate * 0.05);
    for (int i = 0; i < samples; ++i)
    {
        if (i == samples * 2 / 5)
        {
            section.setThresholdDb (-9.0);
            section.setCrossoverHz (section.getCrossoverHz() * 1.3);
            section.setLink (! link);
            if constexpr (requires { section.setAmokLimiter (false); })
                section.setAmokLimiter (false);
        }

        double l, r;
        programme.next (l, r);
        section.processSample (l, r);
        supply.update();
        hash.add (l);
        hash.add (r);
        hash.add (section.gainReductionDb());
        if constexpr (requires { section.gainReductionLeftDb(); })
        {
            hash.add (section.gainReductionLeftDb());
            hash.add (section.gainReductionRightDb());
        }
    }
    return hash.value;
}

template <typename Section>
void collect (std::map<std::string, std::uint64_t>& out, const char* name, int models)
{
    for (const double rate : { 88200.0, 192000.0, 768000.0 })
        for (int model = 0; model < models; ++model)
            for (const bool link : { true, false })
            {
                std::ostringstream key;
                key << name << " model " << model << (link ? " linked " : " unlinked ") << rate;
                out[key.str()] = runSection<Section> (model, link, kPlain, rate);
                if (rate == 192000.0)
                    out[key.str() + " hard quiet worn"] = runSection<Section> (model, link, kHardQuietWorn, rate);
            }
}

const std::map<std::string, std::uint64_t> kRecorded = {
    { "hf model 0 linked 192000", 0xa4c9b1ce556623bcULL },
    { "hf model 0 linked 192000 hard quiet worn", 0x3c97bed58eb99039ULL },
    { "hf model 0 linked 768000", 0x3ea6360c39bf3d5aULL },
    { "hf model 0 linked 88200", 0x51af01203dcb077fULL },
    { "hf model 0 unlinked 192000", 0xe98d3cff5a4dff14ULL },
    { "hf model 0 unlinked 192000 hard quiet worn", 0xebd553ea05e3ca42ULL },
    { "hf model 0 unlinked 768000", 0x14e575a3007f1ec8ULL },
    { "hf model 0 unlinked 88200", 0xb77b673a638d7ab8ULL },
    { "hf model 1 linked 192000", 0x2cd943be68bb0083ULL },
    { "hf model 1 linked 192000 hard quiet worn", 0xab8228f4e6146060ULL },
    { "hf model 1 linked 768000", 0x92ce32ed58f67dbbULL },
    { "hf model 1 linked 88200", 0x28021b3414d30069ULL },
    { "hf model 1 unlinked 192000", 0x90a901c394b17115ULL },
    { "hf model 1 unlinked 192000 hard quiet worn", 0x6e3801503abbf91ULL },
    { "hf model 1 unlinked 768000", 0x30269de513046226ULL },
    { "hf model 1 unlinked 88200", 0xf577dd0f0c07b6ebULL },
    { "hf model 2 linked 192000", 0x5b99a1180fc47d53ULL },
    { "hf model 2 linked 192000 hard quiet worn", 0xcf4fe2df76e47bfULL },
    { "hf model 2 linked 768000", 0x933fdd467ff453bULL },
    { "hf model 2 linked 88200", 0xf76a782536ee1563ULL },
    { "hf model 2 unlinked 192000", 0x8ae459504f521d96ULL },
    { "hf model 2 unlinked 192000 hard quiet worn", 0x7d79e8bf41cf40afULL },
    { "hf model 2 unlinked 768000", 0x737764bde792b2bcULL },
    { "hf model 2 unlinked 88200", 0xbe5cd47edc3de60dULL },
    { "hf model 3 linked 192000", 0x5c2df8baa9a075abULL },
    { "hf model 3 linked 192000 hard quiet worn", 0x11abf524b79ceaa6ULL },
    { "hf model 3 linked 768000", 0xe3ac1b8e1b2d015aULL },
    { "hf model 3 linked 88200", 0x580a52e7512ebac4ULL },
    { "hf model 3 unlinked 192000", 0xf485a09bd64e116fULL },
    { "hf model 3 unlinked 192000 hard quiet worn", 0xa5ec459f9683c42aULL },
    { "hf model 3 unlinked 768000", 0x6e79377a6d20d8cfULL },
    { "hf model 3 unlinked 88200", 0x580a52e7512ebac4ULL },
    { "hf model 4 linked 192000", 0x2e0cd47bea84b603ULL },
    { "hf model 4 linked 192000 hard quiet worn", 0x8c0e56e3740f8eadULL },
    { "hf model 4 linked 768000", 0x2cb22a3c9e345439ULL },
    { "hf model 4 linked 88200", 0x38a0fc8572656f6cULL },
    { "hf model 4 unlinked 192000", 0x775dd6cf3b67328ULL },
    { "hf model 4 unlinked 192000 hard quiet worn", 0xc33ad28835327830ULL },
    { "hf model 4 unlinked 768000", 0xc130dbb80749af6dULL },
    { "hf model 4 unlinked 88200", 0x38a0fc8572656f6cULL },
    { "main model 0 linked 192000", 0xce99f692693cfac7ULL },
    { "main model 0 linked 192000 hard quiet worn", 0x3ab5ac278da499d4ULL },
    { "main model 0 linked 768000", 0xf0bb785ea5d6fe78ULL },
    { "main model 0 linked 88200", 0xc37c39dcb67bf2a5ULL },
    { "main model 0 unlinked 192000", 0xe4f1ed2ac15222b9ULL },
    { "main model 0 unlinked 192000 hard quiet worn", 0x9f1822004dff7cd8ULL },
    { "main model 0 unlinked 768000", 0x5f501982b0942ba9ULL },
    { "main model 0 unlinked 88200", 0xac37760e3ff9db2ULL },
    { "main model 1 linked 192000", 0x6a54e9d276410d85ULL },
    { "main model 1 linked 192000 hard quiet worn", 0x758f198de74c2f0cULL },
    { "main model 1 linked 768000", 0xabed336c817b92d1ULL },
    { "main model 1 linked 88200", 0x4e0fe2382c56c4ceULL },
    { "main model 1 unlinked 192000", 0x257826c19ba114fdULL },
    { "main model 1 unlinked 192000 hard quiet worn", 0xf9525bb110496709ULL },
    { "main model 1 unlinked 768000", 0x50b486875283ba98ULL },
    { "main model 1 unlinked 88200", 0xc95e2c937e0b7ff4ULL },
    { "main model 2 linked 192000", 0x41a6be583f0691dbULL },
    { "main model 2 linked 192000 hard quiet worn", 0x58b01a049c441c82ULL },
    { "main model 2 linked 768000", 0xb1183d4e297c3746ULL },
    { "main model 2 linked 88200", 0x8c934759ec06fc34ULL },
    { "main model 2 unlinked 192000", 0x919156985b62f9c0ULL },
    { "main model 2 unlinked 192000 hard quiet worn", 0x3ac96677bdd1c7f0ULL },
    { "main model 2 unlinked 768000", 0xe379375816445650ULL },
    { "main model 2 unlinked 88200", 0xe3a5b431d20a58c3ULL },
    { "main model 3 linked 192000", 0x8edbb3512740313bULL },
    { "main model 3 linked 192000 hard quiet worn", 0x9b8437bb31aef436ULL },
    { "main model 3 linked 768000", 0xcec27d6d30359edaULL },
    { "main model 3 linked 88200", 0xe607f8536285082eULL },
    { "main model 3 unlinked 192000", 0x4d66aa3ad3dc73ffULL },
    { "main model 3 unlinked 192000 hard quiet worn", 0x7909336631f670f7ULL },
    { "main model 3 unlinked 768000", 0xf2bf4658d2b51193ULL },
    { "main model 3 unlinked 88200", 0xb8b8977e905ea1faULL },
    { "main model 4 linked 192000", 0x9b82c60261ba6302ULL },
    { "main model 4 linked 192000 hard quiet worn", 0x7442f4400e62f794ULL },
    { "main model 4 linked 768000", 0xc862caae0bdccb9dULL },
    { "main model 4 linked 88200", 0x760cf1cf78bf3e54ULL },
    { "main model 4 unlinked 192000", 0x7d11e33416c575a1ULL },
    { "main model 4 unlinked 192000 hard quiet worn", 0x60f00e5b9c3e7c0dULL },
    { "main model 4 unlinked 768000", 0x622b94b2c3765c79ULL },
    { "main model 4 unlinked 88200", 0xc2e758976198bddfULL },
    { "softclip model 0 linked 192000", 0x20eb05570df6427bULL },
    { "softclip model 0 linked 192000 hard quiet worn", 0xb51f2241082b492eULL },
    { "softclip model 0 linked 768000", 0x97f8fc3aecc4ac33ULL },
    { "softclip model 0 linked 88200", 0xc79e495e7e892eb6ULL },
    { "softclip model 0 unlinked 192000", 0x88447f127b840d04ULL },
    { "softclip model 0 unlinked 192000 hard quiet worn", 0xeea8ecefb947d9aULL },
    { "softclip model 0 unlinked 768000", 0xc45387e13ccb147aULL },
    { "softclip model 0 unlinked 88200", 0xb5b03a4fe712d4a2ULL },
    { "softclip model 1 linked 192000", 0x41861ee08e2097d4ULL },
    { "softclip model 1 linked 192000 hard quiet worn", 0xf06e186512406fc9ULL },
    { "softclip model 1 linked 768000", 0x8c39a155102f7f60ULL },
    { "softclip model 1 linked 88200", 0x95de3330b29edcc7ULL },
    { "softclip model 1 unlinked 192000", 0x1b8d2e2ab2e5de28ULL },
    { "softclip model 1 unlinked 192000 hard quiet worn", 0x6b7df28ecc6c426eULL },
    { "softclip model 1 unlinked 768000", 0xec1c2e613503042eULL },
    { "softclip model 1 unlinked 88200", 0x194ae9848f81b2ebULL },
    { "sub model 0 linked 192000", 0x443789ca15092b79ULL },
    { "sub model 0 linked 192000 hard quiet worn", 0xf6a68189155880f1ULL },
    { "sub model 0 linked 768000", 0xfa62a4e1fc5bfa70ULL },
    { "sub model 0 linked 88200", 0x21c22781fd949dc7ULL },
    { "sub model 0 unlinked 192000", 0x9f268fa629c700d0ULL },
    { "sub model 0 unlinked 192000 hard quiet worn", 0x8a90b4a2dc523a57ULL },
    { "sub model 0 unlinked 768000", 0xaf81731d49e2a1e5ULL },
    { "sub model 0 unlinked 88200", 0x9fa9e294ea94176cULL },
    { "sub model 1 linked 192000", 0x216b322688942b43ULL },
    { "sub model 1 linked 192000 hard quiet worn", 0x70600b1466439ea3ULL },
    { "sub model 1 linked 768000", 0x238db7d8c5e3942eULL },
    { "sub model 1 linked 88200", 0xc75d50adde7eb7efULL },
    { "sub model 1 unlinked 192000", 0xffda25f4a5d8c038ULL },
    { "sub model 1 unlinked 192000 hard quiet worn", 0x8a900def196b88adULL },
    { "sub model 1 unlinked 768000", 0x79999c7419745ae2ULL },
    { "sub model 1 unlinked 88200", 0x3b3398ecf9a94a03ULL },
    { "sub model 2 linked 192000", 0x5be8383ae2166436ULL },
    { "sub model 2 linked 192000 hard quiet worn", 0x103749ed14054202ULL },
    { "sub model 2 linked 768000", 0x6443fe1a50a47a92ULL },
    { "sub model 2 linked 88200", 0x40f9dbe24c891839ULL },
    { "sub model 2 unlinked 192000", 0x101d20b6f981c2f8ULL },
    { "sub model 2 unlinked 192000 hard quiet worn", 0x101d20b6f981c2f8ULL },
    { "sub model 2 unlinked 768000", 0x38d5eccad0258363ULL },
    { "sub model 2 unlinked 88200", 0x690b3f8697be1c8fULL },
    { "sub model 3 linked 192000", 0x85f40113f7353a82ULL },
    { "sub model 3 linked 192000 hard quiet worn", 0x744a4e43fbf92f43ULL },
    { "sub model 3 linked 768000", 0xd28b64a51b3d1b9bULL },
    { "sub model 3 linked 88200", 0x3bf6bd3585251dc8ULL },
    { "sub model 3 unlinked 192000", 0xa3d62f08e794378ULL },
    { "sub model 3 unlinked 192000 hard quiet worn", 0xc2d8080060648b13ULL },
    { "sub model 3 unlinked 768000", 0xd041467bbdc8173bULL },
    { "sub model 3 unlinked 88200", 0x5a6d82e1478a03b2ULL },
    { "sub model 4 linked 192000", 0xffaaa2866afc4549ULL },
    { "sub model 4 linked 192000 hard quiet worn", 0xe2cbdf07fa0165f5ULL },
    { "sub model 4 linked 768000", 0xb86989238c63d759ULL },
    { "sub model 4 linked 88200", 0xa0ec6f2874eb90afULL },
    { "sub model 4 unlinked 192000", 0x495aef8ecb7f7efbULL },
    { "sub model 4 unlinked 192000 hard quiet worn", 0x24fb817d388748bcULL },
    { "sub model 4 unlinked 768000", 0x9ac966372c1bbe08ULL },
    { "sub model 4 unlinked 88200", 0xbd8af78540237e06ULL },
};
} // namespace

TEST (DynamicsReferenceTests, SectionsReproduceTheirRecordedOutput)
{
    std::map<std::string, std::uint64_t> actual;
    collect<CompressorSection> (actual, "main", 5);
    collect<SubCompressorSection> (actual, "sub", 5);
    collect<HFCompressorSection> (actual, "hf", 5);
    collect<HFSoftClipSection> (actual, "softclip", 2);

    std::ostringstream mismatches;
    int count = 0;
    for (const auto& [key, value] : actual)
    {
        const auto it = kRecorded.find (key);
        if (it == kRecorded.end() || it->second != value)
        {
            ++count;
            mismatches << "    { \"" << key << "\", 0x" << std::hex << value << std::dec << "ULL },\n";
        }
    }
    EXPECT_EQ (count, 0) << "differing entries, as recorded now:\n" << mismatches.str();
    EXPECT_EQ (kRecorded.size(), actual.size());
}
