// What the tests of a file's metadata share: the real tools run without a
// shell, libacl opened as the helper opens it (for the tests' own checks of
// ACL data, whose padding libacl leaves uninitialised), blocks as strings, and
// a fixture that refuses to run as the no-op helper.
#pragma once

#include "filemeta/Unix/KxFsACL.h"

#include "testing/ScenarioProcess.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fmtest {

struct SToolResult {
    int status = -1; // exit status, -1 when the tool did not run or end normally
    std::string output;
};

// Runs a program with its arguments (no shell); output is stdout and stderr.
SToolResult RunTool(const std::vector<std::string>& argv);
// The same, failing the test when the tool does not exit with 0.
std::string Tool(const std::vector<std::string>& argv);

// The access ACL (or the default ACL) as getfacl lists it, without header.
std::string GetFacl(const std::string& path, bool defaults = false);
// getfattr's dump of every attribute of every namespace (hex values).
std::string GetFattr(const std::string& path);
// The inode flags, as FS_IOC_GETFLAGS gives them (-1 when they cannot be read).
long long InodeFlags(const std::string& path);

// libacl's external form of an ACL text ("u::rw-,g::r--,o::---"), and the
// text of an external form; through libacl opened at run time.
std::string ExternalForm(const std::string& text);
std::string AclText(const std::string& external);

// The block of a helper's record set, and a record set from a block.
std::string Pack(KxACL::Helper& helper);
int Unpack(KxACL::Helper& helper, const std::string& block, uint64_t flags = 0x0100000000000000ULL);

// An inode-flag record of the flags, as a block carries it.
KxACL::Info FlagRecord(uint32_t flags);

// Readable hex of bytes, for failure messages and golden comparisons.
std::string Hex(const std::string& bytes);

// An attribute-list record of the pairs, built byte by byte.
std::string Item(const std::string& bytes);

typedef std::unique_ptr<KxACL::Helper> HelperPtr;

// Runs body in a forked child that SIGALRM ends after seconds (for a call
// that would block for ever). What body returned (empty when all held), or
// why the child ended without answering.
std::string InChild(const std::function<std::string()>& body, unsigned seconds = 10);

// Clears the immutable and append-only flags below a folder, so that it can
// be removed.
void ClearFlagsBelow(const std::string& path);

// Every test of a real helper: no marker, the Linux helper with libacl.
class LinuxHelperTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { ClearFlagsBelow(m_dir.Path()); }
    HelperPtr NewHelper();
    KxACL::Helper& helper() { return *m_helper; }
    std::string File(const std::string& name, const std::string& content = "data");
    std::string Folder(const std::string& name);

    zutest::CTempDir m_dir;
    HelperPtr m_helper;
};

} // namespace fmtest
