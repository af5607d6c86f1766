/*
 * Checks that the skin setter ignores any name except an exact lower-case one, which leaves "nevy"
 * in place, and that a restored editor width is adopted only from 300 to 4000 inclusive.
 */
#include <gtest/gtest.h>

#include "processor/session/SessionStores.h"

using ombrix::SessionStores;

TEST (SessionStores, SkinNamesAreExact)
{
    SessionStores s;
    EXPECT_EQ (s.getSelectedSkin(), "nevy");
    for (const char* ignored : { "Amok", "AMOK", "other", "" })
    {
        s.setSelectedSkin (ignored);
        EXPECT_EQ (s.getSelectedSkin(), "nevy") << ignored;
    }
    s.setSelectedSkin ("amok");
    EXPECT_EQ (s.getSelectedSkin(), "amok");
}

TEST (SessionStores, RestoredWidthRange)
{
    SessionStores s;
    struct Case
    {
        int width;
        bool adopted;
    };
    const Case cases[] = { { 299, false }, { 300, true }, { 4000, true }, { 4001, false }, { 0, false }, { -5, false } };
    unsigned revision = 0;
    for (const auto& c : cases)
    {
        // The width resets to 1000 in each case but the revision accumulates across cases: it
        // reads 1 after 300 and 2 after 4000, and neither a refusal nor setSavedEditorWidth moves
        // it.
        s.setSavedEditorWidth (1000);
        s.restoreEditorWidth (c.width);
        revision += c.adopted ? 1 : 0;
        EXPECT_EQ (s.getSavedEditorWidth(), c.adopted ? c.width : 1000) << c.width;
        EXPECT_EQ (s.getSavedWidthRevision(), revision) << c.width;
    }
}
