/*
 * Feeds content entries to CContentPreprocessor and checks which items come out, in which of two
 * lists, and with what origin and context. Many tests run a table of rows through Expand, which
 * gives each call its own empty output and options lists; others call ExpandContent with an item
 * of their own, because they compare pointers or derivation. CTestPreprocessor sits in between
 * where a test must see the text that passes from stage to stage, or must make a stage fail. Log
 * capture, settings and fault injection are set up before the call they observe. The option tests
 * also read the private part, since some settings have no getter used here.
 */
#include "ContentTestSupport.h"
#include "content/ContentPreprocessor.h"
#include "content/ContentPreprocessorPrivate.h"
#include "foundation/FaultInjection.h"
#include "fssubclientcfg/WellKnownFolder.h"
#include "scanengine/FilterTerm.h"
#include "testing/TestSupport.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <sys/stat.h>

using contenttest::Contents;
using contenttest::FramesIn;
using contenttest::HasMessage;
using contenttest::Item;

namespace {

// Records what reaches the second, third and fourth stages, reaches the
// private part, and can supply local volumes or fail a stage.
class CTestPreprocessor : public CContentPreprocessor {
public:
    CTestPreprocessor() : CContentPreprocessor("test") {}

    // One string per call, in call order. The vectors grow over the life of the object, so a test
    // that expands several entries either compares the whole sequence or clears the vector between
    // entries.
    std::vector<std::string> stage2, stage3, stage4;
    // Empty unless a test fills it, and then "/" expands to nothing without an error.
    std::list<std::string> volumes;
    bool failVolumes = false;
    bool failStage4 = false;

    // Relies on the base constructor having set m_private; the pointer is not checked here.
    CContentPreprocessorPrivate& P() { return *m_private; }

    CZuError ExpandContent2(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options) override
    {
        // Recorded before the base stage runs, so an entry is seen here even if that stage then
        // drops it or fails.
        stage2.push_back(item->GetContent());
        return CContentPreprocessor::ExpandContent2(item, output, options);
    }
    CZuError ExpandContent3(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options) override
    {
        stage3.push_back(item->GetContent());
        return CContentPreprocessor::ExpandContent3(item, output, options);
    }
    CZuError ExpandContent4(const CContentItemPtr& item, CContentItemList& output, CContentItemList& options) override
    {
        stage4.push_back(item->GetContent());
        // Fails after recording and instead of the base stage, so the stage adds nothing to the
        // lists. The code 5 is what the error test looks for at the top.
        if (failStage4) return FXErrorUtil::ErrorWin32(FXLOC, 5);
        return CContentPreprocessor::ExpandContent4(item, output, options);
    }
    CZuError GetLocalVolumes(std::list<std::string>& out) override
    {
        // Uses a code other than that of the fourth stage, so a test can tell which failure
        // arrived. The caller's list is untouched on this path, while success replaces its
        // contents.
        if (failVolumes) return FXErrorUtil::ErrorWin32(FXLOC, 21);
        out = volumes;
        return CZuError::Success();
    }
};

// Keeps the lists with the result because ExpandContent appends to the lists it is given; lists
// shared between rows would mix their entries.
struct SResult {
    CZuError result;
    CContentItemList output;
    CContentItemList options;
};

// Takes the string form, which makes the item itself and allows root wildcards on its context.
// Tests that compare an item with its origin must call the item form directly.
SResult Expand(CContentPreprocessor& p, const std::string& entry)
{
    SResult r;
    r.result = p.ExpandContent(entry, r.output, r.options);
    return r;
}

// Follows the origins back to the item that has none, which for an underived item is the item
// itself. Needed where several stages may each derive a new item, so that the direct origin need
// not be the caller's entry. The argument must not be null.
CContentItemPtr Root(CContentItemPtr item)
{
    while (item->GetContentOrigin()) item = item->GetContentOrigin();
    return item;
}

} // namespace

TEST(ContentPreprocessor, EntriesAndTheirExpansions)
{
    struct Row {
        const char* entry;
        std::vector<std::string> output;
        std::vector<std::string> options;
    } rows[] = {
        {"/home/user/data", {"/home/user/data"}, {}},
        {"/data/*.log", {"/data/*.log/***"}, {}},
        {"/data/file?.txt", {"/data/file?.txt/***"}, {}},
        {"/data/**", {"/data/**"}, {}},
        {"/data/*", {"/data/*"}, {}},
        {"/data/*.log/***", {"/data/*.log/***"}, {}},
        {"/data/x**/*", {"/data/x**/*"}, {}},
        {"/", {}, {}},
        {"\\", {}, {}},
        {"", {}, {}},
        {"[system state]", {}, {"[system state]"}},
        {"[System State BCD]", {}, {"[System State BCD]"}},
        {"[Other]", {}, {}},
        {"{4D36E967}", {}, {}},
        {"notes.txt", {"\\**\\notes.txt/***"}, {}},
        {"\\notes.txt", {"\\**\\notes.txt/***"}, {}},
        {"C:", {"C:"}, {}},
        {"<Moniker,x>", {"<Moniker,x>"}, {}},
        {"<Moniker,*>", {"<Moniker,*>"}, {}},
        {"/data/a\\/\\/b", {"/data/ab"}, {}},
        {"UNC-NT_srv/share", {"\\\\srv/share"}, {}},
        {"/unc-nt_srv/share/*.doc", {"\\\\srv/share/*.doc/***"}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        // The plain class is used here, not the recording subclass, so "/" and "\\" find no
        // volumes and leave both lists empty.
        CContentPreprocessor p("subclient");
        SResult x = Expand(p, r.entry);
        ASSERT_FALSE(x.result.IsError()) << x.result.AsString();
        // Both lists are compared in every row, so an entry that lands in the wrong list fails the
        // test even if its text is right.
        EXPECT_EQ(Contents(x.output), r.output);
        EXPECT_EQ(Contents(x.options), r.options);
    }
}

TEST(ContentPreprocessor, FirstStageFormsReachTheSecondStage)
{
    // One leading backslash is dropped, so three become two and "\docs" becomes "docs". The
    // any-folder form and a share with exactly two backslashes are kept, as the leading backslash
    // belongs to the form. The four-character marker is cut out wherever it occurs, with no
    // separator put in its place, so two of them in one entry leave "xyz".
    struct Row {
        const char* entry;
        const char* reaches;
    } rows[] = {
        {"\\\\\\srv\\share", "\\\\srv\\share"},
        {"\\docs", "docs"},
        {"\\**\\docs", "\\**\\docs"},
        {"\\\\srv\\share", "\\\\srv\\share"},
        {"UNC-NT_srv/share", "\\\\srv/share"},
        {"/UNC-NT_srv/share", "\\\\srv/share"},
        {"x\\/\\/y\\/\\/z", "xyz"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        CTestPreprocessor p;
        ASSERT_FALSE(Expand(p, r.entry).result.IsError());
        // Comparing the whole vector also proves that the second stage runs exactly once per
        // entry.
        EXPECT_EQ(p.stage2, (std::vector<std::string>{r.reaches}));
    }
}

TEST(ContentPreprocessor, AnUnchangedEntryIsHandedOnAsTheSameObject)
{
    CContentPreprocessor p("subclient");
    CContentItemPtr item = Item("/home/user/data");
    // Starts with an item in the list to show that expansion appends: the size afterwards is 2 and
    // the new item is at the back.
    CContentItemList output{Item("/before")};
    CContentItemList options;
    ASSERT_FALSE(p.ExpandContent(item, output, options).IsError());
    ASSERT_EQ(output.size(), 2u);
    // Compares pointers, not text, so a copy with equal content would fail.
    EXPECT_EQ(output.back(), item);
    EXPECT_TRUE(options.empty());
    EXPECT_FALSE(item->GetContext()->IsAllowRootWildcards()) << "the item form leaves the context alone";

    // The system-state item itself goes to the option list.
    CContentItemPtr state = Item("[SYSTEM STATE]");
    ASSERT_FALSE(p.ExpandContent(state, output, options).IsError());
    ASSERT_EQ(options.size(), 1u);
    // The entry is matched whatever its case and handed on with the caller's spelling, as the same
    // object.
    EXPECT_EQ(options.front(), state);
}

TEST(ContentPreprocessor, ChangedEntriesAreDerivedAndFlagsGoOnACopiedContext)
{
    CContentPreprocessor p("subclient");
    SResult fromString = Expand(p, "/data/x");
    ASSERT_EQ(fromString.output.size(), 1u);
    // The string form owns the context it creates, so it can set this flag without affecting a
    // caller's item.
    EXPECT_TRUE(fromString.output.front()->GetContext()->IsAllowRootWildcards());
    EXPECT_FALSE(fromString.output.front()->GetContext()->IsWildcardMoniker());

    CContentItemPtr wildcard = Item("/data/*.log");
    CContentItemList output, options;
    ASSERT_FALSE(p.ExpandContent(wildcard, output, options).IsError());
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output.front()->GetContent(), "/data/*.log/***");
    EXPECT_EQ(output.front()->GetContentOrigin(), wildcard);
    // Adding the suffix changes no flag, so the derived item shares the context of its origin;
    // this compares the pointers.
    EXPECT_EQ(output.front()->GetContext(), wildcard->GetContext());

    // Cutting out the marker also sets the wildcard-moniker flag. That has to happen on a copy of
    // the context, because a shared one would change the caller's item too, which the check on
    // marked would catch.
    CContentItemPtr marked = Item("/data/\\/\\/x");
    output.clear();
    ASSERT_FALSE(p.ExpandContent(marked, output, options).IsError());
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output.front()->GetContent(), "/data/x");
    EXPECT_TRUE(output.front()->GetContext()->IsWildcardMoniker());
    EXPECT_FALSE(marked->GetContext()->IsWildcardMoniker());
    // Goes through Root because the check is about where the chain starts, not about how many
    // steps lie between.
    EXPECT_EQ(Root(output.front()), marked);

    p.SetUndesignatedScanItemsUseV9Syntax(false);
    output.clear();
    ASSERT_FALSE(p.ExpandContent(wildcard, output, options).IsError());
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(output.front(), wildcard);
}

TEST(ContentPreprocessor, BareNamesGetTheAnyFolderPrefixBeforeTheFourthStage)
{
    CTestPreprocessor p;
    for (const char* entry : {"notes.txt", "C:", "<x>", "/a/b", "CD:"}) ASSERT_FALSE(Expand(p, entry).result.IsError());
    EXPECT_EQ(p.stage4, (std::vector<std::string>{"\\**\\notes.txt", "C:", "<x>", "/a/b", "\\**\\CD:"}));
}

TEST(ContentPreprocessor, DesignatedFormsGetNoSecondPrefix)
{
    // Already an any-folder name, or a share: the prefix would make the
    // entry name nothing it meant.
    CTestPreprocessor p;
    for (const char* entry : {"\\**\\docs", "\\\\srv\\share"}) ASSERT_FALSE(Expand(p, entry).result.IsError());
    EXPECT_EQ(p.stage4, (std::vector<std::string>{"\\**\\docs", "\\\\srv\\share"}));
}

TEST(ContentPreprocessor, FileTypesExpandIntoTheirPatterns)
{
    zutest::CTempDir homes;
    ASSERT_EQ(mkdir(homes.File("ann").c_str(), 0755), 0);
    // Made after its parent, because mkdir creates one level only.
    ASSERT_EQ(mkdir(homes.File("ann/Documents").c_str(), 0755), 0);
    zutest::CScopedSettings settings;
    // Points the home root at the temporary directory, so that "%documents%" below resolves to a
    // folder this test made and not to one of the machine's accounts.
    settings.Set(WellKnownFolderImpl::kSettingsSection, WellKnownFolderImpl::kHomeRootValue, homes.Path());

    CExtensionGroupingsPtr groupings = boost::make_shared<CExtensionGroupings>();
    CExtensionGroupingInfoPtr docs = boost::make_shared<CExtensionGroupingInfo>("Documents");
    docs->m_extensions.push_back(Item("*.doc"));
    docs->m_extensions.push_back(Item("*.odt"));
    // The key is the name as written between the percent signs, and its case matters.
    groupings->m_groupings["Documents"] = docs;
    // A grouping that exists but has no extensions expands into nothing, which is a success and
    // not an unknown name.
    groupings->m_groupings["Empty"] = boost::make_shared<CExtensionGroupingInfo>("Empty");

    CTestPreprocessor p;
    p.SetExpandExtensionGroupings(groupings);
    CContentItemPtr entry = Item("%Documents%");
    CContentItemList output, options;
    ASSERT_FALSE(p.ExpandContent(entry, output, options).IsError());
    EXPECT_EQ(p.stage3, (std::vector<std::string>{"*.doc", "*.odt"}));
    EXPECT_EQ(Contents(output), (std::vector<std::string>{"\\**\\*.doc/***", "\\**\\*.odt/***"}));
    for (const CContentItemPtr& o : output) EXPECT_EQ(Root(o), entry);

    p.stage3.clear();
    // "%%" has no name between its signs and passes through as plain text. "%Unknown%" is neither
    // a grouping nor a folder and is dropped without an error.
    struct Row {
        const char* entry;
        std::vector<std::string> stage3;
    } rows[] = {
        {"%Empty%", {}},
        {"%documents%", {homes.File("ann/Documents")}}, // names are case-sensitive: a well-known folder
        {"%%", {"%%"}},
        {"%Unknown%", {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.entry);
        // The recorder is shared by all rows, so the strings of the row before must go first.
        p.stage3.clear();
        SResult x = Expand(p, r.entry);
        ASSERT_FALSE(x.result.IsError());
        EXPECT_EQ(p.stage3, r.stage3);
    }
}

TEST(ContentPreprocessor, WellKnownFoldersExpandIntoOneEntryPerListedPath)
{
    zutest::CTempDir homes;
    for (const char* d : {"ann", "bob"}) ASSERT_EQ(mkdir(homes.File(d).c_str(), 0755), 0);
    zutest::CScopedSettings settings;
    settings.Set(WellKnownFolderImpl::kSettingsSection, WellKnownFolderImpl::kHomeRootValue, homes.Path());

    CContentPreprocessor p("subclient");
    CContentItemPtr entry = Item("%Home%");
    CContentItemList output, options;
    ASSERT_FALSE(p.ExpandContent(entry, output, options).IsError());
    // One entry for each home directory, in the order ann, bob; the comparison is sensitive to
    // that order.
    EXPECT_EQ(Contents(output), (std::vector<std::string>{homes.File("ann"), homes.File("bob")}));
    for (const CContentItemPtr& o : output) {
        // Checks the direct origin, not the root: a folder path is derived from the entry in a
        // single step, and no flag changes, so the context stays shared.
        EXPECT_EQ(o->GetContentOrigin(), entry);
        EXPECT_EQ(o->GetContext(), entry->GetContext());
    }

    // Limits the expansion to the named profiles, so the directory of ann is left out although it
    // still exists.
    p.SetProfilesToBackup({"bob"});
    EXPECT_EQ(Contents(Expand(p, "%Home%").output), (std::vector<std::string>{homes.File("bob")}));

    // When monikers are collected, the folder entry succeeds but adds nothing to either list.
    // Callers must not take an empty output for a failure.
    p.SetCollectWellKnownFolderMonikers(true);
    SResult collected = Expand(p, "%Home%");
    EXPECT_FALSE(collected.result.IsError());
    EXPECT_TRUE(collected.output.empty());
    EXPECT_TRUE(collected.options.empty());
}

TEST(ContentPreprocessor, UnsupportedIdentifiersAreReportedAndDropped)
{
    // The recorder and the log capture are in place before the first expansion, so the event and
    // the line of each entry are caught.
    zutest::CRecordEvents events;
    zutest::CCaptureLog log(0);
    CContentPreprocessor p("subclient");
    p.SetJobId(77);
    for (const char* entry : {"[Other]", "{4D36E967}"}) {
        SCOPED_TRACE(entry);
        SResult x = Expand(p, entry);
        EXPECT_FALSE(x.result.IsError());
        EXPECT_TRUE(x.output.empty());
        EXPECT_TRUE(x.options.empty());
        // The line puts its own brackets around the entry, so "[Other]" is logged as
        // "Identifier=[[Other]]".
        EXPECT_TRUE(log.Writer().Contains(std::string("Unsupported identifier in content or filter, Identifier=[") + entry + "]"));
    }
    std::vector<zutest::RecordedEvent> sent = events.Events();
    // Exactly one event for each of the two entries. They share id, flags and job text and differ
    // only in the insertion, which carries the entry.
    ASSERT_EQ(sent.size(), 2u);
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].id, 0x11000054u);
        EXPECT_EQ(sent[i].flags, 0x100);
        EXPECT_EQ(sent[i].message, "JobId=77");
    }
    EXPECT_EQ(sent[0].insertions, (std::vector<std::string>{"[Other]"}));
    EXPECT_EQ(sent[1].insertions, (std::vector<std::string>{"{4D36E967}"}));
}

TEST(ContentPreprocessor, EveryFormOverSeveralEntriesKeepsTheirOrder)
{
    CContentPreprocessor p("subclient");
    CContentItemList output, options;
    ASSERT_FALSE(p.ExpandContent(std::list<std::string>{"/b", "/a"}, output, options).IsError());
    // A std::set sorts its strings, so "/d", "/c" arrive as "/c", "/d"; the list form above keeps
    // the order it was given. The filter set below likewise yields "/e" before "/f".
    ASSERT_FALSE(p.ExpandContent(std::set<std::string>{"/d", "/c"}, output, options).IsError());
    RawFileNameFilterSet filters;
    filters.Add("/f");
    filters.Add("/e");
    ASSERT_FALSE(p.ExpandContent(filters, output, options).IsError());
    CContentItemPtr g = Item("/g");
    // A mixed list is split by kind: "/g" is appended to the output and the system-state item goes
    // to the options, without disturbing the order of either.
    ASSERT_FALSE(p.ExpandContent(CContentItemList{g, Item("[System State]")}, output, options).IsError());
    EXPECT_EQ(Contents(output), (std::vector<std::string>{"/b", "/a", "/c", "/d", "/e", "/f", "/g"}));
    EXPECT_EQ(output.back(), g);
    EXPECT_EQ(Contents(options), (std::vector<std::string>{"[System State]"}));
    for (const CContentItemPtr& o : output) {
        // g came in as an item, so its context was left alone; the other outputs came from strings
        // and carry the flag.
        if (o != g) {
            EXPECT_TRUE(o->GetContext()->IsAllowRootWildcards()) << o->GetContent();
        }
    }
}

TEST(ContentPreprocessor, AFailedEntryStopsTheListAndKeepsWhatCameBefore)
{
    CContentPreprocessor p("subclient");
    CContentItemList output, options;
    // A string entry costs two allocations (its item and its own context).
    FXFaultInjection::FailAllocationAfter(2);
    // "/first" uses up the two allocations allowed, so the next one, made for "/second", fails.
    // "/third" is not started, and the finished first entry stays in the output.
    CZuError e = p.ExpandContent(std::list<std::string>{"/first", "/second", "/third"}, output, options);
    // Ends the injection before the checks, so that it cannot reach any later call.
    FXFaultInjection::Reset();
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 14));
    EXPECT_EQ(Contents(output), (std::vector<std::string>{"/first"}));
    EXPECT_EQ(FramesIn(e, "ContentPreprocessor.cpp"), 2);

    // An allocation inside a stage fails the same way.
    for (const char* entry : {"/data/*.log", "notes", "/a\\/\\/b"}) {
        SCOPED_TRACE(entry);
        // Built before the failure is armed, so that the allocation which fails lies inside the
        // expansion. The three entries need a derived item for different reasons: the suffix, the
        // prefix and the removal of the marker.
        CContentItemPtr item = Item(entry);
        CContentItemList none;
        FXFaultInjection::FailAllocationAfter(0);
        CZuError failed = p.ExpandContent(item, none, options);
        FXFaultInjection::Reset();
        EXPECT_TRUE(FXErrorUtil::IsWin32(failed, 14));
        // A failed entry leaves no half-expanded item behind in the output.
        EXPECT_TRUE(none.empty());
    }
}

TEST(ContentPreprocessor, AStageErrorCarriesEveryStageOnItsWayUp)
{
    CTestPreprocessor p;
    p.failStage4 = true;
    SResult x = Expand(p, "/data/x");
    EXPECT_TRUE(FXErrorUtil::IsWin32(x.result, 5));
    EXPECT_TRUE(HasMessage(x.result, "ExpandContent4 failed"));
    EXPECT_TRUE(HasMessage(x.result, "ExpandContent3 failed"));
    // Each message is added by the caller of the failing stage, and the one for the second stage
    // also names the content it passed on. The error starts in the override in this test file,
    // whose name does not end in "ContentPreprocessor.cpp", so that location is not part of the
    // count below.
    EXPECT_TRUE(HasMessage(x.result, "ExpandContent2 failed, ExpandedContent=[/data/x]"));
    // Stages 3, 2 and 1 and the public operation.
    EXPECT_EQ(FramesIn(x.result, "ContentPreprocessor.cpp"), 4);
}

TEST(ContentPreprocessor, DefaultContentIsOneEntryPerLocalVolume)
{
    CTestPreprocessor p;
    CContentItemPtr root = Item("/");
    CContentItemList output, options;
    // No volumes is a valid answer: the call succeeds with an empty output, which is why the next
    // expansion can reuse the list.
    ASSERT_FALSE(p.ExpandContent(root, output, options).IsError());
    EXPECT_TRUE(output.empty());

    p.volumes = {"/vol1", "/vol2"};
    ASSERT_FALSE(p.ExpandContent(root, output, options).IsError());
    EXPECT_EQ(Contents(output), (std::vector<std::string>{"/vol1", "/vol2"}));
    for (const CContentItemPtr& o : output) EXPECT_EQ(o->GetContentOrigin(), root);

    p.failVolumes = true;
    // "\\" takes the same way to the volumes as "/". The original code survives, while the
    // messages of both levels are added to the error.
    CZuError e = p.ExpandContent(Item("\\"), output, options);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 21));
    EXPECT_TRUE(HasMessage(e, "GetLocalVolumes failed"));
    EXPECT_TRUE(HasMessage(e, "ExpandDefaultContent failed"));
}

TEST(ContentPreprocessor, StageLinesNeedBothTheMaskBitAndTheLevel)
{
    // Three lines need a level of at least 2 and the bit 0x20000 together. Level 1 with the bit
    // gives none, and neither does level 9 with every other bit set.
    struct Row {
        int level;
        unsigned mask;
        size_t lines;
    } rows[] = {
        {2, 0x20000, 3}, {9, 0xFFFFFFFF, 3}, {1, 0x20000, 0}, {2, 0, 0}, {9, ~0x20000u, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.level);
        zutest::CCaptureLog log(r.level, r.mask);
        CContentPreprocessor p("subclient");
        ASSERT_FALSE(Expand(p, "/a").result.IsError());
        size_t n = 0;
        // The comparison adds 0 or 1, so this counts the lines whose whole text matches and
        // ignores the rest of the log.
        for (const std::string& t : log.Writer().Texts()) n += t == "Content=[/a]";
        EXPECT_EQ(n, r.lines);
    }
}

TEST(ContentPreprocessorOptions, ReadFromTheSettingsStore)
{
    struct Row {
        const char* name;
        // An option left out here is absent from the store and takes its default. A stored value
        // is used and logged only if it is in range: 0 to 2 for ExpandVirtualStore, 0 or 1 for the
        // other three. Anything else acts like an absent value and logs nothing, as the "out of
        // range" row shows.
        std::vector<std::pair<const char*, const char*>> values;
        bool collect;
        CContentPreprocessor::_EXPAND_VIRTUAL_STORE_ENUM virtualStore;
        bool v9;
        bool junctions;
        std::vector<std::string> lines;
    } rows[] = {
        {"nothing", {}, false, CContentPreprocessor::EXPAND_VIRTUAL_STORE_ALL, true, false, {}},
        {"all set",
         {{"CollectWellKnownFolderMonikers", "1"},
          {"ExpandVirtualStore", "2"},
          {"UndesignatedScanItemsUseV9Syntax", "0"},
          {"ExpandDeviceJunctionPoints", "1"}},
         true,
         CContentPreprocessor::EXPAND_VIRTUAL_STORE_NO_UNC_PROFILES,
         false,
         true,
         {"CollectWellKnownFolderMonikers=[1]", "ExpandVirtualStore=[2]", "UndesignatedScanItemsUseV9Syntax=[0]",
          "ExpandDeviceJunctionPoints=[1]"}},
        {"out of range",
         {{"CollectWellKnownFolderMonikers", "2"},
          {"ExpandVirtualStore", "3"},
          {"UndesignatedScanItemsUseV9Syntax", "5"},
          {"ExpandDeviceJunctionPoints", "2"}},
         false,
         CContentPreprocessor::EXPAND_VIRTUAL_STORE_ALL,
         true,
         false,
         {}},
        {"virtual store off", {{"ExpandVirtualStore", "0"}}, false, CContentPreprocessor::EXPAND_VIRTUAL_STORE_NONE, true,
         false, {"ExpandVirtualStore=[0]"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Scoped to the row, so that values of one row are not seen by the next.
        zutest::CScopedSettings settings;
        for (const auto& v : r.values) settings.Set("Section", v.first, v.second);
        zutest::CCaptureLog log(0);
        CTestPreprocessor p;
        // Setters are overridden by the read, absent values included.
        p.SetCollectWellKnownFolderMonikers(!r.collect);
        p.SetExpandVirtualStore(CContentPreprocessor::EXPAND_VIRTUAL_STORE_NONE);
        p.SetUndesignatedScanItemsUseV9Syntax(!r.v9);
        // Set to the opposite of the expected value through the private part, so the check cannot
        // pass merely because the read left the old value.
        p.P().m_expandDeviceJunctionPoints = !r.junctions;
        ASSERT_FALSE(p.SetOptionsFromRegistry("Section").IsError());
        EXPECT_EQ(p.P().m_collectWellKnownFolderMonikers, r.collect);
        EXPECT_EQ(p.GetExpandVirtualStore(), r.virtualStore);
        EXPECT_EQ(p.IsUndesignatedScanItemsUseV9Syntax(), r.v9);
        EXPECT_EQ(p.P().m_expandDeviceJunctionPoints, r.junctions);
        EXPECT_FALSE(p.P().m_backupClusteredSharedVolFromPhysicalNode);
        // Compares the complete log, so a line for a rejected or absent value would fail the row.
        EXPECT_EQ(log.Writer().Texts(), r.lines);
    }
}

TEST(ContentPreprocessorOptions, ClusterVolumesFromThePhysicalNodeOnlyEverTurnOn)
{
    zutest::CScopedSettings settings;
    zutest::CCaptureLog log(0);
    CTestPreprocessor p;
    // Any value like 7 will do, as this option is not limited to 0 and 1.
    settings.Set("Section", "bBackupClusteredSharedVolFromPhysicalNode", "7");
    ASSERT_FALSE(p.SetOptionsFromRegistry("Section").IsError());
    EXPECT_TRUE(p.P().m_backupClusteredSharedVolFromPhysicalNode);
    EXPECT_EQ(log.Writer().Texts(), (std::vector<std::string>{"May include cluster shared volumes to the physical node backup"}));
    settings.Set("Section", "bBackupClusteredSharedVolFromPhysicalNode", "0");
    // Reads again on the same object: a stored 0 does not clear the option, unlike the four
    // options above, which take their value or default afresh on each read.
    ASSERT_FALSE(p.SetOptionsFromRegistry("Section").IsError());
    EXPECT_TRUE(p.P().m_backupClusteredSharedVolFromPhysicalNode);
}

TEST(ContentPreprocessorOptions, SettersGettersAndFixedAnswers)
{
    CTestPreprocessor p;
    // The defaults before any settings are read are the same as those the read gives for an empty
    // store.
    EXPECT_EQ(p.GetExpandVirtualStore(), CContentPreprocessor::EXPAND_VIRTUAL_STORE_ALL);
    EXPECT_TRUE(p.IsUndesignatedScanItemsUseV9Syntax());
    EXPECT_FALSE(p.IsClusterConfigured());
    p.SetClusterConfigured(true);
    EXPECT_TRUE(p.IsClusterConfigured());
    p.SetDisableAccountLookup(true);
    EXPECT_TRUE(p.P().m_disableAccountLookup);
    EXPECT_EQ(p.P().m_name, "test");
    EXPECT_EQ(p.P().m_owner, &p);
    EXPECT_EQ(kxcast::u(CContentPreprocessor::EXPAND_VIRTUAL_STORE_NO_UNC_PROFILES), 2u);

    boost::shared_ptr<CMonikerResolver> resolver = p.P().GetResolver();
    // A second call returns the same object, so users of the private part share one resolver.
    EXPECT_EQ(p.P().GetResolver(), resolver);

    std::string dir = "unchanged";
    // Answers with the Win32 code for an unsupported request and leaves the caller's string as it
    // was.
    EXPECT_TRUE(FXErrorUtil::IsWin32(p.GetSubClientDir(dir), 50));
    EXPECT_EQ(dir, "unchanged");
    EXPECT_FALSE(p.IsAlwaysFiltered("/"));
    EXPECT_FALSE(p.IsValidSystemStateFilter("{4D36E967}"));
    EXPECT_FALSE(p.IsSupportVirtualStore());
    EXPECT_FALSE(p.GetVirtualStoreUserProfileFoldersPathCache());
    EXPECT_TRUE(p.GetVirtualStoreProtectedFolders().empty());
    std::list<std::string> clusterVolumes{"kept"};
    // Succeeds without adding to or clearing the list.
    EXPECT_FALSE(p.P().DetectVolumesOnCluster("/", clusterVolumes).IsError());
    EXPECT_EQ(clusterVolumes, (std::list<std::string>{"kept"}));
    EXPECT_TRUE(p.GetVirtualStoreUserProfileFolderNames().empty());
}

TEST(ContentPreprocessor, VirtualStoreFoldersAreWorkedOutOnceFromProtectedFolders)
{
    zutest::CTempDir dir;
    const std::string ann = dir.File("ann");
    for (const char* d : {"ann", "ann/AppData", "ann/AppData/Local", "ann/AppData/Local/VirtualStore",
                          "ann/AppData/Local/VirtualStore/app"})
        ASSERT_EQ(mkdir(dir.File(d).c_str(), 0755), 0);
    zutest::CCaptureLog log(3);
    CTestPreprocessor p;
    p.SetExpandVirtualStore(CContentPreprocessor::EXPAND_VIRTUAL_STORE_NO_UNC_PROFILES);
    // This platform's resolver names no profile folders; put some where it would.
    p.P().m_userProfileFolderNames = {ann, "\\\\srv\\share\\bob", dir.File("carl")};
    // Has no counterpart below the store of any profile. It comes first to show that one missing
    // folder does not end the search.
    CVirtualStoreProtectedFolderPtr missing = boost::make_shared<CVirtualStoreProtectedFolder>("/pf/none");
    missing->m_prefix = "/pf";
    CVirtualStoreProtectedFolderPtr app = boost::make_shared<CVirtualStoreProtectedFolder>("/pf/app");
    // With the prefix taken off, "/pf/app" leaves "/app", which exists under
    // AppData/Local/VirtualStore of ann; that match is what puts the store in the result.
    app->m_prefix = "/pf";
    // Assigned through the returned reference, and before the first query, because the result is
    // worked out only once.
    p.GetVirtualStoreProtectedFolders() = {missing, app};

    const std::string store = ann + "/AppData/Local/VirtualStore";
    EXPECT_EQ(p.GetVirtualStoreUserProfileFolderNames(), (std::list<std::string>{store}));
    // The profile on a share is skipped under this mode before it is even logged. The one of carl
    // is logged as a candidate but has no directory, so it adds no store.
    EXPECT_FALSE(log.Writer().Contains("UserProfileFolder=[\\\\srv"));
    EXPECT_TRUE(log.Writer().Contains("UserProfileFolder=[" + dir.File("carl") + "]"));
    EXPECT_TRUE(log.Writer().Contains("VirtualStoreUserProfileFolder=[" + store + "]"));

    // A profile added after the first query changes nothing, since the earlier result is kept.
    p.P().m_userProfileFolderNames.push_back(dir.File("later"));
    EXPECT_EQ(p.GetVirtualStoreUserProfileFolderNames(), (std::list<std::string>{store}));
}

TEST(ContentPreprocessor, StatisticsReportPresentCountersOnceThenDropThem)
{
    CTestPreprocessor p;
    // The counters are optional, so the test supplies the three it wants to see reported.
    p.P().m_virtualStoreCounter.reset(new CTimeCounter());
    p.P().m_stage5Counters[CContentPreprocessorPrivate::COUNTER_STAGE5].reset(new CTimeCounter());
    p.P().m_stage5Counters[CContentPreprocessorPrivate::COUNTER_SET_INSERT].reset(new CTimeCounter());
    ASSERT_FALSE(Expand(p, "/a").result.IsError());
    ASSERT_FALSE(Expand(p, "/b").result.IsError());
    // Two expansions give two samples, one for each entry that passes through.
    EXPECT_EQ(p.P().m_virtualStoreCounter->GetTotalSamples(), 2);
    EXPECT_EQ(p.P().m_stage5Counters[CContentPreprocessorPrivate::COUNTER_STAGE5]->GetTotalSamples(), 2);

    zutest::CCaptureLog log(1);
    p.LogStatistics();
    std::vector<std::string> lines = log.Writer().Texts();
    ASSERT_EQ(lines.size(), 3u);
    // rfind with position 0 tests for a prefix; the measured values that follow differ from run to
    // run.
    EXPECT_EQ(lines[0].rfind("ExpandToVirtualStore=[", 0), 0u);
    EXPECT_EQ(lines[1].rfind("ExpandContent5=[", 0), 0u);
    EXPECT_EQ(lines[2].rfind("ExpandContent5 SetInsert=[", 0), 0u);
    // Reporting also releases the counters, which is why the second call below logs nothing.
    EXPECT_FALSE(p.P().m_virtualStoreCounter);
    log.Writer().Clear();
    p.LogStatistics();
    EXPECT_TRUE(log.Writer().Texts().empty());
}
