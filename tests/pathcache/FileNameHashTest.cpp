#include "pathcache/FileNameHash.h"

#include "guid/GuidApi.h"
#include "guid/GuidStandIn.h"

#include <gtest/gtest.h>

namespace {

class FileNameHash : public ::testing::Test {
protected:
    void SetUp() override { CGuidStandIn::Reset(); }
    void TearDown() override { CGuidStandIn::Reset(); }

    // Asks for every output, each pre-filled with a stale value.
    CFileNameHash::GetValuesArgs AllOutputs(const std::string& fileName)
    {
        objectId = parentId = versionId = componentHash = "stale";
        CFileNameHash::GetValuesArgs args;
        args.fileName = fileName;
        // The pointers lead to the fixture's own strings, so a second AllOutputs call overwrites
        // the earlier results; read them first.
        args.objectId = &objectId;
        args.parentId = &parentId;
        args.versionId = &versionId;
        args.componentHash = &componentHash;
        return args;
    }

    std::string objectId, parentId, versionId, componentHash;
};

// Gives the expected identifier by asking for the path directly, with the same case rule and
// delimiter that the first test requires of the object request. Use it only while no failure is
// set for that path.
std::string ObjectGuid(const std::string& path)
{
    std::string guid;
    GetObjectGuid(path, false, '/', &guid);
    return guid;
}

} // namespace

TEST_F(FileNameHash, AsksForEachOutputInOrderWithItsArguments)
{
    CFileNameHash hash("APP-GUID");
    CFileNameHash::GetValuesArgs args = AllOutputs("/home/u/f.txt");
    // Each number differs, so two swapped arguments would show up in the recorded version request.
    args.changeTime = 11;
    args.modificationTime = 22;
    args.size = 33;
    args.versionFlags = 4;
    args.versionExtra = 55;
    args.component = "comp";
    ASSERT_FALSE(hash.GetValues(args).IsError());

    // This copy is taken before ObjectGuid makes requests of its own further down, so the indexes
    // below refer to GetValues alone.
    std::vector<SXGuidCall> calls = CGuidStandIn::Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_FALSE(calls[0].version);
    EXPECT_EQ(calls[0].path, "/home/u/f.txt");
    EXPECT_FALSE(calls[0].ignoreCase);
    EXPECT_EQ(calls[0].delimiter, '/');
    EXPECT_EQ(calls[1].path, "/home/u");
    const SXGuidCall& v = calls[2];
    EXPECT_TRUE(v.version);
    EXPECT_EQ(v.path, "/home/u/f.txt");
    EXPECT_EQ(v.applicationGuid, "APP-GUID");
    EXPECT_EQ(v.modificationTime, 22);
    EXPECT_EQ(v.changeTime, 11);
    EXPECT_EQ(v.size, 33u);
    EXPECT_EQ(v.versionFlags, 4u);
    EXPECT_FALSE(v.ignoreCase);
    // The version request is expected with a backslash delimiter even though the path uses forward
    // slashes and the object request uses '/'.
    EXPECT_EQ(v.delimiter, '\\');
    EXPECT_EQ(v.versionExtra, 55u);
    EXPECT_EQ(calls[3].path, "comp");

    EXPECT_EQ(objectId, ObjectGuid("/home/u/f.txt"));
    EXPECT_EQ(parentId, ObjectGuid("/home/u"));
    EXPECT_EQ(componentHash, ObjectGuid("comp"));
    EXPECT_EQ(versionId.size(), 36u);
    EXPECT_NE(versionId, objectId);
}

// A given parentFolderPath wins even if it is not the real parent ("/x" for "/home/u/f"), and
// loses its trailing slash unless it is just "/". When it is empty the parent is cut from the file
// name: "/f" and a bare drive give "/", while a name without any separator fails.
TEST_F(FileNameHash, ParentFolderOfEachForm)
{
    struct Row {
        std::string fileName, parentField, asked; // asked empty: error 31
    } rows[] = {
        {"/home/u/f", "/home/u/", "/home/u"},
        {"/home/u/f", "/", "/"},
        {"/home/u/f", "/x", "/x"},
        {"/home/u/f", "", "/home/u"},
        {"/f", "", "/"},
        {"C:\\", "", "/"},
        {"C:", "", "/"},
        {"f.txt", "", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.fileName + " parent=[" + r.parentField + "]");
        CGuidStandIn::Reset();
        std::string parentId = "stale";
        CFileNameHash::GetValuesArgs args;
        args.fileName = r.fileName;
        args.parentFolderPath = r.parentField;
        args.parentId = &parentId;
        CZuError e = CFileNameHash().GetValues(args);
        if (r.asked.empty()) {
            EXPECT_TRUE(FXErrorUtil::IsWin32(e, 31));
            EXPECT_EQ(e.GetMessage(), "Failed to get the parent folder path");
            // The stale value is gone although no request was made, so a caller cannot mistake it
            // for a result.
            EXPECT_EQ(parentId, "");
            EXPECT_TRUE(CGuidStandIn::Calls().empty());
            continue;
        }
        ASSERT_FALSE(e.IsError()) << e.AsString();
        ASSERT_EQ(CGuidStandIn::Calls().size(), 1u);
        EXPECT_EQ(CGuidStandIn::Calls()[0].path, r.asked);
        EXPECT_EQ(parentId, ObjectGuid(r.asked));
    }
}

TEST_F(FileNameHash, VersionFlagOptions)
{
    struct Row {
        bool flag1, flag2;
        // Flag 1 replaces the caller's flags with 1, and flag 2 then adds bit 2: from 0x10, both
        // give 3, flag 2 alone gives 0x12, and neither leaves 0x10.
        uint64_t flags;
    } rows[] = {{true, true, 3}, {false, true, 0x10 | 2}, {true, false, 1}, {false, false, 0x10}};
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << "flag1=" << r.flag1 << " flag2=" << r.flag2);
        CGuidStandIn::Reset();
        std::string versionId;
        CFileNameHash::GetValuesArgs args;
        args.fileName = "/f";
        args.versionFlags = 0x10;
        args.setVersionFlag1 = r.flag1;
        args.addVersionFlag2 = r.flag2;
        args.versionId = &versionId;
        ASSERT_FALSE(CFileNameHash().GetValues(args).IsError());
        // GetValues writes the adjusted flags back into args, which is why each row builds a fresh
        // one.
        EXPECT_EQ(args.versionFlags, r.flags);
        ASSERT_EQ(CGuidStandIn::Calls().size(), 1u);
        EXPECT_EQ(CGuidStandIn::Calls()[0].versionFlags, r.flags);
    }
}

TEST_F(FileNameHash, FailuresStopAndNeverLeaveAStaleIdentifier)
{
    // Outputs not reached keep what they held; the failing one is empty.
    const std::string kStale = "stale", kEmpty = "", kObject = ObjectGuid("/d/f"), kParent = ObjectGuid("/d");
    struct Row {
        const char* failing;
        const char* message;
        size_t calls;
        std::string object, parent, component;
        bool versionFilled;
    } rows[] = {
        {"/d/f", "Failed to get the file obj id", 1, kEmpty, kStale, kStale, false},
        {"/d", "Failed to get the parent folder obj id", 2, kObject, kEmpty, kStale, false},
        {"comp", "Failed to get the component id hash", 4, kObject, kParent, kEmpty, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.message);
        CGuidStandIn::Reset();
        // Requests run in the order object, parent, version, component and stop at the first
        // failure. The row's path thus decides the call count: "/d" fails on the second, "comp" on
        // the fourth, after the version id has been filled.
        CGuidStandIn::FailFor(r.failing);
        CFileNameHash::GetValuesArgs args = AllOutputs("/d/f");
        args.component = "comp";
        CZuError e = CFileNameHash().GetValues(args);
        EXPECT_TRUE(FXErrorUtil::IsWin32(e, 31));
        EXPECT_EQ(e.GetMessage(), r.message);
        EXPECT_EQ(CGuidStandIn::Calls().size(), r.calls);
        EXPECT_EQ(objectId, r.object);
        EXPECT_EQ(parentId, r.parent);
        EXPECT_EQ(componentHash, r.component);
        if (r.versionFilled) {
            EXPECT_EQ(versionId.size(), 36u);
        } else {
            EXPECT_EQ(versionId, kStale);
        }
    }

    // The version request: its output is cleared before the call, so a call
    // that writes nothing fails instead of handing back the stale id.
    CGuidStandIn::Reset();
    CGuidStandIn::FailFor("/v");
    std::string versionId = "0000-stale";
    // The version request carries the same path as the object request, so with all outputs wanted
    // a failing path would stop at the object. Asking for the version alone lets the failure reach
    // it.
    CFileNameHash::GetValuesArgs args;
    args.fileName = "/v";
    args.versionId = &versionId;
    CZuError e = CFileNameHash().GetValues(args);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 31));
    EXPECT_EQ(e.GetMessage(), "Failed to get the version obj id");
    EXPECT_EQ(versionId, "");
}

TEST_F(FileNameHash, EmptyInputs)
{
    CFileNameHash::GetValuesArgs args = AllOutputs("");
    CZuError e = CFileNameHash().GetValues(args);
    EXPECT_TRUE(FXErrorUtil::IsWin32(e, 87));
    EXPECT_EQ(e.GetMessage(), "file name is empty");
    // An empty file name is refused before any output is touched, so the old values stay, unlike a
    // failed request, which empties its output.
    EXPECT_EQ(objectId, "stale");
    EXPECT_EQ(versionId, "stale");
    EXPECT_TRUE(CGuidStandIn::Calls().empty());

    // With no output wanted there is nothing to request, and the call still succeeds.
    CFileNameHash::GetValuesArgs none;
    none.fileName = "/d/f";
    EXPECT_FALSE(CFileNameHash().GetValues(none).IsError());
    EXPECT_TRUE(CGuidStandIn::Calls().empty());

    // A wanted component hash without a component: no request, no error,
    // and the output as the caller left it.
    std::string componentHash = "kept";
    CFileNameHash::GetValuesArgs noComponent;
    noComponent.fileName = "/d/f";
    noComponent.componentHash = &componentHash;
    EXPECT_FALSE(CFileNameHash().GetValues(noComponent).IsError());
    EXPECT_EQ(componentHash, "kept");
    EXPECT_TRUE(CGuidStandIn::Calls().empty());
}
