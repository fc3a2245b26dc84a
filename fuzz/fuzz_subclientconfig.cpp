// The central server's three configuration replies: whatever one of them
// holds, the loader decodes it or refuses it with an error, never a crash;
// a subclient it keeps has a filter list of each of the four kinds.
#include "FuzzSupport.h"

#include "appmanager/ApplicationId.h"
#include "appmanager/CentralServerWorld.h"
#include "content/SubclientConfiguration.h"
#include "foundation/TimeStamp.h"

#include <fstream>
#include <sstream>

namespace {

std::string Fixture(const char* name)
{
    std::ifstream in(std::string("tests/fixtures/subclientconfig/") + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string backupset = Fixture("backupset_content.xml");
    static const std::string groupings = Fixture("extension_grouping.xml");
    static const std::string modified = Fixture("modified_files.xml");
    // The length picks the reply the bytes stand for, so that every fixture
    // seeds the harness as it is.
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const size_t which = size % 3;
    SCentralServerSubclient s;
    s.appType = 29;
    s.clientId = 7;
    s.instanceId = 8;
    s.backupsetId = 9;
    s.backupsetContentReply = which == 0 ? reply : backupset;
    s.extensionGroupingReply = which == 1 ? reply : groupings;
    s.modifiedFilesReply = which == 2 ? reply : modified;
    s.filters[KX_NODIRS_BACKUP_FILTERS] = {"/tmp"};
    CCentralServerWorld::Get().Reset();
    CCentralServerWorld::Get().DefineSubclient(57, s);
    {
        CSubclientConfiguration configuration;
        configuration.SetQueryTime(CTimeStamp::FromUnixTime(1700000000)).IgnoreError(); // a fixed time cannot fail
        ApplicationId id("2:57");
        CZuError e = configuration.Load(id, id.getSubclient(nullptr), true);
        if (!e.IsError()) {
            for (const auto& subclient : configuration.GetSubclients()) {
                FUZZ_CHECK(subclient.second);
                if (subclient.first == 57) FUZZ_CHECK(subclient.second->m_filters.size() == 4);
            }
        }
        e.IgnoreError(); // either answer; only a crash or a leak is a fault
    }
    CCentralServerWorld::Get().Reset();
    return 0;
}
