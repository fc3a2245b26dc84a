// The directory-change interface's own defaults and the method enumeration.
#include "dirchange/IDirChange.h"

#include "foundation/FXPath.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

namespace {

// Keeps every default; records what reaches AddItem.
class CDefaultsOnly : public IDirChange {
public:
    // These four fields hold the arguments of the last AddItem call; a further call overwrites
    // them.
    std::string path;
    unsigned int flags = 0;
    std::string name;
    FVBasePtr info;
    // AddItem returns this unchanged, so a test can put an error here and check that it comes back
    // through the caller.
    CZuError result;

    CZuError LoadFile(const std::string&, ContentMapperAPI*) override { return CZuError::Success(); }
    CZuError AddItem(const std::string& p, BDirChangeItemFlags f, const std::string& n, const FVBasePtr& i) override
    {
        path = p;
        flags = f;
        name = n;
        info = i;
        return result;
    }
    CZuError IdentifyIntermediateNodes() override { return CZuError::Success(); }
};

TEST(DirChangeInterface, DefaultsAnswerFalseAndWriteNothing)
{
    zutest::CTempDir dir;
    CDefaultsOnly dc;
    // A nonzero start value shows whether an overload taking flags touched it: a false answer must
    // leave 0x1234 in place, and the check after the nine calls would catch a cleared or partly
    // changed value.
    BDirChangeItemFlags flags(0x1234u);
    EXPECT_FALSE(dc.IsPreviousDirChangeLoaded());
    EXPECT_FALSE(dc.IsItemInPreviousJob("/a", BDirChangeItemFlags::PREVIOUSDIRCHANGE));
    EXPECT_FALSE(dc.IsItemInPreviousJob("/a", flags, BDirChangeItemFlags::PREVIOUSDIRCHANGE));
    EXPECT_FALSE(dc.IsItemInCurrentCollect("/a", BDirChangeItemFlags::CURRENTCOLLECT));
    EXPECT_FALSE(dc.IsItemInCurrentCollect("/a", flags, BDirChangeItemFlags::CURRENTCOLLECT));
    EXPECT_FALSE(dc.IsItemInCurrentDirChange("/a", BDirChangeItemFlags::CURRENTDIRCHANGE));
    EXPECT_FALSE(dc.IsItemInCurrentDirChange("/a", flags, BDirChangeItemFlags::CURRENTDIRCHANGE));
    EXPECT_FALSE(dc.IsItemEligibleForCurrentCollect("/a", BDirChangeItemFlags::CURRENTDIRCHANGE));
    EXPECT_FALSE(dc.IsItemEligibleForCurrentCollect("/a", flags, BDirChangeItemFlags::CURRENTDIRCHANGE));
    EXPECT_EQ(static_cast<unsigned int>(flags), 0x1234u);
    EXPECT_EQ(dc.GetMemoryUsed(), 0);

    // Starts at a value no default would produce by chance, so that a default which sets the
    // count, even to 0, is noticed.
    LONGLONG count = 42;
    EXPECT_FALSE(dc.WriteCurrentDirChangeFile(dir.File("d.kxf")).IsError());
    EXPECT_FALSE(dc.WriteCurrentCollectFile(dir.File("c.kxf"), count).IsError());
    EXPECT_FALSE(dc.WriteDeletedItems(nullptr, true).IsError());
    EXPECT_EQ(count, 42);
    // The defaults report success without creating anything, so a successful return alone does not
    // prove that a file exists.
    EXPECT_FALSE(FXFile::Exists(dir.File("d.kxf")));
    EXPECT_FALSE(FXFile::Exists(dir.File("c.kxf")));
    // Nothing to compare here: the test only needs both calls to return.
    dc.DumpDiagnosticData();
    dc.DumpDeletedItems();
}

TEST(DirChangeInterface, AddCurrentItemReachesAddItem)
{
    CDefaultsOnly dc;
    // A distinct code and text, so that the checks below can tell this very error from one made on
    // the way.
    dc.result = FXErrorUtil::ErrorWin32(FXLOC, 87, "refused");
    FVBasePtr info(new FVBase());
    // CDefaultsOnly does not override AddCurrentItem, so this call runs the interface's own
    // version, which has to reach the AddItem override above with all four arguments in their
    // places and hand back its result.
    IDirChange& base = dc;
    CZuError e = base.AddCurrentItem("/p/q", BDirChangeItemFlags(0x330u), "q", info);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ(e.GetMessage(), "refused");
    EXPECT_EQ(dc.path, "/p/q");
    EXPECT_EQ(dc.flags, 0x330u);
    EXPECT_EQ(dc.name, "q");
    EXPECT_EQ(dc.info, info);
}

TEST(DirChangeInterface, MethodSelectionAndNames)
{
    EDirChangeMethod method(EDirChangeMethod::DIRCHANGE_METHOD_FILE);
    EXPECT_TRUE(method.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_FILE));
    EXPECT_FALSE(method.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER));
    // Assigning a new value replaces the selection made above.
    method = EDirChangeMethod(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER);
    EXPECT_TRUE(method.IsSelected(EDirChangeMethod::DIRCHANGE_METHOD_CONTAINER));

    EXPECT_EQ(EDirChangeMethod::AsString(0), "DIRCHANGE_METHOD_NOT_CONFIGURED");
    EXPECT_EQ(EDirChangeMethod::AsString(1), "DIRCHANGE_METHOD_FILE");
    EXPECT_EQ(EDirChangeMethod::AsString(2), "DIRCHANGE_METHOD_CONTAINER");
    EXPECT_EQ(EDirChangeMethod::AsWstring(2), L"DIRCHANGE_METHOD_CONTAINER");
    // A number without an enumerator comes back as its decimal digits, not as an error or an empty
    // string.
    EXPECT_EQ(EDirChangeMethod::AsString(7), "7");
}

} // namespace
