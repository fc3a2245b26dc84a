/*
 * Checks the objects through which a backup reports to the job manager: an offline kind that
 * answers by itself, and JMBkpOpsHQ, which forwards to a backup-job client and a job-control
 * client. Calls that reach a client are recorded in the fake job manager world, and the tests
 * compare the names, values and job ids found there with what was passed in. An operation whose
 * client is absent gives a fixed common answer, mostly 1, and 0 for checkQuitFlag. Several tests
 * therefore choose results that cannot be confused with those answers.
 */
#include "jobstate/JMBkpOpsFactory.h"
#include "jobstate/JMBkpOpsHQ.h"
#include "jobstate/JMBkpOpsOffline.h"
#include "testing/JobManagerTesting.h"

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <functional>

namespace {

typedef std::vector<std::string> Texts;

const LONGLONG kJob = 42;

// Keeps only the names, in the order the calls were made, for tests that care about which calls
// happened and not about their values.
Texts Names(const std::vector<CJobManagerWorld::SJobCall>& calls)
{
    Texts names;
    for (const auto& c : calls) names.push_back(c.name);
    return names;
}

// The one call a row made, read back from the world.
CJobManagerWorld::SJobCall OnlyCall(zutest::CScopedJobManager& jm)
{
    auto calls = jm.World().Calls();
    // EXPECT is needed here because the ASSERT forms return without a value, which a function with
    // a result does not allow. The test therefore goes on after a failure.
    EXPECT_EQ(1u, calls.size()) << ::testing::PrintToString(Names(calls));
    // As the check above does not stop the function, an empty list has to be handled: front() on
    // it would be undefined.
    return calls.empty() ? CJobManagerWorld::SJobCall() : calls.front();
}

// One row of the forwarding test: run performs a single operation, and the recorded call must
// carry the given name and exactly these values, written as text.
struct ForwardCase {
    const char* name;
    std::function<int(JMBkpOps&)> run; // the operation's result (-1 for those without)
    const char* call;
    Texts values;
};

} // namespace

TEST(JobManagerOps, FactoryPicksByConnectionStatus)
{
    zutest::CScopedJobManager jm;
    KXBkpJobClient backup(kJob);
    KXJobCtrlClient control(kJob);
    auto registration = boost::make_shared<CJobManagerRegistration>(boost::make_shared<KXBkpJobClient>(kJob),
                                                                    boost::make_shared<KXJobCtrlClient>(kJob));
    // A status that is neither OFFLINE nor CONNECTED gives an empty pointer from all three
    // overloads, so a caller has to test the result before using it.
    auto bad = static_cast<JMBkpOpsFactory::ConnectionStatus>(2);
    EXPECT_FALSE(JMBkpOpsFactory::allocObj(bad));
    EXPECT_FALSE(JMBkpOpsFactory::allocObj(bad, &backup, &control));
    EXPECT_FALSE(JMBkpOpsFactory::allocObj(bad, registration));

    // The three ways to create an offline object must behave alike. Clients passed to the second
    // and third are not kept: both getters below return null for them as well.
    for (JMBkpOpsPtr ops : std::vector<JMBkpOpsPtr>{JMBkpOpsFactory::allocObj(JMBkpOpsFactory::OFFLINE),
                            JMBkpOpsFactory::allocObj(JMBkpOpsFactory::OFFLINE, &backup, &control),
                            JMBkpOpsFactory::allocObj(JMBkpOpsFactory::OFFLINE, registration)}) {
        ASSERT_TRUE(dynamic_cast<JMBkpOpsOffline*>(ops.get()) != nullptr);
        EXPECT_EQ(0, ops->checkQuitFlag());
        EXPECT_EQ(nullptr, ops->GetJobClientPtr());
        EXPECT_EQ(nullptr, ops->GetJobControlPtr());
        // Offline, the reporting operations answer 1 and checkQuitFlag answers 0, the same answers
        // JMBkpOpsHQ gives when it has no clients.
        EXPECT_EQ(1, ops->addScanFileFailures(3));
        EXPECT_EQ(1, ops->setPendingCause(7, std::string("a")));
        ops->terminateAllSessions();
        ops->finishedWork();
    }
    EXPECT_TRUE(jm.World().Calls().empty()) << "an offline object calls no client";

    // The clients are local variables here, so the object merely borrows them. It must neither
    // delete them nor be used after they are gone.
    auto hq = JMBkpOpsFactory::allocObj(JMBkpOpsFactory::CONNECTED, &backup, &control);
    ASSERT_TRUE(dynamic_cast<JMBkpOpsHQ*>(hq.get()) != nullptr);
    EXPECT_EQ(&backup, hq->GetJobClientPtr());
    EXPECT_EQ(&control, hq->GetJobControlPtr());
    auto fromRegistration = JMBkpOpsFactory::allocObj(JMBkpOpsFactory::CONNECTED, registration);
    // The registration's own clients are used, not copies; the raw pointers have to be the same.
    EXPECT_EQ(registration->GetBackupJobClient().get(), fromRegistration->GetJobClientPtr());
    EXPECT_EQ(registration->GetJobControlClient().get(), fromRegistration->GetJobControlPtr());
}

TEST(JobManagerOps, EachOperationMakesItsCallWithItsValues)
{
    // The lambdas in the table capture this list and the container below by reference, so both
    // must live until the loop has ended.
    std::vector<ULONGLONG> folders = {7, 8};
    EvMessageContainer reasons;
    // The row for setNumStreams(4) expects one call of that name with the value "4". Where a row
    // lists more values than it passes, the rest are filled in on the way: complete with 3 and 2
    // is recorded as 3, 2, 0, 0, and updateInfo without arguments as false and null.
    const ForwardCase cases[] = {
        {"setFilesToXfer", [](JMBkpOps& o) { o.setFilesToXfer(10); return -1; }, "setFilesToXfer", {"10"}},
        {"setUncompBytesToXfer", [](JMBkpOps& o) { return o.setUncompBytesToXfer(-5); }, "setUncompBytesToXfer", {"-5"}},
        {"setScanType", [](JMBkpOps& o) { o.setScanType(static_cast<JMScanType>(2)); return -1; }, "setScanType", {"2"}},
        {"setScanTypeChangeReason", [&](JMBkpOps& o) { o.setScanTypeChangeReason(&reasons); return -1; },
         "setScanTypeChangeReason", {"set"}},
        {"updateInfo", [](JMBkpOps& o) { return o.updateInfo(); }, "updateInfo", {"false", "null"}},
        {"setWebFoldersForSync", [&](JMBkpOps& o) { return o.setWebFoldersForSync(folders); }, "setWebFoldersForSync",
         {"7", "8"}},
        {"setNumStreams", [](JMBkpOps& o) { o.setNumStreams(4); return -1; }, "setNumStreams", {"4"}},
        {"setShadowCopyId", [](JMBkpOps& o) { o.setShadowCopyId("snap-1"); return -1; }, "setShadowCopyId", {"snap-1"}},
        {"addScanFileFailures", [](JMBkpOps& o) { return o.addScanFileFailures(3); }, "addScanFileFailures", {"3"}},
        {"addScanFolderFailures", [](JMBkpOps& o) { return o.addScanFolderFailures(2); }, "addScanFolderFailures", {"2"}},
        {"addBackupFolderFailures", [](JMBkpOps& o) { return o.addBackupFolderFailures(6); }, "addBackupFolderFailures",
         {"6"}},
        {"addBackupFileFailures", [](JMBkpOps& o) { return o.addBackupFileFailures(9); }, "addBackupFileFailures", {"9"}},
        {"complete",
         [](JMBkpOps& o) { return o.complete(static_cast<KXJobStatus>(3), static_cast<KXJobStatusFor>(2)); },
         "complete", {"3", "2", "0", "0"}},
        {"concatPhaseParams",
         [](JMBkpOps& o) { return o.concatPhaseParams(" -X ", static_cast<KXJobStrCatAction>(1)); },
         "concatPhaseParams", {" -X ", "1"}},
        // Passed on as a signed 64-bit value.
        {"setReferenceTime", [](JMBkpOps& o) { return o.setReferenceTime(~0ull); }, "setReferenceTime", {"-1"}},
        {"checkQuitFlag", [](JMBkpOps& o) { return o.checkQuitFlag(); }, "checkQuitFlag", {}},
        {"finishedWorkWithoutExit", [](JMBkpOps& o) { return o.finishedWorkWithoutExit(); }, "finishedWorkWithoutExit",
         {"120000"}},
        {"finishedWork", [](JMBkpOps& o) { o.finishedWork(); return -1; }, "finishedWork", {"120000"}},
        {"setIndexingFailureFlag", [](JMBkpOps& o) { o.setIndexingFailureFlag(true); return -1; },
         "setIndexingFailureFlag", {"true", "false"}},
        {"markJobAlive", [](JMBkpOps& o) { return o.markJobAlive(); }, "markJobAlive", {}},
        {"addFilesXferred", [](JMBkpOps& o) { o.addFilesXferred(11); return -1; }, "addFilesXferred", {"11"}},
        {"setXmlBlob", [](JMBkpOps& o) { return o.setXmlBlob("<a/>", 5); }, "setXmlBlob", {"<a/>", "5"}},
        {"setIndexQueriedForIncompleteLargeFiles", [](JMBkpOps& o) { return o.setIndexQueriedForIncompleteLargeFiles(); },
         "setIndexQueriedForIncompleteLargeFiles", {}},
        {"terminateAllSessions", [](JMBkpOps& o) { o.terminateAllSessions(); return -1; }, "terminateAllSessions", {}},
        {"addFilesIndexed", [](JMBkpOps& o) { return static_cast<JMBkpOpsHQ&>(o).addFilesIndexed(12); },
         "addFilesIndexed", {"12"}},
        {"addContentIdxFileFailures",
         [](JMBkpOps& o) { return static_cast<JMBkpOpsHQ&>(o).addContentIdxFileFailures(13); },
         "addContentIdxFileFailures", {"13"}},
        {"setFilesSoFar", [](JMBkpOps& o) { return static_cast<JMBkpOpsHQ&>(o).setFilesSoFar(14); }, "setFilesSoFar",
         {"14"}},
        {"addUncompBytesToXfer", [](JMBkpOps& o) { return static_cast<JMBkpOpsHQ&>(o).addUncompBytesToXfer(15); },
         "addUncompBytesToXfer", {"15", "false"}},
        {"setUnCompBytesToAdd", [](JMBkpOps& o) { return static_cast<JMBkpOpsHQ&>(o).setUnCompBytesToAdd(16); },
         "setUnCompBytesToAdd", {"16"}},
    };
    for (const ForwardCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row, so that its recorded calls contain nothing from the row before
        // and OnlyCall can insist on one.
        zutest::CScopedJobManager jm;
        // A scripted result comes back unchanged (terminateAllSessions is
        // recorded under job 0 and has no result).
        jm.World().SetCallResult(c.call, kJob, 17);
        KXBkpJobClient backup(kJob);
        KXJobCtrlClient control(kJob);
        // The object has to be a JMBkpOpsHQ, because the last five rows cast the base reference
        // down to that type to reach operations they do not call through the base.
        JMBkpOpsHQ ops(&backup, &control);
        int result = c.run(ops);
        auto call = OnlyCall(jm);
        EXPECT_EQ(c.call, call.name);
        EXPECT_EQ(c.values, call.values);
        EXPECT_EQ(std::string(c.call) == "terminateAllSessions" ? 0 : kJob, call.jobId);
        // The lambdas return -1 for operations without a result. The others must give back 17,
        // which differs from the common answers 0 and 1 and so can only come from the client.
        if (result != -1) {
            EXPECT_EQ(17, result);
        }
    }
}

TEST(JobManagerOps, MissingClientsAnswerAsTheCommonBase)
{
    zutest::CScopedJobManager jm;
    KXBkpJobClient backup(kJob);
    // A backup-job client only: the job-control operations answer alone.
    JMBkpOpsHQ backupOnly(&backup, nullptr);
    EXPECT_EQ(0, backupOnly.checkQuitFlag());
    EXPECT_EQ(1, backupOnly.finishedWorkWithoutExit());
    backupOnly.finishedWork();
    // Has to be checked before the next operation, which does reach the backup-job client and is
    // recorded.
    EXPECT_TRUE(jm.World().Calls().empty());
    // An unscripted call gives 0, whereas the common answer is 1, so the value alone shows that
    // the client was asked.
    EXPECT_EQ(0, backupOnly.addScanFileFailures(1));
    EXPECT_EQ(Texts({"addScanFileFailures"}), Names(jm.World().Calls()));

    // No clients: the common answers, but the session end is still asked for.
    jm.World().Reset();
    // CONNECTED without any client still yields an object, not an empty pointer; its operations
    // fall back to the common answers.
    auto none = JMBkpOpsFactory::allocObj(JMBkpOpsFactory::CONNECTED);
    EXPECT_EQ(1, none->addScanFileFailures(1));
    EXPECT_EQ(1, none->complete(static_cast<KXJobStatus>(1), static_cast<KXJobStatusFor>(0)));
    EXPECT_EQ(1, none->setPendingCause(5));
    EXPECT_EQ(1, none->setPendingCauseAndCriticalEvent(5, Texts()));
    EXPECT_EQ(0, none->checkQuitFlag());
    EXPECT_EQ(nullptr, none->GetJobClientPtr());
    none->terminateAllSessions();
    // The list was reset above, so this also proves that none of the other operations sent
    // anything.
    EXPECT_EQ(Texts({"terminateAllSessions"}), Names(jm.World().Calls()));
}

TEST(JobManagerOps, RegistrationWithoutBackupClientServesOnlyJobControl)
{
    zutest::CScopedJobManager jm;
    // Without a job-control client the answer would be 0, so the scripted 1 shows that the
    // registered client is really asked.
    jm.World().SetCallResult("checkQuitFlag", kJob, 1);
    auto registration =
        boost::make_shared<CJobManagerRegistration>(KXBkpJobClientPtr(), boost::make_shared<KXJobCtrlClient>(kJob));
    JMBkpOpsHQ ops;
    // The result tells whether there is a backup-job client, not whether the registration was
    // accepted: the job-control client is in use afterwards although this returns false.
    EXPECT_FALSE(ops.setJobObjects(registration));
    EXPECT_EQ(1, ops.checkQuitFlag());
    // The common answer, as there is no backup-job client; the list below confirms that no call
    // was made for it.
    EXPECT_EQ(1, ops.addScanFolderFailures(2));
    EXPECT_EQ(Texts({"checkQuitFlag"}), Names(jm.World().Calls()));

    // A second registration replaces both clients.
    auto withBackup = boost::make_shared<CJobManagerRegistration>(boost::make_shared<KXBkpJobClient>(kJob),
                                                                  KXJobCtrlClientPtr());
    EXPECT_TRUE(ops.setJobObjects(withBackup));
    EXPECT_EQ(withBackup->GetBackupJobClient().get(), ops.GetJobClientPtr());
    // The second registration has no job-control client, and the first one's must not linger: the
    // clients are replaced as a pair, not merged.
    EXPECT_EQ(nullptr, ops.GetJobControlPtr());
}

TEST(JobManagerOps, PendingCausesCarryTheirArgumentsAndOptions)
{
    // The values recorded when only the cause id 5 is given; the rest are the defaults. The
    // critical form below records nine values instead of twelve.
    const Texts plain = {"5", "null", "false", "300", "0", "0", "0", "false", "0", "0", "0", "0"};
    const Texts critical = {"5", "0", "false", "300", "false", "0", "0", "0", "0"};
    std::vector<LONGLONG> jobIds = {1, 2};
    // In the order of the setPendingCause2 parameters: id 5, the job ids as "set", true, type 301,
    // then 1, 2, 3, true, color 4, flags 5, 6 and 7. Neighbouring numbers differ, so two swapped
    // arguments are noticed.
    const Texts passed = {"5", "set", "true", "301", "1", "2", "3", "true", "4", "5", "6", "7"};
    // Picks the overload by which pointer is set, the list before the single string. A pointer to
    // an empty list still takes the list overload, which differs from passing no list: the first
    // sends nothing, the second sends the cause without arguments.
    auto cause2 = [&](JMBkpOps& o, const Texts* list, const std::string* one) {
        auto type = static_cast<EvMessageType>(301);
        auto color = static_cast<JMGUIAlertColorLevel>(4);
        auto flags = static_cast<JMPendingCauseFlags>(5);
        if (list) return o.setPendingCause2(5, *list, &jobIds, true, type, 1, 2, 3, true, color, flags, 6, 7);
        if (one) return o.setPendingCause2(5, *one, &jobIds, true, type, 1, 2, 3, true, color, flags, 6, 7);
        return o.setPendingCause2(5, &jobIds, true, type, 1, 2, 3, true, color, flags, 6, 7);
    };
    const Texts ab = {"a", "b"};
    const Texts empty;
    // An empty string is still one argument: it is sent as "" and not treated like the empty list.
    const std::string none;
    const std::string x = "x";
    struct Case {
        const char* name;
        std::function<int(JMBkpOps&)> run;
        const char* call; // null: nothing is sent and the result is 1
        Texts values;
        Texts arguments;
    } cases[] = {
        {"id only", [](JMBkpOps& o) { return o.setPendingCause(5); }, "setPendingCause", plain, {}},
        {"one argument", [&](JMBkpOps& o) { return o.setPendingCause(5, x); }, "setPendingCause", plain, {"x"}},
        {"one empty argument", [&](JMBkpOps& o) { return o.setPendingCause(5, none); }, "setPendingCause", plain, {""}},
        {"list", [&](JMBkpOps& o) { return o.setPendingCause(5, ab); }, "setPendingCause", plain, ab},
        {"empty list", [&](JMBkpOps& o) { return o.setPendingCause(5, empty); }, nullptr, {}, {}},
        {"critical id only", [](JMBkpOps& o) { return o.setPendingCauseAndCriticalEvent(5); },
         "setPendingCauseAndCriticalEvent", critical, {}},
        {"critical one argument", [&](JMBkpOps& o) { return o.setPendingCauseAndCriticalEvent(5, x); },
         "setPendingCauseAndCriticalEvent", critical, {"x"}},
        {"critical list", [&](JMBkpOps& o) { return o.setPendingCauseAndCriticalEvent(5, ab); },
         "setPendingCauseAndCriticalEvent", critical, ab},
        // Unlike setPendingCause, the cause is still sent.
        {"critical empty list", [&](JMBkpOps& o) { return o.setPendingCauseAndCriticalEvent(5, empty); },
         "setPendingCauseAndCriticalEvent", critical, {}},
        {"cause2 ids", [&](JMBkpOps& o) { return cause2(o, nullptr, nullptr); }, "setPendingCause", passed, {}},
        {"cause2 one argument", [&](JMBkpOps& o) { return cause2(o, nullptr, &x); }, "setPendingCause", passed, {"x"}},
        {"cause2 list", [&](JMBkpOps& o) { return cause2(o, &ab, nullptr); }, "setPendingCause", passed, ab},
        {"cause2 empty list", [&](JMBkpOps& o) { return cause2(o, &empty, nullptr); }, nullptr, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zutest::CScopedJobManager jm;
        // The client holds the event arguments between setting and sending them, so each row gets
        // its own and starts with none.
        KXBkpJobClient backup(kJob);
        JMBkpOpsHQ ops(&backup, nullptr);
        int result = c.run(ops);
        auto calls = jm.World().Calls();
        if (c.call == nullptr) {
            EXPECT_EQ(1, result);
            EXPECT_TRUE(calls.empty());
            // Arguments left on the client would be attached to whatever cause is sent next, so
            // the refused form has to leave the client as it found it.
            EXPECT_TRUE(backup.getArguments().empty()) << "no argument is left for the next cause";
            // No call was recorded, so the checks below, which read the first one, must be
            // skipped.
            continue;
        }
        EXPECT_EQ(0, result);
        // ASSERT, because the lines after it index the first call.
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(c.call, calls[0].name);
        EXPECT_EQ(c.values, calls[0].values);
        EXPECT_EQ(c.arguments, calls[0].eventArguments);
    }
}

// The list form with no arguments goes through the virtual id-only form.
TEST(JobManagerOps, CriticalEventWithEmptyListUsesTheDerivedForm)
{
    // Overriding one overload hides the others of that name, so the second using declaration is
    // needed to call the list form on this type. The first one takes over the constructors.
    struct CDerived : JMBkpOpsHQ {
        using JMBkpOpsHQ::JMBkpOpsHQ;
        using JMBkpOpsHQ::setPendingCauseAndCriticalEvent;
        int calls = 0;
        // Counts the call and returns 99, the right side of the comma, a value that neither the
        // client nor the common answers produce.
        int setPendingCauseAndCriticalEvent(int) override { return ++calls, 99; }
    };
    zutest::CScopedJobManager jm;
    KXBkpJobClient backup(kJob);
    CDerived ops(&backup, nullptr);
    EXPECT_EQ(99, ops.setPendingCauseAndCriticalEvent(5, Texts()));
    EXPECT_EQ(1, ops.calls);
    // The override replaces the sending altogether, so the client must see nothing even though one
    // is present.
    EXPECT_TRUE(jm.World().Calls().empty());
}
