// Recorded output of the EQ and the filter sections: every EQ topology and every filter
// model at two rates, hashed bit for bit over seeded programme material with a supply
// attached, through settings changes part-way (gains across zero, frequencies, sharp), so
// the glides, the re-tunes of the component models and the switch fades all take part;
// a longer EQ run lets its glides come to rest between changes.
// Speed work on these classes must leave every value unchanged. A deliberate change to a
// model changes its values: record the new ones (the failure message prints each entry as
// it belongs in the table) and say why in the commit.

#include "circuits/dynamics/DynamicsTestRig.h"

#include "circuits/filter/FilterSection.h"
#include "circuits/analog/PowerSupply.h"
#include "support/OutputHash.h"
#include "circuits/eq/EQSection.h"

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
// 60 ms; at 25 % the gains move (the low band from boost to cut, the mid to 0 dB), at 50 %
// the frequencies move and sharp flips, at 75 % every gain goes to 0 dB but the high.
std::uint64_t runEQ (int topology, double rate, bool autoGain)
{
    PowerSupply supply;
    supply.setSeed (0x5eed5eed12345678ULL);
    supply.prepare (rate);
    supply.reset();

    EQSection eq;
    eq.prepare (rate);
    eq.setPowerSupply (&supply);
    eq.setModel (topology);
    eq.setHighGainDb (4.0);
    eq.setMidGainDb (-5.0);
    eq.setMidLowGainDb (3.0);
    eq.setLowGainDb (6.0);
    eq.setMidFreqHz (2500.0);
    eq.setMidLowFreqHz (900.0);
    eq.autoGainEnabled = autoGain;
    eq.reset();

    StereoProgramme programme (0x9e3779b97f4a7c15ULL ^ static_cast<std::uint64_t> (topology), rate);
    ombrix::test::OutputHash hash;
    const int samples = static_cast<int> (rate * 0.06);
    for (int i = 0; i < samples; ++i)
    {
        if (i == samples / 4)
        {
            eq.setLowGainDb (-7.5);
            eq.setMidGainDb (0.0);
            eq.setHighGainDb (-2.0);
            eq.setMidLowGainDb (9.0);
        }
        if (i == samples / 2)
        {
            eq.setLowFreqHz (300.0);
            eq.setMidFreqHz (800.0);
            eq.setMidLowFreqHz (700.0);
            eq.setHighFreqHz (7000.0);
            eq.setSharp (true);
        }
        if (i == samples * 3 / 4)
        {
            eq.setLowGainDb (0.0);
            eq.setMidLowGainDb (0.0);
            eq.setHighGainDb (1.0);
        }

        double l, r;
        programme.next (l, r);
        l *= 2.5; // hot enough to take the cores off their series range
        r *= 2.5;
        eq.processSample (l, r);
        supply.update();
        hash.add (l);
        hash.add (r);
        hash.add (eq.getAutoGain());
    }
    return hash.value;
}

// 1.5 s, long enough for every glide to come to rest before the next change: at 0.5 s one
// gain moves (and another is set again to the value it has), at 1 s two frequencies move.
std::uint64_t runEQSettling (int topology, double rate)
{
    PowerSupply supply;
    supply.setSeed (0x5eed5eed12345678ULL);
    supply.prepare (rate);
    supply.reset();

    EQSection eq;
    eq.prepare (rate);
    eq.setPowerSupply (&supply);
    eq.setModel (topology);
    eq.setHighGainDb (2.0);
    eq.setMidGainDb (-3.0);
    eq.setMidLowGainDb (-1.5);
    eq.setLowGainDb (4.0);
    eq.reset();
    eq.setMidGainDb (-6.0);
    eq.setLowFreqHz (90.0);

    StereoProgramme programme (0x2545f4914f6cdd1dULL ^ static_cast<std::uint64_t> (topology), rate);
    ombrix::test::OutputHash hash;
    const int samples = static_cast<int> (rate * 1.5);
    for (int i = 0; i < samples; ++i)
    {
        if (i == samples / 3)
        {
            eq.setMidLowGainDb (-4.0);
            eq.setHighGainDb (2.0);
        }
        if (i == samples * 2 / 3)
        {
            eq.setMidFreqHz (1200.0);
            eq.setHighFreqHz (9000.0);
        }

        double l, r;
        programme.next (l, r);
        eq.processSample (l, r);
        supply.update();
        hash.add (l);
        hash.add (r);
    }
    return hash.value;
}

// A topology driven directly, past the section's limits: band frequencies at 0 Hz, below
// 0 and far above the rate, the largest gains and a hot signal, so the re-tune meets its
// limits; the applied frequencies and component values are hashed with the output.
template <typename Topology>
std::uint64_t runTopologyAtItsLimits()
{
    Topology eq;
    eq.prepare (96000.0);
    eq.setLowGain (24.0);
    eq.setMidGain (-24.0);
    eq.setMidLowGain (18.0);
    eq.setHighGain (-12.0);
    eq.setLowFrequency (25.0);
    eq.setMidFrequency (0.0);
    eq.setMidLowFrequency (-300.0);
    eq.setHighFrequency (90000.0);

    StereoProgramme programme (0x6a09e667f3bcc909ULL, 96000.0);
    ombrix::test::OutputHash hash;
    for (int i = 0; i < 9600; ++i)
    {
        if (i == 4800)
        {
            eq.setMidFrequency (1.0);
            eq.setMidLowFrequency (400.0);
            eq.setLowFrequency (0.5);
        }

        double l, r;
        programme.next (l, r);
        l *= 8.0;
        r *= -6.0;
        eq.processSample (l, r);
        hash.add (l);
        hash.add (r);
        if (i % 8 == 7)
            for (int f = 0; f < ombrix::circuits::eqcore::EQTopologyBase::kNumFilters; ++f)
            {
                hash.add (eq.getComponentValue (f));
                hash.add (eq.getAppliedFrequencyHz (f));
            }
    }
    return hash.value;
}

// 60 ms; both cutoffs glide from the start, at 40 % they turn, sharp flips and the model
// changes to the next one.
std::uint64_t runFilter (int model, double rate, bool autoGain)
{
    FilterSection filter;
    filter.prepare (rate);
    filter.setModel (model);
    filter.setLowCutHz (15.0);
    filter.setHighCutHz (22000.0);
    filter.autoGainEnabled = autoGain;
    filter.reset();
    filter.setLowCutHz (120.0);
    filter.setHighCutHz (6000.0);

    StereoProgramme programme (0x0123456789abcdefULL ^ static_cast<std::uint64_t> (model), rate);
    ombrix::test::OutputHash hash;
    const int samples = static_cast<int> (rate * 0.06);
    for (int i = 0; i < samples; ++i)
    {
        if (i == samples * 2 / 5)
        {
            filter.setLowCutHz (40.0);
            filter.setHighCutHz (14000.0);
            filter.setSharp (true);
            filter.setModel ((model + 1) % FilterSection::kNumModels);
        }

        double l, r;
        programme.next (l, r);
        filter.processSample (l, r);
        hash.add (l);
        hash.add (r);
    }
    return hash.value;
}

std::map<std::string, std::uint64_t> collect()
{
    std::map<std::string, std::uint64_t> out;
    for (const double rate : { 88200.0, 768000.0 })
        for (int model = 0; model < 5; ++model)
            for (const bool autoGain : { false, true })
            {
                std::ostringstream key;
                key << model << (autoGain ? " auto " : " plain ") << rate;
                out["eq " + key.str()] = runEQ (model, rate, autoGain);
                out["filter " + key.str()] = runFilter (model, rate, autoGain);
            }
    for (int model = 0; model < 5; ++model)
        out["eq " + std::to_string (model) + " settling 88200"] = runEQSettling (model, 88200.0);
    out["topology pultey at limits"] = runTopologyAtItsLimits<PulteyEQ>();
    out["topology maney at limits"] = runTopologyAtItsLimits<ManeyEQ>();
    out["topology nevy at limits"] = runTopologyAtItsLimits<NevyEQ>();
    out["topology apy at limits"] = runTopologyAtItsLimits<ApyEQ>();
    return out;
}

const std::map<std::string, std::uint64_t> kRecorded = {
    { "eq 0 auto 768000", 0xba9f24f059b9c385ULL },
    { "eq 0 auto 88200", 0x7bd4d56f9f90f9a5ULL },
    { "eq 0 plain 768000", 0xbfee7e91b2affe32ULL },
    { "eq 0 plain 88200", 0x45b39ddd26af4212ULL },
    { "eq 1 auto 768000", 0xd94677f050e2877dULL },
    { "eq 1 auto 88200", 0x4101e5bdf09dc867ULL },
    { "eq 1 plain 768000", 0x88c4aea1ceed82cULL },
    { "eq 1 plain 88200", 0xcfeadd022bc98a4cULL },
    { "eq 2 auto 768000", 0x51059237ae988454ULL },
    { "eq 2 auto 88200", 0xb8ecc76b9f8bbaf9ULL },
    { "eq 2 plain 768000", 0xd20b1945548761beULL },
    { "eq 2 plain 88200", 0xa3bcc234742ef38cULL },
    { "eq 3 auto 768000", 0x711fa1aa6fe18b7cULL },
    { "eq 3 auto 88200", 0xb179c1285682eb8ULL },
    { "eq 3 plain 768000", 0x8612f99caa8188a0ULL },
    { "eq 3 plain 88200", 0xbdc6fbc66314e961ULL },
    { "eq 4 auto 768000", 0x77f25a50d36e1085ULL },
    { "eq 4 auto 88200", 0xe2f5861637a5404bULL },
    { "eq 4 plain 768000", 0x11e479cbf561f128ULL },
    { "eq 4 plain 88200", 0xf1e02f5298fe2c15ULL },
    { "eq 0 settling 88200", 0x33e4fcf3c29726ddULL },
    { "eq 1 settling 88200", 0x2330e76e6d52b5adULL },
    { "eq 2 settling 88200", 0x167cecba5ed0a98ULL },
    { "eq 3 settling 88200", 0x2a6143ec5f7f82b7ULL },
    { "eq 4 settling 88200", 0x5f0b62cc629fcd9bULL },
    { "filter 0 auto 768000", 0x4b01ac914d462351ULL },
    { "filter 0 auto 88200", 0x2ef9a8627e82c857ULL },
    { "filter 0 plain 768000", 0xd5d22db4b3924a2dULL },
    { "filter 0 plain 88200", 0xce820f0fe752fed4ULL },
    { "filter 1 auto 768000", 0x8a085256869df649ULL },
    { "filter 1 auto 88200", 0x9033c75276614c5ULL },
    { "filter 1 plain 768000", 0x2f8a9920d9c4d00ULL },
    { "filter 1 plain 88200", 0x46f95cbb8ccf8315ULL },
    { "filter 2 auto 768000", 0xef8d844ba3eb7a2bULL },
    { "filter 2 auto 88200", 0x665ffe70aab20c2fULL },
    { "filter 2 plain 768000", 0x4779e0c363c397d7ULL },
    { "filter 2 plain 88200", 0x1a86b7ce59d5758fULL },
    { "filter 3 auto 768000", 0x501e42fa18ebb43fULL },
    { "filter 3 auto 88200", 0x50ce7bba8f1e6bdULL },
    { "filter 3 plain 768000", 0x68d8d798b62abd06ULL },
    { "filter 3 plain 88200", 0xe0e427463591c53aULL },
    { "filter 4 auto 768000", 0xa7f957bf27111fecULL },
    { "filter 4 auto 88200", 0xca2068a863f7023fULL },
    { "filter 4 plain 768000", 0xcde90daaf9d72d70ULL },
    { "filter 4 plain 88200", 0x9d3fca26a8a7b30ULL },
    { "topology apy at limits", 0xae0b3a042f7c492fULL },
    { "topology maney at limits", 0x73fad5f5132dd265ULL },
    { "topology nevy at limits", 0x27826fe51f801e14ULL },
    { "topology pultey at limits", 0xe1b418d7c8f94f0cULL },
};
} // namespace

TEST (EQFilterReference, OutputMatchesRecordedHashes)
{
    OMBRIX_RECORDED_OUTPUT_TEST();
    const auto computed = collect();

    std::ostringstream table;
    bool allMatch = computed.size() == kRecorded.size();
    for (const auto& [key, value] : computed)
    {
        const auto it = kRecorded.find (key);
        const auto matches = it != kRecorded.end() ? ombrix::test::isRecordedOutput (value, it->second)
                                                   : ::testing::AssertionFailure() << "not recorded";
        table << "    { \"" << key << "\", 0x" << std::hex << value << std::dec << "ULL },"
              << (matches ? "" : " // " + std::string (matches.message())) << "\n";
        allMatch = allMatch && matches;
    }
    EXPECT_TRUE (allMatch) << "computed values:\n"
                           << table.str();
}
