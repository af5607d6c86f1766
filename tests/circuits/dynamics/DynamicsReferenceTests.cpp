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
// Switches for one recorded run. softKnee goes to every section; noise and worn reach only the
// sections that have a setRatio setter.
struct Variant
{
    bool softKnee;
    bool noise;
    bool worn;
};

// Default run: soft knee, noise on, no wear.
constexpr Variant kPlain { true, true, false };
// Second run, made at 192 kHz only: hard knee, noise off and the age-wear settings applied.
constexpr Variant kHardQuietWorn { false, false, true };

// Runs 50 ms of programme through a section with a supply attached; at 40 % the threshold
// and crossover move and the link flips (and the "Amok" limiter, where there is one), so
// the glides, the switch fade and the pending settings all take part.
template <typename Section>
std::uint64_t runSection (int model, bool link, Variant variant, double rate)
{
    // The supply gets a fixed seed before prepare and reset, so its part of the output repeats
    // from run to run.
    PowerSupply supply;
    supply.setSeed (0x5eed5eed12345678ULL);
    supply.prepare (rate);
    supply.reset();

    // A fresh section for every run, prepared at the run's rate before any setting is made.
    Section section;
    section.prepare (rate);
    // A fixed seed; the second argument is 1.0 in every run.
    section.setSeed (0x0123456789abcdefULL, 1.0);
    section.setModel (model);
    section.setLink (link);
    section.setSoftKnee (variant.softKnee);
    section.setThresholdDb (-16.0);
    // Moves the crossover 10 % off the model's own value, so the result depends on each model's
    // default.
    section.setCrossoverHz (section.getCrossoverHz() * 1.1);
    section.setMakeupDb (1.5);
    section.setParallelMix (0.85);
    // This is a compile-time check. Only sections that offer setRatio get the ratio, attack,
    // release, noise and wear settings, and the 4.0 inside the requires is never run.
    if constexpr (requires { section.setRatio (4.0); })
    {
        section.setRatio (5.0);
        section.setAttackMs (7.0);
        section.setReleaseMs (180.0);
        section.setNoiseEnabled (variant.noise);
        if (variant.worn)
            section.setAgeWear (0.12, 0.4, 0.7, 1.6);
    }
    // Auto gain and the supply are attached before reset, which then starts the run from all the
    // settings above.
    section.autoGainEnabled = true;
    section.supply = &supply;
    section.reset();

    // The seed mixes in the model number. Each model gets its own material, while a given model
    // starts from the same seed at every rate and link setting.
    StereoProgramme programme (0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t> (model), rate);
    ombrix::test::OutputHash hash;
    // 50 ms of samples: 4410 at 88.2 kHz, 9600 at 192 kHz and 38400 at 768 kHz.
    const int samples = static_cast<int> (rate * 0.05);
    for (int i = 0; i < samples; ++i)
    {
        // The change point at 40 %: sample 1764 of 4410, 3840 of 9600 or 15360 of 38400.
        if (i == samples * 2 / 5)
        {
            section.setThresholdDb (-9.0);
            // A further 30 % on the crossover, compounding the earlier 10 %.
            section.setCrossoverHz (section.getCrossoverHz() * 1.3);
            // The link flips to the opposite of its starting value.
            section.setLink (! link);
            // The Amok limiter setting is switched off here only on sections that have it.
            if constexpr (requires { section.setAmokLimiter (false); })
                section.setAmokLimiter (false);
        }

        double l, r;
        programme.next (l, r);
        section.processSample (l, r);
        supply.update();
        // Each sample hashes both outputs and the overall reduction, plus the per-channel meters
        // where the section has them, so a change in a meter alone also changes the hash.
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
    // Every rate, model and link setting gives one plain entry, and 192 kHz adds a hard quiet worn
    // entry. A five-model section therefore yields 40 keys and a two-model one yields 16.
    for (const double rate : { 88200.0, 192000.0, 768000.0 })
        for (int model = 0; model < models; ++model)
            for (const bool link : { true, false })
            {
                std::ostringstream key;
                // The rate is streamed with default formatting, giving keys such as "main model 2
                // unlinked 88200", as the table lists them.
                key << name << " model " << model << (link ? " linked " : " unlinked ") << rate;
                out[key.str()] = runSection<Section> (model, link, kPlain, rate);
                if (rate == 192000.0)
                    out[key.str() + " hard quiet worn"] = runSection<Section> (model, link, kHardQuietWorn, rate);
            }
}

// The recorded hash for each key, 136 entries in all. The keys must match the ones collect builds
// character for character; a std::map makes their order irrelevant.
const std::map<std::string, std::uint64_t> kRecorded = {
    { "hf model 0 linked 192000", 0x12ecccedad919921ULL },
    { "hf model 0 linked 192000 hard quiet worn", 0x2487f68c35aca732ULL },
    { "hf model 0 linked 768000", 0x8dbff0325086527ULL },
    { "hf model 0 linked 88200", 0x5b994fabbd3e0a4bULL },
    { "hf model 0 unlinked 192000", 0xc2950c7625a9d34dULL },
    { "hf model 0 unlinked 192000 hard quiet worn", 0xe8ebf7c1009b24e9ULL },
    { "hf model 0 unlinked 768000", 0xb9d9ba54a32dc9eeULL },
    { "hf model 0 unlinked 88200", 0xca449d20ac29ef41ULL },
    { "hf model 1 linked 192000", 0x2b635dfee0a4248bULL },
    { "hf model 1 linked 192000 hard quiet worn", 0x7bcece594642b925ULL },
    { "hf model 1 linked 768000", 0xc3ffc00e42b0a090ULL },
    { "hf model 1 linked 88200", 0xf4eb97858d8743c2ULL },
    { "hf model 1 unlinked 192000", 0xd16b054a952932b9ULL },
    { "hf model 1 unlinked 192000 hard quiet worn", 0x80267af1e04bd6b6ULL },
    { "hf model 1 unlinked 768000", 0x590eb2fa2d9d390cULL },
    { "hf model 1 unlinked 88200", 0xb4f1b6fa31f75552ULL },
    { "hf model 2 linked 192000", 0xf349e7e3c4590dd6ULL },
    { "hf model 2 linked 192000 hard quiet worn", 0x5c4f3ef8e0161d83ULL },
    { "hf model 2 linked 768000", 0xdf2e4adc3f92f189ULL },
    { "hf model 2 linked 88200", 0x238d3098b8ff32adULL },
    { "hf model 2 unlinked 192000", 0x84eda9b3c945c811ULL },
    { "hf model 2 unlinked 192000 hard quiet worn", 0x5aa47f3ee5012b8cULL },
    { "hf model 2 unlinked 768000", 0xd6a5a274c0a55ed6ULL },
    { "hf model 2 unlinked 88200", 0x50b574eb5f1b4517ULL },
    { "hf model 3 linked 192000", 0xcda1ce4096c4447cULL },
    { "hf model 3 linked 192000 hard quiet worn", 0xbaeb9a25d0caf70ULL },
    { "hf model 3 linked 768000", 0x27c072e2053e4d39ULL },
    { "hf model 3 linked 88200", 0x580a52e7512ebac4ULL },
    { "hf model 3 unlinked 192000", 0x6fe408c7891db73bULL },
    { "hf model 3 unlinked 192000 hard quiet worn", 0x4c0ede08d61386f4ULL },
    { "hf model 3 unlinked 768000", 0x3a46ca2ec2a5a7c7ULL },
    { "hf model 3 unlinked 88200", 0x580a52e7512ebac4ULL },
    { "hf model 4 linked 192000", 0x2e0cd47bea84b603ULL },
    { "hf model 4 linked 192000 hard quiet worn", 0x8c0e56e3740f8eadULL },
    { "hf model 4 linked 768000", 0x2cb22a3c9e345439ULL },
    { "hf model 4 linked 88200", 0x38a0fc8572656f6cULL },
    { "hf model 4 unlinked 192000", 0x775dd6cf3b67328ULL },
    { "hf model 4 unlinked 192000 hard quiet worn", 0xc33ad28835327830ULL },
    { "hf model 4 unlinked 768000", 0xc130dbb80749af6dULL },
    { "hf model 4 unlinked 88200", 0x38a0fc8572656f6cULL },
    { "main model 0 linked 192000", 0xa8a9a9151272937aULL },
    { "main model 0 linked 192000 hard quiet worn", 0x47bd30fa68e3173bULL },
    { "main model 0 linked 768000", 0x5b6ee385638fd36aULL },
    { "main model 0 linked 88200", 0xfebcdf02e427ad65ULL },
    { "main model 0 unlinked 192000", 0x754b860d79aec0adULL },
    { "main model 0 unlinked 192000 hard quiet worn", 0x19e1182c9c6233daULL },
    { "main model 0 unlinked 768000", 0xf6c58c9eadc42700ULL },
    { "main model 0 unlinked 88200", 0xfe9a6f5364409e89ULL },
    { "main model 1 linked 192000", 0xa09c2ef67a0d16fULL },
    { "main model 1 linked 192000 hard quiet worn", 0xf6529b929d5d1b42ULL },
    { "main model 1 linked 768000", 0xff34e4962de3867ULL },
    { "main model 1 linked 88200", 0x97d7d0de241c4ef1ULL },
    { "main model 1 unlinked 192000", 0xd5986b48a32cc3cdULL },
    { "main model 1 unlinked 192000 hard quiet worn", 0xd5fa393d2b378600ULL },
    { "main model 1 unlinked 768000", 0x449390dd5297dc53ULL },
    { "main model 1 unlinked 88200", 0xdc6232409159eef1ULL },
    { "main model 2 linked 192000", 0xdf932c031f2c0fceULL },
    { "main model 2 linked 192000 hard quiet worn", 0x65e7c6c410b6f4afULL },
    { "main model 2 linked 768000", 0x44240badb612d926ULL },
    { "main model 2 linked 88200", 0x3414b0859dafc51fULL },
    { "main model 2 unlinked 192000", 0xd5c4b3b6841bc148ULL },
    { "main model 2 unlinked 192000 hard quiet worn", 0xb3634b225aafb342ULL },
    { "main model 2 unlinked 768000", 0x8811edcf7fa5f5e9ULL },
    { "main model 2 unlinked 88200", 0x85450ebdb6589b9eULL },
    { "main model 3 linked 192000", 0x9225851a0cba4c7bULL },
    { "main model 3 linked 192000 hard quiet worn", 0x14e66b5081a50078ULL },
    { "main model 3 linked 768000", 0x71034cf5c5cd657dULL },
    { "main model 3 linked 88200", 0xe8a2568bdbba937dULL },
    { "main model 3 unlinked 192000", 0x4bedf5231b670feeULL },
    { "main model 3 unlinked 192000 hard quiet worn", 0xb6e6ab7b321f13c3ULL },
    { "main model 3 unlinked 768000", 0x975922c5c6f44f6aULL },
    { "main model 3 unlinked 88200", 0x37e5b0b82331e8feULL },
    { "main model 4 linked 192000", 0x9b82c60261ba6302ULL },
    { "main model 4 linked 192000 hard quiet worn", 0x7442f4400e62f794ULL },
    { "main model 4 linked 768000", 0xc862caae0bdccb9dULL },
    { "main model 4 linked 88200", 0x760cf1cf78bf3e54ULL },
    { "main model 4 unlinked 192000", 0x7d11e33416c575a1ULL },
    { "main model 4 unlinked 192000 hard quiet worn", 0x60f00e5b9c3e7c0dULL },
    { "main model 4 unlinked 768000", 0x622b94b2c3765c79ULL },
    { "main model 4 unlinked 88200", 0xc2e758976198bddfULL },
    { "softclip model 0 linked 192000", 0x430d434808b8ae1dULL },
    { "softclip model 0 linked 192000 hard quiet worn", 0x9be49a23b4f2f896ULL },
    { "softclip model 0 linked 768000", 0xdd84e2dec115fae9ULL },
    { "softclip model 0 linked 88200", 0xbf89001a9fd5fbd6ULL },
    { "softclip model 0 unlinked 192000", 0x53d20d5c3f9289aULL },
    { "softclip model 0 unlinked 192000 hard quiet worn", 0x76be191654f5e80fULL },
    { "softclip model 0 unlinked 768000", 0x15cbc94f8a5e89baULL },
    { "softclip model 0 unlinked 88200", 0x91a8d728cc24006cULL },
    { "softclip model 1 linked 192000", 0x2767a929488c1511ULL },
    { "softclip model 1 linked 192000 hard quiet worn", 0x75d3b0599cad6d9bULL },
    { "softclip model 1 linked 768000", 0xe83e975de72b4376ULL },
    { "softclip model 1 linked 88200", 0x69d1b3fd22c18ad3ULL },
    { "softclip model 1 unlinked 192000", 0x93737845fb6021a8ULL },
    { "softclip model 1 unlinked 192000 hard quiet worn", 0xa4aafaccdf0e8f68ULL },
    { "softclip model 1 unlinked 768000", 0xc96febf5bf2d91d6ULL },
    { "softclip model 1 unlinked 88200", 0x7f4f31874c9fc90dULL },
    { "sub model 0 linked 192000", 0xa9052ee6037ed089ULL },
    { "sub model 0 linked 192000 hard quiet worn", 0x38f86876448d1503ULL },
    { "sub model 0 linked 768000", 0x1f5b54eab2104e73ULL },
    { "sub model 0 linked 88200", 0xaddc536c988fc71cULL },
    { "sub model 0 unlinked 192000", 0x93c59dd92521ed1dULL },
    { "sub model 0 unlinked 192000 hard quiet worn", 0x16b3b66389992421ULL },
    { "sub model 0 unlinked 768000", 0x1574a008a100b70fULL },
    { "sub model 0 unlinked 88200", 0x744631cec525d60ULL },
    { "sub model 1 linked 192000", 0x7f4ca910db6ebc51ULL },
    { "sub model 1 linked 192000 hard quiet worn", 0x5a366158e87ef68dULL },
    { "sub model 1 linked 768000", 0x32f861420baf5c30ULL },
    { "sub model 1 linked 88200", 0x6cf597f047b7162ULL },
    { "sub model 1 unlinked 192000", 0xba9805ee9431c05dULL },
    { "sub model 1 unlinked 192000 hard quiet worn", 0x58a795fd41508839ULL },
    { "sub model 1 unlinked 768000", 0xea0ee98bfc45551bULL },
    { "sub model 1 unlinked 88200", 0x6fe6b8d8d51acde3ULL },
    { "sub model 2 linked 192000", 0x93703a899afbd230ULL },
    { "sub model 2 linked 192000 hard quiet worn", 0xd75615f8e4472ddfULL },
    { "sub model 2 linked 768000", 0x429f5b7e78d07327ULL },
    { "sub model 2 linked 88200", 0x72df2bccf5d132bULL },
    { "sub model 2 unlinked 192000", 0x70d4906a844be757ULL },
    { "sub model 2 unlinked 192000 hard quiet worn", 0x70d4906a844be757ULL },
    { "sub model 2 unlinked 768000", 0x5a368f68cb723754ULL },
    { "sub model 2 unlinked 88200", 0xaf46a650c1e2462cULL },
    { "sub model 3 linked 192000", 0x9065d764f07c6daaULL },
    { "sub model 3 linked 192000 hard quiet worn", 0xde62cf3444d988b5ULL },
    { "sub model 3 linked 768000", 0x1e478ac2b0438c55ULL },
    { "sub model 3 linked 88200", 0x748ae3904ae8f3caULL },
    { "sub model 3 unlinked 192000", 0x9615f14d3f9d4e3cULL },
    { "sub model 3 unlinked 192000 hard quiet worn", 0x40b04ae895e58665ULL },
    { "sub model 3 unlinked 768000", 0x43b41b83bf5e15f0ULL },
    { "sub model 3 unlinked 88200", 0x4f5df4708c10bb2dULL },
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
    OMBRIX_RECORDED_OUTPUT_TEST();
    std::map<std::string, std::uint64_t> actual;
    // Five characters for each compressor section and two soft-clip models.
    collect<CompressorSection> (actual, "main", 5);
    collect<SubCompressorSection> (actual, "sub", 5);
    collect<HFCompressorSection> (actual, "hf", 5);
    collect<HFSoftClipSection> (actual, "softclip", 2);

    std::ostringstream mismatches;
    int count = 0;
    // actual is walked in key order, so any printed lines come out sorted the same way as the
    // table.
    for (const auto& [key, value] : actual)
    {
        const auto it = kRecorded.find (key);
        // A key missing from the table counts as a mismatch with the message "not recorded".
        // Otherwise isRecordedOutput supplies the assertion result and its message.
        const auto matches = it != kRecorded.end() ? ombrix::test::isRecordedOutput (value, it->second)
                                                   : ::testing::AssertionFailure() << "not recorded";
        if (! matches)
        {
            ++count;
            // Each mismatch is printed as a ready table line with the new value in hex, followed
            // by the reason.
            mismatches << "    { \"" << key << "\", 0x" << std::hex << value << std::dec << "ULL }, // " << matches.message()
                       << "\n";
        }
    }
    // All mismatches are gathered before this check, so one failing run lists every changed entry.
    EXPECT_EQ (count, 0) << "differing entries, as recorded now:\n"
                         << mismatches.str();
    // The loop walks only the produced keys; comparing sizes also catches recorded entries that
    // are no longer produced.
    EXPECT_EQ (kRecorded.size(), actual.size());
}
