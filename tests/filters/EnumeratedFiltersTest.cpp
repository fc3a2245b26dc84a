/*
 * Exercises the common base of the built-in filters, the set type that holds their patterns, and
 * the manager that turns filters on and off by name. Options given to the manager are sorted by
 * their leading sign; a filter run with that manager first asks whether its own name is ignored
 * and only then does its work. Whatever it adds lands in one of two sets, filters or exceptions,
 * which callers copy out. Several tests read the captured log, since some decisions show up only
 * there.
 */
#include "FilterTesting.h"

#include "filters/BuiltInFilterManager.h"
#include "filters/FilterSingleInstanceDatabaseFiles.h"

using namespace filtertest;

namespace {

// A filter that adds what it is told, and says it ran.
class CScriptedFilter : public CEnumeratedFilters {
public:
    explicit CScriptedFilter(std::string name) : m_name(std::move(name)) {}
    using CEnumeratedFilters::Process; // the manager-taking form stays visible
    CZuError Process() override
    {
        // Counted before anything is added, so a run is recorded even when adding the folder is
        // refused.
        ++runs;
        return AddFolderFilter("/ran");
    }
    std::string GetFilterName() const override { return m_name; }
    int runs = 0;

private:
    std::string m_name;
};

// Each option must be accepted without an error, and that includes empty and unknown ones: the
// manager logs an option it does not understand and carries on.
CBuiltInFilterManagerPtr Manager(std::initializer_list<const char*> options)
{
    CBuiltInFilterManagerPtr manager(new CBuiltInFilterManager());
    for (const char* option : options) EXPECT_FALSE(manager->ProcessFilterOption(option).IsError());
    return manager;
}

} // namespace

TEST_F(FilterTest, EntriesAreStoredVerbatimOnceInByteOrder)
{
    CEnumeratedFilters f;
    // Empty patterns are reported as success but not stored, which is why neither expected list
    // contains an empty string.
    ASSERT_FALSE(f.AddFilter("").IsError());
    ASSERT_FALSE(f.AddFilterException("").IsError());
    ASSERT_FALSE(f.AddFolderFilter("/data/").IsError());
    ASSERT_FALSE(f.AddWildcardFilter("/x/*.tmp").IsError());
    ASSERT_FALSE(f.AddFileFilter("/Data").IsError());
    ASSERT_FALSE(f.AddFilter("/data/").IsError());
    ASSERT_FALSE(f.AddFilter("<UNC>\\\\host\\share").IsError());
    ASSERT_FALSE(f.AddFileFilterException("/b").IsError());
    ASSERT_FALSE(f.AddFolderFilterException("/a/").IsError());
    ASSERT_FALSE(f.AddWildcardFilterException("/a/*").IsError());
    // Folder, wildcard and file entries share one set, with no trace of how they were added.
    // "/data/" was given twice and appears once, while "/Data" is a different entry because case
    // counts.
    EXPECT_EQ(FiltersOf(f), (Strings{"/Data", "/data/", "/x/*.tmp", "<UNC>\\\\host\\share"}));
    EXPECT_EQ(ExceptionsOf(f), (Strings{"/a/", "/a/*", "/b"}));
    EXPECT_TRUE(log.Writer().Contains("Filter=[/data/]"));
    EXPECT_TRUE(log.Writer().Contains("Exception=[/a/*]"));
}

TEST_F(FilterTest, CopyOutAppendsToAListAndMergesIntoASet)
{
    CEnumeratedFilters f;
    ASSERT_FALSE(f.AddFilter("/b").IsError());
    ASSERT_FALSE(f.AddFilter("/a").IsError());
    std::list<std::string> list{"/z", "/a"};
    ASSERT_FALSE(f.GetFilters(list).IsError());
    // The list keeps what it held, and the filters follow in their sorted order, so "/a" is there
    // twice. The set below merges the same two filters and keeps a single "/a".
    EXPECT_EQ(Strings(list.begin(), list.end()), (Strings{"/z", "/a", "/a", "/b"}));
    RawFileNameFilterSet set = {"/c", "/a"};
    ASSERT_FALSE(f.GetFilters(set).IsError());
    EXPECT_EQ(Strings(set.begin(), set.end()), (Strings{"/a", "/b", "/c"}));
    RawFileNameFilterSet none;
    ASSERT_FALSE(f.GetFilterExceptions(none).IsError());
    EXPECT_TRUE(none.empty());
}

TEST_F(FilterTest, AFilterSetIsBuiltAsThePlainSetItStandsFor)
{
    // Braces: each pattern once, in byte order (upper case first).
    RawFileNameFilterSet braced = {"/b", "/B", "/a", "/a"};
    EXPECT_EQ(Strings(braced.begin(), braced.end()), (Strings{"/B", "/a", "/b"}));
    // From the set type itself, copied or moved, and from a range.
    std::set<std::string, __less_fscase_cmp> plain{"/y", "/x"};
    RawFileNameFilterSet copied(plain);
    RawFileNameFilterSet assigned = plain;
    RawFileNameFilterSet ranged(plain.begin(), plain.end());
    for (const RawFileNameFilterSet* s : {&copied, &assigned, &ranged})
        EXPECT_EQ(Strings(s->begin(), s->end()), (Strings{"/x", "/y"}));
    // This comes last among the uses of the plain set, because its content must not be relied on
    // after the move.
    RawFileNameFilterSet moved(std::move(plain));
    EXPECT_EQ(Strings(moved.begin(), moved.end()), (Strings{"/x", "/y"}));
    RawFileNameFilterSet again(moved);
    // Adding to the copy must leave its source at two entries, which shows that the two share no
    // storage.
    again.Add("/w");
    EXPECT_EQ(Strings(again.begin(), again.end()), (Strings{"/w", "/x", "/y"}));
    EXPECT_EQ(moved.size(), 2u);
}

TEST_F(FilterTest, ManagerRecordsOptionsByTheirFirstCharacter)
{
    // Only the first character is taken as the sign, and blanks around the rest are trimmed. So
    // "--Double" ignores a filter called "-Double", whereas " -Blank" starts with a blank and is
    // an unknown option.
    CBuiltInFilterManagerPtr m = Manager({"- \tSingleInstanceDatabaseFiles \t", "+Optional", "--Double",
                                          "SingleInstanceDatabaseFiles", " -Blank", "", "+Optional"});
    EXPECT_TRUE(m->IsFilterIgnored("singleinstancedatabasefiles"));
    EXPECT_TRUE(m->IsFilterIgnored("SINGLEINSTANCEDATABASEFILES"));
    EXPECT_TRUE(m->IsFilterOptional("OPTIONAL"));
    // Ignored and optional names are kept apart: "+Optional" does not make the filter ignored.
    EXPECT_FALSE(m->IsFilterIgnored("Optional"));
    EXPECT_TRUE(m->IsFilterIgnored("-Double"));
    EXPECT_FALSE(m->IsFilterIgnored("Double"));
    EXPECT_FALSE(m->IsFilterIgnored("Blank"));
    EXPECT_TRUE(log.Writer().Contains("IgnoreFilterName=SingleInstanceDatabaseFiles"));
    EXPECT_TRUE(log.Writer().Contains("OptionalFilterName=Optional"));
    EXPECT_TRUE(log.Writer().Contains("Unknown option, FilterOption=SingleInstanceDatabaseFiles"));
    EXPECT_TRUE(log.Writer().Contains("Unknown option, FilterOption= -Blank"));
}

TEST_F(FilterTest, ManagerSwitchesOffOnlyANamedFilter)
{
    // A filter is switched off by a matching "-" option whatever its case. A "+" option or a null
    // manager lets it run, and so does a "-" without a name, which must not match the filter whose
    // name is empty.
    struct Case {
        const char* name;
        CBuiltInFilterManagerPtr manager;
        bool runs;
    } const cases[] = {
        {"SingleInstanceDatabaseFiles", Manager({"-singleINSTANCEdatabasefiles"}), false},
        {"SingleInstanceDatabaseFiles", Manager({"+SingleInstanceDatabaseFiles"}), true},
        {"SingleInstanceDatabaseFiles", CBuiltInFilterManagerPtr(), true},
        {"", Manager({"-", "- "}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case so that the line found below cannot come from the one before.
        log.Writer().Clear();
        CScriptedFilter f(c.name);
        ASSERT_FALSE(f.Process(c.manager).IsError());
        EXPECT_EQ(f.runs, c.runs ? 1 : 0);
        EXPECT_EQ(FiltersOf(f), c.runs ? Strings{"/ran"} : Strings{});
        std::string line = std::string(c.runs ? "Filter allowed" : "Filter ignored") + ", FilterName=[" + c.name + "]";
        EXPECT_TRUE(log.Writer().Contains(line)) << line;
    }
    CFilterSingleInstanceDatabaseFiles sidb;
    EXPECT_EQ(sidb.GetFilterName(), "SingleInstanceDatabaseFiles");
    ASSERT_FALSE(sidb.Process(Manager({"-SINGLEINSTANCEDATABASEFILES"})).IsError());
    // This filter was built without a client name. The missing complaint about that is the sign
    // that its own processing was not entered.
    EXPECT_FALSE(log.Writer().Contains("Focus client name is empty."));
}

TEST_F(FilterTest, AFailingProcessIsPassedUpWithItsEntries)
{
    // The wrapper refuses the listed patterns with error 5 and hands the remaining arguments to
    // the filter it wraps. The refusal arises inside the inner Process and has to come out
    // unchanged through the form that takes a manager.
    CRefusingFilter<CScriptedFilter> f({"/ran"}, "");
    CZuError err = f.Process(CBuiltInFilterManagerPtr());
    EXPECT_TRUE(FXErrorUtil::IsWin32(err, 5));
    CRefusingFilter<CEnumeratedFilters> typed({"/x"});
    EXPECT_TRUE(FXErrorUtil::IsWin32(typed.AddFolderFilter("/x"), 5));
    EXPECT_TRUE(FXErrorUtil::IsWin32(typed.AddWildcardFilterException("/x"), 5));
}

TEST_F(FilterTest, LongPathFlagLogsOnlyAChange)
{
    CEnumeratedFilters f;
    // The flag is already true in a new filter, so setting it to true is no change and logs
    // nothing.
    f.SetUseGetLongPathName(true);
    EXPECT_FALSE(log.Writer().Contains("UseGetLongPathName"));
    f.SetUseGetLongPathName(false);
    EXPECT_TRUE(log.Writer().Contains("UseGetLongPathName=[0]"));
    EXPECT_TRUE(f.IsFilterApplicable(CBuiltInFilterManagerPtr()));
    CEnumeratedFilters named("client1", true);
    EXPECT_EQ(named.GetClientName(), "client1");
    EXPECT_TRUE(named.IsCalledFromService());
}
