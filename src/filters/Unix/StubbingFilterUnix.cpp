/*
 * Decides whether stubbing passes over a scanned file, and builds the pattern set behind that
 * decision. Initialize runs under a process-wide lock: it looks up the block size if that is
 * needed and still unknown, then fills one filter set from the built-in patterns, the product's
 * own directories and two configured lists, patterns first and exceptions second. IsFiltered tests
 * the size, then the pattern set, then the Migration Assistant mark, and the first test that
 * applies supplies the reason.
 */
#include "filters/Unix/StubbingFilterUnix.h"

#include "config/PlatformAccessors.h"
#include "config/PlatformAccessors.h"
#include "config/PlatformInfo.h"
#include "foundation/FXLock.h"
#include "foundation/FXString.h"
#include "logging/LogWriter.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <new>
#include <vector>

namespace {

const char g_builtInStubFilters[][32] = {
    "/usr/**",       "/bin/**",      "/lib/**",      "/boot/**",    "/dev/**",     "/etc/**",
    "/var/**",       "/tmp/**",      "/sbin/**",     "/lib64/**",   "/opt/**",     "/sys/**",
    "/kernel/**",    "/devices/**",  "/proc/**",     "/selinux/**", "/stand/**",   "/**/*.a",
    "/**/*.so",      "/**/*.so.*",   "/**/*.lib",    "/**/*.la",    "/**/*.o",     "/**/*.ln",
    "/**/*.sl",      "/**/*.csh",    "/**/*.sh",     "/**/*.ksh",   "/**/.DATACLASS_*/**/",
};

// Shared by every instance: building the filters reads process-wide settings,
// so one build runs at a time.
FXMutex& InitializeLock()
{
    // A function-local static is constructed on the first call, and C++ makes that construction
    // safe when several threads arrive together.
    static FXMutex mLock;
    return mLock;
}

// A failed addition is passed over: the filter then only skips less.
void AddStubFilter(CFilterSet& set, const char* pattern, BFilterNodeState state)
{
    // Directory getters are passed in directly, so a null from one of them simply adds no pattern.
    if (pattern == nullptr) return;
    CZuError err = set.AddFilterItem(pattern, state);
    err.IgnoreError(); // only an empty text is refused, and it would match nothing
}

} // namespace

CStubbingFilterUnix::CStubbingFilterUnix(const std::string& fsPath) : CStubbingFilterUnix(fsPath, -1, true, false) {}

CStubbingFilterUnix::CStubbingFilterUnix(const std::string& fsPath, int fsBlockSize, bool checkFSBlockSize,
                                         bool checkMigrationAssistant)
    : m_bInitialized(false),
      m_nFSBlockSize(fsBlockSize),
      m_strFSPath(fsPath),
      m_bCheckFSBlockSize(checkFSBlockSize),
      m_bCheckMigrationAssistant(checkMigrationAssistant)
{
}

CStubbingFilterUnix::~CStubbingFilterUnix() {}

CZuError CStubbingFilterUnix::Initialize()
{
    if (m_bInitialized) return CZuError::Success();
    auto_lock lock(&InitializeLock(), true);
    // A thread that waited for the lock may find the work already done. Without this second test
    // it would replace the filter set while other threads are using it.
    if (m_bInitialized) return CZuError::Success();

    // The value -1 means the size is not known yet. A size given by the caller is kept, and with
    // the size test off no lookup is made.
    if (m_bCheckFSBlockSize && m_nFSBlockSize == -1) {
        CZuError err = GetFSBlockSize();
        if (err.IsError()) return err.Push(FXLOC, "GetFSBlockSize failed");
    }
    CZuError err = InitStubFilters();
    if (err.IsError()) return err.Push(FXLOC, "InitStubFilters failed");
    // Set last, once the size and the filters are in place: the test before the lock lets other
    // threads go on as soon as they read true.
    m_bInitialized = true;
    return CZuError::Success();
}

CZuError CStubbingFilterUnix::GetFSBlockSize()
{
    struct statvfs64 info;
    if (statvfs64(m_strFSPath.c_str(), &info) < 0)
        return FXErrorUtil::ErrorErrNo(FXLOC, errno, "%s", m_strFSPath.c_str());
    // The fragment size is preferred, and the block size stands in only when the fragment size is
    // 0: f_frsize 4096 with f_bsize 1048576 gives 4096.
    m_nFSBlockSize = static_cast<int>(info.f_frsize != 0 ? info.f_frsize : info.f_bsize);
    KXLOG(0, "FileSystem block size is [%d] on %s", m_nFSBlockSize, m_strFSPath.c_str());
    return CZuError::Success();
}

CZuError CStubbingFilterUnix::InitStubFilters()
{
    // Starts from a new set on each call, so a retry after a failure does not add the patterns to
    // a half-filled one. It must come before the configured lists, because ParseAndLoad does
    // nothing without a set.
    m_pStubFilters.reset(new (std::nothrow) CFilterSet());
    if (!m_pStubFilters) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Failed to allocate StubFilters");
    CFilterSet& set = *m_pStubFilters;

    for (const char* pattern : g_builtInStubFilters) AddStubFilter(set, pattern, FILTER_NODE_STATE);

    KXPI_Base base;
    AddStubFilter(set, base.getVastelTempDirectory(), FILTER_NODE_STATE);
    AddStubFilter(set, base.getVastelDirectory(), FILTER_NODE_STATE);
    KXPI_EventManager events(0, 1);
    AddStubFilter(set, events.getLogFilesDirectory(), FILTER_NODE_STATE);
    // Without a focus client there is no client folder to add.
    const char* focus = KXPI_Focus::getFocusClientName(true);
    if (focus != nullptr) {
        std::string client = focus;
        KXPI_Brantle brantle;
        AddStubFilter(set, brantle.getJobResultsDirectory(client.c_str()), FILTER_NODE_STATE);
        KXPI_Spoolhost spoolhost;
        AddStubFilter(set, spoolhost.getIndexCacheDirectory(client.c_str()), FILTER_NODE_STATE);
    }

    std::string value;
    KXPlatformInfo::getString("FileSystemAgent", "sSTUB_PRUNE_PATTERNS", &value);
    if (!value.empty()) ParseAndLoadStubFilters(value);
    // Emptied so that the prune patterns cannot be loaded again as exceptions if the second read
    // leaves the string as it was.
    value.clear();
    KXPlatformInfo::getString("FileSystemAgent", "sSTUB_PRUNE_EXCEPTIONS", &value);
    if (!value.empty()) ParseAndLoadStubFilterExceptions(value);
    return CZuError::Success();
}

void CStubbingFilterUnix::ParseAndLoadStubFilters(const std::string& patterns)
{
    ParseAndLoad(patterns, FILTER_NODE_STATE);
}

void CStubbingFilterUnix::ParseAndLoadStubFilterExceptions(const std::string& patterns)
{
    ParseAndLoad(patterns, FILTER_NODE_STATE_EXCEPTION);
}

void CStubbingFilterUnix::ParseAndLoad(const std::string& patterns, BFilterNodeState state)
{
    if (patterns.empty() || !m_pStubFilters) return;
    std::vector<std::string> pieces;
    FXString::Split(patterns, " ", pieces, 0);
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        if (state == FILTER_NODE_STATE)
            KXLOG(0, "Adding [%s] to stub filters", piece.c_str());
        else
            KXLOG(0, "Adding [%s] to stub filter exception", piece.c_str());
        AddStubFilter(*m_pStubFilters, piece.c_str(), state);
    }
}

bool CStubbingFilterUnix::IsFiltered(boost::shared_ptr<CItem> item, std::string& reason)
{
    const std::string& path = item->GetItemFullPath();
    uint64_t size = item->GetItemSize();

    // The comparison is strict: with a block size of 4096 a file of 4095 bytes is skipped here,
    // and one of 4096 goes on to the pattern test. An unknown size of -1 is ruled out before the
    // cast, which would turn it into 4294967295.
    if (m_bCheckFSBlockSize && m_nFSBlockSize != -1 && size < static_cast<uint64_t>(static_cast<unsigned>(m_nFSBlockSize))) {
        reason = FXString::Format("Skipping File[%s] smaller than file system block size (%lld<=%d)", path.c_str(),
                                  static_cast<long long>(size), m_nFSBlockSize);
        return true;
    }
    // One query covers patterns and exceptions, since both were loaded into this set under
    // different states.
    if (m_pStubFilters && m_pStubFilters->IsIn(FILTER_APPLIES_TO_ALL, CFilterTermTestString(path))) {
        reason = FXString::Format("Skipping File[%s] filtered by stub filters", path.c_str());
        return true;
    }
    if (m_bCheckMigrationAssistant) {
        bool marked = false;
        // An item without a bag counts as not marked.
        CBagPtr bag = item->GetItemBag();
        if (bag) {
            CZuError err = bag->Read(SXBagId::idMigrationAssistant, marked);
            err.IgnoreError(); // an unreadable mark counts as not marked
        }
        if (marked) {
            reason = FXString::Format("Skipping Migration Assistant file[%s]", path.c_str());
            return true;
        }
    }
    reason = FXString::Format("[%s] does not match any stub filters", path.c_str());
    return false;
}
