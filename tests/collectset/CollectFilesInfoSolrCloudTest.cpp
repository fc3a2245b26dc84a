/*
 * Exercises a collect set that keeps a list of entities, each a name with a core, beside its
 * collects. The fixture creates the set through its factory; the tests then add collects and
 * entities, renumber, replace or save, and compare the results. Entities are looked at only as
 * saved: each save writes solrCloudMetaData.kxf into the folder of the collect-info file, and the
 * tests parse or compare that text. The last test makes allocations fail to get a set without a
 * usable private part, which must refuse work with an error.
 */
#include "collectset/CollectFilesInfoSolrCloud.h"

#include "CollectSetTestUtil.h"

#include "foundation/FXPath.h"
#include "foundation/FaultInjection.h"
#include "testing/TestSupport.h"
#include "testing/WorkFileFault.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

typedef std::vector<std::string> Names;

// The core has to go in as string 2, because SavedEntities reads it back by that number.
FileScan::SolrCloudEntity Entity(const std::string& name, const std::string& core)
{
    FileScan::SolrCloudEntity e;
    e.setName(name);
    e.setstring(2, core);
    return e;
}

class SolrCloudCollectFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(CCollectFilesInfoSolrCloud::CreateCollectFileInfo(m_set).IsError()); }

    // The fixture holds the set by its base pointer, and this cast gives access to
    // AddSolrCloudEntity. It relies on SetUp having filled m_set with the derived type.
    CCollectFilesInfoSolrCloud& Cloud() { return *boost::dynamic_pointer_cast<CCollectFilesInfoSolrCloud>(m_set); }

    // The file's content is its own first name, so after a rename the content still tells which
    // file was moved.
    std::string Make(const std::string& name)
    {
        zutest::WriteFile(m_dir.File(name), name);
        return m_dir.File(name);
    }
    void AddComponent(const std::string& path, FileScan::CollectFileType type)
    {
        FileScan::Collect c;
        c.setName(path);
        c.setCollectType(type);
        m_set->AddComponentCollect("core", c, true);
    }
    void AddEntity(const std::string& name, const std::string& core)
    {
        ASSERT_FALSE(Cloud().AddSolrCloudEntity(Entity(name, core)).IsError());
    }
    // The entities as the metadata file holds them: (name, core) pairs.
    std::vector<std::pair<std::string, std::string> > SavedEntities()
    {
        // Reading the entities means saving first, so each call overwrites both files in the
        // temporary folder.
        EXPECT_FALSE(m_set->SaveToFile(m_dir.File("CollectInfo.kxf")).IsError());
        FileScan::SolrCloudInfo info;
        EXPECT_EQ(eCNMsgSuccess, info.unserialize(zutest::ReadFile(m_dir.File("solrCloudMetaData.kxf"))));
        std::vector<std::pair<std::string, std::string> > out;
        // A set without entities is saved with no list element at all, hence the test of the
        // pointer before the loop.
        if (info.entities() != nullptr)
            for (const CNMessageBase& e : *info.entities()) out.emplace_back(e.getstring(1), e.getstring(2));
        return out;
    }
    Names All()
    {
        Names names;
        m_set->GetAllCollects(names);
        return names;
    }

    zutest::CTempDir m_dir;
    CCollectFilesInfoPtr m_set;
};

// Component collects of all three types are numbered here, while the disk collect keeps its name.
// A renamed collect takes one entity along, the first whose name matches: "core b" follows to
// NumColTot4.kxf, but "core b again" keeps the old path. A collect without an entity, such as
// c.kxf, is still renamed and only leaves a log line.
TEST_F(SolrCloudCollectFiles, RenumberingRenamesComponentCollectsAndTheirEntities)
{
    FileScan::Collect disk;
    disk.setName(Make("disk.kxf"));
    m_set->AddDiskCollect("/v", disk);
    AddComponent(Make("a.kxf"), FileScan::CollectFileType_Regular);
    AddComponent(Make("b.kxf"), FileScan::CollectFileType_FileExtentEligible);
    AddComponent(Make("c.kxf"), FileScan::CollectFileType_Other);
    AddEntity(m_dir.File("A.KXF"), "core a");  // names compare ignoring case
    AddEntity(m_dir.File("b.kxf"), "core b");
    AddEntity(m_dir.File("b.kxf"), "core b again");

    // The bare names that renumbering leaves resolve in the job's folder.
    collectset_test::CScopedWorkingDirectory cwd(m_dir.Path());
    // At level -1 the detail lines stay out, so the whole captured list can be compared with the
    // one expected message.
    zutest::CCaptureLog log(-1);
    // Three component collects take the numbers 3, 4 and 5, and the counter comes back as 6, the
    // next free number.
    int counter = 3;
    ASSERT_FALSE(m_set->NormalizeAllCollectNames(m_dir.File("NumColTot"), counter).IsError());
    EXPECT_EQ(6, counter);
    EXPECT_EQ((Names{m_dir.File("disk.kxf"), "NumColTot3.kxf", "NumColTot4.kxf", "NumColTot5.kxf"}), All());
    EXPECT_EQ("b.kxf", zutest::ReadFile(m_dir.File("NumColTot4.kxf")));
    EXPECT_EQ((std::vector<std::string>{"Could not find collect with name [" + m_dir.File("c.kxf") +
                                        "] in metadata structure"}),
              log.Writer().Texts());
    EXPECT_EQ((std::vector<std::pair<std::string, std::string> >{
                  {"NumColTot3.kxf", "core a"}, {"NumColTot4.kxf", "core b"}, {m_dir.File("b.kxf"), "core b again"}}),
              SavedEntities());

    // By type: only the components' collects of that type.
    ASSERT_FALSE(m_set->NormalizeCollectNamesByType(m_dir.File("Ext"), FileScan::CollectFileType_FileExtentEligible, counter)
                     .IsError());
    EXPECT_EQ(7, counter);
    EXPECT_EQ((Names{m_dir.File("disk.kxf"), "NumColTot3.kxf", "Ext6.kxf", "NumColTot5.kxf"}), All());
    EXPECT_EQ("b.kxf", zutest::ReadFile(m_dir.File("Ext6.kxf")));
    // Renaming leaves the order of the entities alone, so "core b" is still at index 1. It was
    // matched by the bare name NumColTot4.kxf that the first renumbering gave it.
    EXPECT_EQ("Ext6.kxf", SavedEntities()[1].first);
}

// The return value tells whether an entity was replaced, not a collect. The parts of split.kxf do
// take its place among the collects, yet the call returns false because no entity has that name.
// For only-entity.kxf it is the other way round. Only the first matching entity goes; its parts
// are appended in sorted order, each with the core "o", and the second entity, "o2", stays.
TEST_F(SolrCloudCollectFiles, ReplaceFollowsTheEntitiesNotTheCollects)
{
    AddComponent("/j/split.kxf", FileScan::CollectFileType_Regular);
    AddComponent("/j/plain.kxf", FileScan::CollectFileType_Regular);
    AddEntity("/j/plain.kxf", "p");
    AddEntity("/j/only-entity.kxf", "o");
    AddEntity("/j/only-entity.kxf", "o2");

    EXPECT_FALSE(m_set->ReplaceCollectWithParts("/j/split.kxf", {"/j/split.kxf_2", "/j/split.kxf_1"}));
    EXPECT_EQ((Names{"/j/plain.kxf", "/j/split.kxf_1", "/j/split.kxf_2"}), All());
    EXPECT_TRUE(m_set->ReplaceCollectWithParts("/J/ONLY-ENTITY.kxf", {"/j/e_2", "/j/e_1"}));
    EXPECT_EQ((std::vector<std::pair<std::string, std::string> >{
                  {"/j/plain.kxf", "p"}, {"/j/only-entity.kxf", "o2"}, {"/j/e_1", "o"}, {"/j/e_2", "o"}}),
              SavedEntities());
}

TEST_F(SolrCloudCollectFiles, SaveWritesTheMetadataBesideTheCollectInfoFile)
{
    const std::string info = m_dir.File("CollectInfo.kxf");
    const std::string metadata = m_dir.File("solrCloudMetaData.kxf");
    ASSERT_FALSE(m_set->SaveToFile(info).IsError());
    EXPECT_EQ("<?xml version=\"1.0\"?><msg name=\"FileScan::SolrCloudInfo\" family=\"39\" type=\"16\"/>", zutest::ReadFile(metadata));

    // The line break in the core must be written as %0A, which keeps the metadata file to one
    // line.
    AddEntity("NumColTot1.kxf", "line\nbreak");
    ASSERT_FALSE(m_set->SaveToFile(info).IsError());
    EXPECT_EQ("<?xml version=\"1.0\"?><msg name=\"FileScan::SolrCloudInfo\" family=\"39\" type=\"16\"><list id=\"1\">"
              "<msg name=\"FileScan::SolrCloudEntity\" family=\"39\" type=\"17\"><str id=\"1\">NumColTot1.kxf</str>"
              "<str id=\"2\">line%0Abreak</str></msg></list></msg>",
              zutest::ReadFile(metadata));
    EXPECT_EQ(1u, zutest::ReadLines(metadata).size());
    FileScan::CollectInfo saved;
    EXPECT_EQ(eCNMsgSuccess, saved.unserialize(zutest::ReadFile(info)));

    // A metadata file that cannot be replaced is an error; the collect-info
    // file is written all the same.
    zutest::CTempDir other;
    // A folder with a file in it stands where the metadata should go, so a file cannot be renamed
    // onto it.
    ASSERT_EQ(0, mkdir(other.File("solrCloudMetaData.kxf").c_str(), 0700));
    zutest::WriteFile(other.File("solrCloudMetaData.kxf/x"), "x");
    CZuError e = m_set->SaveToFile(other.File("CollectInfo.kxf"));
    ASSERT_TRUE(e.IsError());
    EXPECT_NE(std::string::npos,
              e.AsString().find("Failed to write commit point file [" + other.File("solrCloudMetaData.kxf") + "]"));
    EXPECT_TRUE(FXFile::Exists(other.File("CollectInfo.kxf")));

    // A metadata file that cannot be opened for writing is told apart from
    // one that cannot be replaced.
    {
        // Naming the file limits the fault to the metadata, so the collect-info file is still
        // written and the error comes from the second step.
        zutest::CScopedWorkFileFault fault(EWorkFileStep::Open, 1, EACCES, "solrCloudMetaData.kxf");
        e = m_set->SaveToFile(info);
        EXPECT_TRUE(FXErrorUtil::IsErrNo(e, EACCES));
        EXPECT_NE(std::string::npos,
                  e.AsString().find("Failed to open commit point file [" + metadata + "] for writing"))
            << e.AsString();
        EXPECT_EQ(std::string::npos, e.AsString().find("Failed to write commit point file"));
        // The metadata of the earlier save is still there after the failed open.
        EXPECT_EQ(1u, zutest::ReadLines(metadata).size());
    }

    // A collect-info file that cannot be written: no metadata file either.
    e = m_set->SaveToFile(m_dir.File("missing/CollectInfo.kxf"));
    EXPECT_TRUE(FXErrorUtil::IsErrNo(e, ENOENT));
    EXPECT_FALSE(FXFile::Exists(m_dir.File("missing")));
}

TEST_F(SolrCloudCollectFiles, AddingAnEntityLogsTheInfoAtLevel1)
{
    zutest::CCaptureLog log(1);
    AddEntity("n", "c");
    EXPECT_TRUE(log.Writer().Contains("Solr Cloud info: [<?xml version=\"1.0\"?><msg name=\"FileScan::SolrCloudInfo\""));
}

// With 0 the first allocation fails and no set comes back. With 1 the set itself is made but its
// private part is not, and the factory reports out of memory (14) while still handing the set
// over.
TEST(SolrCloudCollectFilesFactory, APrivatePartThatIsNotSolrCloudIsRefused)
{
    CCollectFilesInfoPtr set;
    FXFaultInjection::FailAllocationAfter(0);
    EXPECT_TRUE(FXErrorUtil::IsWin32(CCollectFilesInfoSolrCloud::CreateCollectFileInfo(set), 14));
    EXPECT_FALSE(set);
    FXFaultInjection::FailAllocationAfter(1);
    EXPECT_TRUE(FXErrorUtil::IsWin32(CCollectFilesInfoSolrCloud::CreateCollectFileInfo(set), 14));
    FXFaultInjection::Reset();
    CCollectFilesInfoSolrCloud& cloud = *boost::dynamic_pointer_cast<CCollectFilesInfoSolrCloud>(set);
    int counter = 0;
    // All three calls run while the list is built, before the loop body starts. Each must return
    // an internal error (1359) that names the object type.
    for (CZuError e : {cloud.AddSolrCloudEntity(Entity("n", "c")), cloud.SaveToFile("/nowhere/CollectInfo.kxf"),
                       cloud.NormalizeAllCollectNames("/nowhere/n", counter)}) {
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 1359));
        EXPECT_NE(std::string::npos, e.AsString().find("Unexpected object type, Type=["));
    }
    // This call returns a bool and has no error to give, so it answers false.
    EXPECT_FALSE(cloud.ReplaceCollectWithParts("n", {"p"}));
}

} // namespace
