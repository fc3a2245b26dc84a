// The small platform records whose members carry some rule.
#include "appmanager/BackupContent.h"
#include "config/KxMntTab.h"
#include "baseutil/KxProcess.h"
#include "baseutil/UXService.h"
#include "config/KXPI_Production.h"
#include "events/EvEvent.h"
#include "foundation/ConsoleManip.h"
#include "foundation/FXPath.h"
#include "foundation/KxException.h"
#include "foundation/ZuDirEntry.h"
#include "fssubclientcfg/SubclientFiles.h"
#include "messages/ClientDatabaseMessages.h"
#include "scanengine/FilterTermOptions.h"

#include <gtest/gtest.h>

// The case state lives in the low two bits of the word and Select must leave the others alone:
// 0xF1 with FILTER_CASE_INSENSITIVE, which is 2, becomes 0xF2.
TEST(BFilterTermOptions, SelectReplacesOnlyTheCaseBits)
{
    BFilterTermOptions o(FILTER_CASE_INSENSITIVE);
    EXPECT_EQ(o.GetWord(), 2u);
    o.SetWord(0xF0u | 1u);
    o.Select(FILTER_CASE_INSENSITIVE);
    EXPECT_EQ(o.GetWord(), 0xF2u);
    // 7 & 3 is 3, so 0xF2 becomes 0xF3; without the mask bit 2 would leak into the neighbouring
    // options.
    o.Select(static_cast<FILTER_CASE_STATE>(7)); // only the low two bits of the state
    EXPECT_EQ(o.GetWord(), 0xF3u);
    EXPECT_EQ(BFilterTermOptions(FILTER_CASE_DEFAULT).GetWord(), 0u);
}

TEST(EvEvent, TextArgumentsChainAndANullTextIsEmpty)
{
    // Each << returns something that takes the next argument. A null text is still stored, as an
    // empty one, so the count is 2 and later arguments keep their positions.
    EvEvent e;
    (e << "first") << nullptr;
    ASSERT_EQ(e.getArguments().size(), 2u);
    EXPECT_EQ(e.getArguments()[0].type, 11);
    EXPECT_EQ(e.getArguments()[0].bytes, "first");
    EXPECT_EQ(e.getArguments()[1].bytes, "");
}

TEST(KxMntTabEntry, CopyKeepsEveryFieldInOrder)
{
    // The constructor takes device, folder, type and options; m_flag is set apart from it. All
    // five values differ, so a copy that swapped or dropped a field shows.
    KxMntTab::Entry a("server:/export", "/mnt/nfs", "nfs", "rw,hard");
    a.m_flag = 1;
    KxMntTab::Entry b(a);
    EXPECT_EQ(b.m_device, "server:/export");
    EXPECT_EQ(b.m_dir, "/mnt/nfs");
    EXPECT_EQ(b.m_flag, 1);
    EXPECT_EQ(b.m_type, "nfs");
    EXPECT_EQ(b.m_options, "rw,hard");
}

TEST(PlatformRecords, FreshRecordsAreEmpty)
{
    subclientFiles files;
    EXPECT_EQ(files.m_number1, 0);
    EXPECT_EQ(files.m_number2, 0);
    for (int i = 0; i < subclientFiles::kTextCount; ++i) EXPECT_STREQ(files.m_text[i], "");

    FXFile::CFileData data;
    EXPECT_EQ(data.getFileNameAsString(), "");
    EXPECT_EQ(data.m_statState, 0);
    EXPECT_EQ(data.m_errno, 0);

    SZuDirEntry entry;
    EXPECT_STREQ(entry.m_name.c_str(), "");

    KxProcess process;
    process.SetSilence(true);
    EXPECT_TRUE(process.IsSilent());
    // -1 stands for no child, since 0 is what fork returns inside a child.
    EXPECT_EQ(process.GetChildPid(), -1);

    KXPI_Production production;
    ConsoleManip::con_dev console;
    (void)console;
}

TEST(PlatformRecords, ContentListAndException)
{
    BackupContent content;
    content.addToContent("/home");
    content.addToContent("/etc");
    std::vector<std::string> seen;
    // The iterator yields a pointer-like element, hence the double dereference. Its constness does
    // not reach the text: "/home" is changed in place to "/home/".
    for (BackupContent::const_iterator it = content.begin(); it != content.end(); ++it) {
        **it += "/";
        seen.push_back(**it);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/home/", "/etc/"}));
    EXPECT_EQ(content.getList().size(), 2u);

    try {
        // The error number is the one handed in, so it does not depend on what errno holds when
        // the exception is caught.
        throw KxException(FXLOC, "cannot read xattrs", 61);
    } catch (const KxException& e) {
        EXPECT_STREQ(e.getMessage(), "cannot read xattrs");
        EXPECT_EQ(e.getErrno(), 61);
    }
    UXService service("cvd", "/opt/bin/cvd");
    EXPECT_EQ(service.getName(), "cvd");
}

TEST(PlatformRecords, ClientDatabaseMessagesCarryTheirIdentity)
{
    // Default construction alone sets the tag id; no setter is called before it is read.
    Dax::ClientDatabasePaths request;
    KxEntities::ClientEntity client;
    EXPECT_EQ(request.getTagID(), CNMessageBase::MakeTagID(22, 281));
    EXPECT_EQ(client.getTagID(), CNMessageBase::MakeTagID(18, 4));
    CNMessageBase* base = new Dax::ClientDatabasePaths();
    delete base; // through the base's virtual destructor
}
