// A favourite recalled with a click on its slot: what the processor holds and what the
// host reads afterwards, whatever the slot's stored tree carries.

#include <gtest/gtest.h>

#include "gui/PresetBarTestRig.h"
#include "gui/presets/PresetBarFavourites.h"
#include "processor/parameters/ParameterIds.h"
#include "processor/session/HostView.h"
#include "processor/session/StateCodec.h"

using namespace ombrix;
using namespace ombrix::testing;
namespace ids = ombrix::ParameterIds;

TEST (FavouriteRecall, KeepsTheOversamplingAndTheHostReadsEveryAppliedValue)
{
    BarRig rig;
    rig.set (ids::inputGain, 3.0f);
    rig.set (ids::eqSharp, 1.0f);
    rig.set (ids::outputOversampling, 3.0f);

    // A slot written elsewhere (an older session, a hand-edited chunk) may still carry
    // the personal oversampling: the recall keeps the listener's own.
    const auto slot = StateCodec::toParameterState (rig.processor.getParameterTree().copyState());
    ASSERT_TRUE (slot.getChildWithProperty ("id", ids::outputOversampling).isValid());
    rig.processor.storeFavourite (2, "Carried", slot);

    rig.set (ids::inputGain, -5.0f);
    rig.set (ids::eqSharp, 0.0f);
    rig.set (ids::outputOversampling, 1.0f);

    // The host writes the very step the slot holds, off the grid: the framework alone
    // would see nothing to change and leave the host reading its own 0.8.
    HostView host (rig.processor);
    auto* sharp = rig.processor.getParameterTree().getParameter (ids::eqSharp);
    host.write (*sharp, 0.8f);
    ASSERT_EQ (host.reads (ids::eqSharp), 0.8f);

    rig.bar->handleSlotClicked (2);
    EXPECT_EQ (rig.notifications, 1);
    EXPECT_NEAR (rig.get (ids::inputGain), 3.0f, 0.01f);
    EXPECT_EQ (rig.get (ids::outputOversampling), 1.0f) << "the slot's oversampling is not applied";
    EXPECT_EQ (host.reads (ids::eqSharp), 1.0f) << "the host is told the applied step";
    EXPECT_EQ (host.reads (ids::inputGain), rig.processor.getParameterTree().getParameter (ids::inputGain)->getValue());
    EXPECT_TRUE (slot.getChildWithProperty ("id", ids::outputOversampling).isValid()) << "the slot's tree stays as stored";
}
