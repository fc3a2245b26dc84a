/*
 * Checks how the number of data readers is chosen for a backup. The first test runs the static
 * entry point over a table of subclient settings and node counts, and compares both the number it
 * hands back and the line it logs. The second passes in a handler derived from the same class and
 * checks that its answer replaces the built-in rule.
 */
#include "collectset/AutoStreamHandler.h"

#include "appmanager/Subclient.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(AutoStreamHandler, DefaultRule)
{
    // A configured number above zero is used as it stands. Otherwise the rule gives 4 readers per
    // node, so 3 nodes give 12, and a single-node job gets 4 whatever its node count. A non-zero
    // result voids the configured number: 9 with result 5 gives 4. For INT_MAX nodes the product
    // would overflow an int, so the answer stays at INT_MAX.
    struct Row {
        const char* name;
        bool hasSubclient;
        int configured;
        int result;
        bool multiNode;
        int nodes;
        int expected;
        const char* log;
    } rows[] = {
        {"configured 16", true, 16, 0, true, 3, 16, "Number of Data Readers configured in subclient: 16"},
        {"configured 0", true, 0, 0, false, 3, 4, "Optimal number of Data Readers: 4"},
        {"configured 0, three nodes", true, 0, 0, true, 3, 12, "Backup nodes: 3, Optimal number of Data Readers: 12"},
        {"no nodes", true, 0, 0, true, 0, 4, "Backup nodes count is zero. Using default value of 4 streams."},
        {"negative node count", true, 0, 0, true, -2, 4, "Backup nodes count is zero. Using default value of 4 streams."},
        {"huge node count", true, 0, 0, true, INT_MAX, INT_MAX, "Backup nodes: 2147483647"},
        {"accessor fails", true, 9, 5, false, 0, 4,
         "Unable to get NumberOfStreams. Automatic optimal Data Reader calculation will be done"},
        {"negative configured", true, -3, 0, true, 2, 8,
         "Unable to get NumberOfStreams. Automatic optimal Data Reader calculation will be done"},
        {"no subclient", false, 0, 0, true, 2, 8, "Subclient is NULL. Automatic optimal Data Reader calculation will be done"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Subclient subclient;
        subclient.setNumberOfStreams(row.configured, row.result);
        zutest::CCaptureLog log(0);
        // Starts at a value that no row expects, so a call that leaves the output unset fails.
        int streams = -1;
        AutoStreamHandler::GetMaxNumberOfStreams(row.hasSubclient ? &subclient : nullptr, streams, row.multiNode, row.nodes,
                                                 0, nullptr);
        EXPECT_EQ(row.expected, streams);
        EXPECT_TRUE(log.Writer().Contains(row.log));
    }

    // The lines are detail level 0: a writer below it gets none.
    zutest::CCaptureLog quiet(-1);
    int streams = 0;
    AutoStreamHandler::GetMaxNumberOfStreams(nullptr, streams, false, 0, 0, nullptr);
    EXPECT_EQ(4, streams);
    EXPECT_TRUE(quiet.Writer().Lines().empty());
}

TEST(AutoStreamHandler, AHandlerReplacesTheRule)
{
    struct Fixed : public AutoStreamHandler {
        unsigned long seenContext = 0;
        void GetMaxNumberOfStreamsInternal(Subclient*, int& streams, bool, int nodeCount, unsigned long context) override
        {
            seenContext = context;
            // With 2 nodes this gives 102, where the built-in rule would give 8.
            streams = 100 + nodeCount;
        }
    } handler;
    int streams = 0;
    AutoStreamHandler::GetMaxNumberOfStreams(nullptr, streams, true, 2, 77, &handler);
    EXPECT_EQ(102, streams);
    EXPECT_EQ(77u, handler.seenContext);
}

} // namespace
