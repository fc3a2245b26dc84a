/*
 * Tests the typed layer over the job-state XML document, together with the colon-separated token
 * stored in it. Add calls create elements and hand back typed wrappers, Get calls look elements
 * up, and both work on the one tree that the document saves or loads. A lookup that finds nothing
 * gives a wrapper whose Exists() is false, which lets calls be chained and ends the walks over
 * siblings. The last tests mix typed wrappers with untyped nodes and path queries on the same
 * tree.
 */
#include "jobstate/JobManagerToken.h"
#include "jobstate/StateDoc.h"
#include "jobstate/ZuXNodeTemplates.h"
#include "xmldoc/ZuXPathNodeSet.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<LONGLONG> PendingIds(const XStateDoc& doc)
{
    std::vector<LONGLONG> ids;
    // The walk ends at a wrapper that does not exist, never at a null pointer, so the condition
    // can be called on each result.
    for (XJobRefPtr ref = doc.Get_PendingJobs()->Get_JobRef(); ref->Exists(); ref = ref->Next())
        ids.push_back(ref->get_JobId());
    return ids;
}

} // namespace

TEST(JobManagerToken, ReadsThreeNumbersInAnyCBase)
{
    // Fields are split at colons and a missing one is 0; a fourth is ignored. The prefix picks the
    // base, so 0x10 is 16 and 010 is 8. Parsing stops at the first character that does not fit:
    // "4y" gives 4 and "x" gives 0. The first number keeps all 64 bits, while the others are cut
    // to 32, so 4294967297, which is 2^32 + 1, becomes 1.
    struct Row {
        const char* token;
        uint64_t first;
        int32_t phase;
        int32_t third;
    } rows[] = {
        {"", 0, 0, 0},
        {"5", 5, 0, 0},
        {"7:3", 7, 3, 0},
        {"1:0x10:7:9", 1, 16, 7},
        {"1:010:2", 1, 8, 2},
        {"x:4y:-2", 0, 4, -2},
        {"18446744073709551615:4294967297:1", UINT64_MAX, 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.token);
        CJobManagerToken t(r.token);
        EXPECT_EQ(t.GetFirst(), r.first);
        EXPECT_EQ(t.GetPhase(), r.phase);
        EXPECT_EQ(t.GetThird(), r.third);
    }
}

TEST(StateDoc, ElementsGoLastInTheOrderTheyWereFirstNeeded)
{
    XStateDoc doc;
    XPendingJobsPtr pending = doc.Add_PendingJobs();
    XJobRefPtr ref = pending->Add_JobRef();
    // The id is too large for 32 bits, so a narrowing anywhere between here and the saved text
    // would show.
    ASSERT_FALSE(ref->Set_JobId(9000000000LL).IsError());
    ASSERT_FALSE(ref->Set_JobType(4).IsError());
    XJobPtr job = doc.Add_Jobs()->Add_Job();
    ASSERT_FALSE(job->Set_JobId(9000000000LL).IsError());
    XStateManagerInfoPtr info = job->Add_StateManagerInfo();
    ASSERT_FALSE(info->Set_JobId(9000000000LL).IsError());
    ASSERT_FALSE(info->Set_JobType(4).IsError());
    ASSERT_FALSE(info->Set_JobManagerToken("12:1:0").IsError());
    ASSERT_FALSE(doc.Add_LastSuccessfulJobs()->Add_JobRef()->Set_JobId(-3).IsError());

    // Jobs stands before LastSuccessfulJobs because it was added earlier; attributes likewise
    // follow the order in which they were set.
    EXPECT_EQ(doc.SaveToString(),
              "<?xml version=\"1.0\"?>\n"
              "<JobState>\n"
              "  <PendingJobs>\n"
              "    <JobRef JobId=\"9000000000\" JobType=\"4\" />\n"
              "  </PendingJobs>\n"
              "  <Jobs>\n"
              "    <Job JobId=\"9000000000\">\n"
              "      <StateManagerInfo JobId=\"9000000000\" JobType=\"4\" JobManagerToken=\"12:1:0\" />\n"
              "    </Job>\n"
              "  </Jobs>\n"
              "  <LastSuccessfulJobs>\n"
              "    <JobRef JobId=\"-3\" />\n"
              "  </LastSuccessfulJobs>\n"
              "</JobState>\n");
    EXPECT_EQ(doc.Get_Jobs()->Get_Job()->Get_StateManagerInfo()->get_JobManagerToken(), "12:1:0");
}

TEST(StateDoc, MissingElementsAndAttributesReadAsDefaults)
{
    XStateDoc doc;
    ASSERT_FALSE(doc.LoadFromString("<JobState><PendingJobs><JobRef/></PendingJobs><Jobs/></JobState>").IsError());
    XJobRefPtr ref = doc.Get_PendingJobs()->Get_JobRef();
    ASSERT_TRUE(ref->Exists());
    EXPECT_EQ(ref->get_JobId(), 0);
    EXPECT_EQ(ref->get_JobType(), 0);
    LONGLONG id = 7;
    // The two spellings differ: get_JobId hides a missing attribute behind 0, while Get_JobId
    // reports it as Win32 1168.
    EXPECT_TRUE(FXErrorUtil::IsWin32(ref->Get_JobId(id), 1168));
    EXPECT_FALSE(ref->Next()->Exists());

    EXPECT_FALSE(doc.Get_LastSuccessfulJobs()->Exists());
    EXPECT_FALSE(doc.Get_LastSuccessfulJobs()->Get_JobRef()->Exists());
    EXPECT_FALSE(doc.Get_Jobs()->Get_Job()->Exists());
    // Each step is taken from a parent that may itself be missing, and the chain must still end in
    // a wrapper and not in a null.
    EXPECT_FALSE(doc.Get_Jobs()->Get_Job()->Get_StateManagerInfo()->Exists());
    EXPECT_TRUE(FXErrorUtil::IsWin32(doc.Get_PendingJobs()->Remove(XJobRefPtr()), 87));
}

TEST(StateDoc, NextLeavesTheWalkerInPlaceSoPassedElementsCanBeRemoved)
{
    XStateDoc doc;
    XPendingJobsPtr pending = doc.Add_PendingJobs();
    for (LONGLONG id : {1, 2, 3, 4}) pending->Add_JobRef()->Set_JobId(id).IgnoreError(); // read back below
    for (XJobRefPtr ref = pending->Get_JobRef(); ref->Exists();) {
        // The successor is fetched before the removal, because an element taken out of the tree no
        // longer leads to its former sibling. For ids 1 to 4 the walk drops 2 and 4 and still
        // reaches 3.
        XJobRefPtr next = ref->Next();
        if (next->Exists()) {
            EXPECT_EQ(next->get_JobId(), ref->get_JobId() + 1);
        }
        if (ref->get_JobId() % 2 == 0) {
            EXPECT_FALSE(pending->Remove(ref).IsError());
        }
        ref = next;
    }
    EXPECT_EQ(PendingIds(doc), (std::vector<LONGLONG>{1, 3}));
}

TEST(StateDoc, TypedNodeTemplatesWrapWhatTheUntypedCallsFind)
{
    XStateDoc doc;
    XJobPtr job = doc.Add_Jobs()->Add_Job();
    CZuXNodePtr node;
    // Not finding the element is no error: the call succeeds and sets a wrapper that does not
    // exist, so callers must test Exists() as well.
    ASSERT_FALSE(job->GetNode<CZuXNode>(node, "DirChange").IsError());
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->Exists());
    ASSERT_FALSE(job->AppendNode<CZuXNode>(node, "DirChange").IsError());
    EXPECT_TRUE(node->Exists());
    CZuXNodePtr again;
    // A second lookup finds the appended element, so AppendNode changed the tree and not just the
    // wrapper.
    ASSERT_FALSE(job->GetNode<CZuXNode>(again, "DirChange").IsError());
    EXPECT_TRUE(again->Exists());

    XJobRefPtr nested = XJobRefPtr(new XJobRef(node->AppendNode("JobRef")));
    nested->Set_JobId(42).IgnoreError(); // read back below
    CZuXPathNodeSet set;
    // The JobRef sits below DirChange, a place that has no typed accessor here; the query finds it
    // at any depth.
    ASSERT_FALSE(doc.SelectNodes(set, "//JobRef").IsError());
    ASSERT_EQ(set.Size(), 1u);
    XJobRefPtr found;
    ASSERT_FALSE(set.Node(0).GetNodeAs<XJobRef>(found).IsError());
    EXPECT_EQ(found->get_JobId(), 42);
}
