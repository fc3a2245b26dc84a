// A NAS job over the stand-ins: the publisher test world of the job-info
// tests (archive manager, indexing service, central server, GUIDs) plus the
// index browse, the job manager, snapshot management and the settings, all
// empty at the start and the end of each test.
#pragma once

#include "../jobinfo/PublishTesting.h"

#include "events/EvEvent.h"
#include "index/IdxBrowseWorld.h"
#include "indexbrowse/JobInfoIndexLiveBrowsePrivate.h"
#include "indexbrowse/JobInfoIndexNasFs.h"
#include "messages/NasMessages.h"
#include "testing/IdxBrowseTesting.h"
#include "testing/JobManagerTesting.h"
#include "testing/SnapManagementTesting.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

namespace nastest {

using jobinfo::kAppId;
using jobinfo::kPlexonId;

// The tests use this type to call the publisher's overrides directly and to reach m_pPrivate.
typedef jobinfo::CExposed<CJobInfoIndexNasFs> CNasPublisher;

// Common ground of the NAS tests: the worlds that answer the publisher live as members, so each
// test starts with fresh ones, and Publisher() creates the one object under test on first use.
// Tests script the worlds, act through Publisher() or Private(), and read the requests back, for
// example with Browses().
class CNasTest : public jobinfo::CPublishTest {
protected:
    void SetUp() override
    {
        jobinfo::CPublishTest::SetUp();
        // The job id is set through a static call and not held by the fixture, so it is cleared at
        // both ends to keep one test's value out of the next.
        EvEvent::SetProcessJobId(0);
    }
    void TearDown() override
    {
        EvEvent::SetProcessJobId(0);
        jobinfo::CPublishTest::TearDown();
    }

    // A publisher of the job's snapshot and paths, set for the application.
    CNasPublisher& Publisher()
    {
        // Built on first use, so that a derived fixture can still replace m_snapshot in its
        // set-up. Replacing it after this point does not rebuild the publisher.
        if (!m_publisher) {
            // The paths are handed over by address, so backup paths added after the publisher
            // exists still reach it.
            m_publisher.reset(new CNasPublisher(m_snapshot, &m_paths, 5, "conn", "client*host.example*8400*0"));
            m_publisher->SetPlexonId(kPlexonId);
            m_publisher->SetAppId(kAppId);
        }
        return *m_publisher;
    }
    // Creates the publisher if needed; the reference is valid as long as m_publisher is.
    CJobInfoIndexLiveBrowsePrivate& Private() { return *Publisher().m_pPrivate; }

    // Changes the already defined subclient in place. The assertion sits in a helper, so a failure
    // leaves only this helper and the test runs on.
    template <class F> void Subclient(F change)
    {
        ASSERT_TRUE(m_server.World().UpdateSubclient(kAppId, [&](SCentralServerSubclient& r, SCentralServerRequests&) {
            change(r);
        }));
    }

    std::vector<SIdxBrowseCall> Browses() { return m_browse.World().Calls(); }

    zutest::CScopedIdxBrowseWorld m_browse;
    zutest::CScopedJobManager m_jobs;
    zutest::CScopedSnapManagement m_snap;
    zutest::CScopedSettings m_settings;
    // Declared last so that it is destroyed first, while the worlds above still exist.
    std::unique_ptr<CNasPublisher> m_publisher;
};

// An index item with a NAS snapshot record.
inline databrowse::BrowseData NasItem(const std::string& path, const std::string& full, const std::string& incr,
                                      const std::string& snapshotPath)
{
    databrowse::BrowseData item = SIdxBrowseAnswer::Item(path, 0);
    IdxMetadata::IdxMetaData metadata;
    CNMessageBase* nas = metadata.NasSnapInfo();
    nas->setstring(IdxMetadata::IdxNasSnapInfo::FIELD_BASE_SNAPSHOT, full);
    nas->setstring(IdxMetadata::IdxNasSnapInfo::FIELD_CURRENT_SNAPSHOT, incr);
    nas->setstring(IdxMetadata::IdxNasSnapInfo::FIELD_SNAPSHOT_PATH, snapshotPath);
    databrowse::BrowseDataAdvanced advanced;
    advanced.setobject(databrowse::BrowseDataAdvanced::FIELD_INDEX_METADATA, metadata);
    item.setobject(databrowse::BrowseData::FIELD_ADVANCED_DATA, advanced);
    return item;
}

// Puts the items into a single good response. With no items it is still a successful answer, which
// differs from scripting none.
inline SIdxBrowseAnswer AnswerOf(const std::vector<databrowse::BrowseData>& items)
{
    SIdxBrowseAnswer answer;
    answer.responses.push_back(SIdxBrowseAnswer::GoodResponse(items));
    return answer;
}

// The references of a list as (volume path, full, incremental, snapshot path).
struct SReference {
    std::string volume, full, incr, path;
    bool operator==(const SReference& o) const
    {
        return volume == o.volume && full == o.full && incr == o.incr && path == o.path;
    }
};

// GoogleTest prints values through this operator, so a failed comparison shows the four texts
// instead of raw bytes.
inline std::ostream& operator<<(std::ostream& out, const SReference& r)
{
    return out << "{" << r.volume << ", " << r.full << ", " << r.incr << ", " << r.path << "}";
}

inline std::vector<SReference> References(const NAS::Backup_ReferenceTimesList& list)
{
    std::vector<SReference> references;
    const CNMessageList* records = list.getlistobject(NAS::Backup_ReferenceTimesList::FIELD_REFERENCES);
    // An unset field and an empty list both come back as an empty vector; a test that has to tell
    // them apart checks isSet itself.
    if (records == nullptr) return references;
    for (const CNMessageBase& r : *records)
        references.push_back(SReference{r.getstring(NAS::Backup_Reference_Times::FIELD_VOLUME_PATH),
                                        r.getstring(NAS::Backup_Reference_Times::FIELD_FULL_SNAPSHOT),
                                        r.getstring(NAS::Backup_Reference_Times::FIELD_INCR_SNAPSHOT),
                                        r.getstring(NAS::Backup_Reference_Times::FIELD_SNAPSHOT_PATH)});
    return references;
}

// The serialized text of a stored list of references of a job.
inline std::string StoredReferences(uint64_t jobId, const std::vector<SReference>& references)
{
    NAS::Backup_ReferenceTimesList list;
    list.setint64(NAS::Backup_ReferenceTimesList::FIELD_JOB_ID, static_cast<long long>(jobId));
    CNMessageList records;
    for (const SReference& r : references) {
        NAS::Backup_Reference_Times record;
        record.setstring(NAS::Backup_Reference_Times::FIELD_VOLUME_PATH, r.volume);
        record.setstring(NAS::Backup_Reference_Times::FIELD_FULL_SNAPSHOT, r.full);
        record.setstring(NAS::Backup_Reference_Times::FIELD_INCR_SNAPSHOT, r.incr);
        record.setstring(NAS::Backup_Reference_Times::FIELD_SNAPSHOT_PATH, r.path);
        records.push_back(record);
    }
    // Without references the field is left unset, so the text holds just the job id. That is the
    // stored list "without references" the query tests use.
    if (!records.empty()) list.setlistobject(NAS::Backup_ReferenceTimesList::FIELD_REFERENCES, records);
    std::string text;
    // ASSERT macros need a function returning void, so a failed serialization is reported here and
    // the text is still returned.
    EXPECT_EQ(eCNMsgSuccess, list.serialize(text, false));
    return text;
}

} // namespace nastest
