/*
 * Builds scan items from lstat data and resets used ones for another entry. FromPath picks the
 * item's class by the file mode, then fills sizes, times, key and type before handing it out. The
 * constructors and Remake must leave the same starting state, so a new field needs its initial
 * value in both.
 */
#include "scanengine/Item.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/MakeShared.h"

#include <boost/make_shared.hpp>

#include <cerrno>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CTimeStamp StampOf(const struct timespec& t)
{
    // A time of exactly zero gives the default stamp instead of the converted 1970 epoch.
    if (t.tv_sec == 0 && t.tv_nsec == 0) return CTimeStamp();
    // Ticks are 100 ns units, so 1550 ns adds 15 and the remainder is dropped.
    return CTimeStamp(CTimeStamp::FromUnixTime(t.tv_sec).GetTicks() + t.tv_nsec / 100);
}

// Block devices tell their size by a seek to their end; character devices
// have none (0). A device that cannot be opened counts as 0 too.
uint64_t DeviceSize(const std::string& path, const struct stat& st)
{
    if (!S_ISBLK(st.st_mode)) return 0;
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    off_t end = ::lseek(fd, 0, SEEK_END);
    ::close(fd);
    // A failed seek returns -1, which becomes 0 here rather than a huge unsigned size.
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}

} // namespace

namespace {

CItemFolderPtr FolderOf(const std::string& fullPath)
{
    std::string folder, name;
    FXPath::SplitParentPath(fullPath, folder, name).IgnoreError(); // splitting a text cannot fail
    return boost::make_shared<const std::string>(std::move(folder));
}

} // namespace

CItem::CItem(const std::string& fullPath, bool isFolder) : CItem(fullPath, FolderOf(fullPath), isFolder) {}

CItem::CItem(const std::string& fullPath, const CItemFolderPtr& folder, bool isFolder)
    : m_isFolder(isFolder),
      m_appleDouble(false),
      m_adHoc(false),
      m_qualifiedNameSet(false),
      m_fullPath(fullPath),
      m_folder(folder),
      m_fileSize(0),
      m_itemSize(0),
      m_fileKey(0),
      m_fileType(0),
      m_bag(CBagPtr(), &m_bagValues) // aliasing an empty pointer: the item owns the bag
{
    // GetItemPath dereferences this pointer unchecked, so a null folder must be replaced here.
    if (!m_folder) m_folder = FolderOf(fullPath);
}

CItem::~CItem() {}

bool CItem::Remake(const std::string& fullPath, const CItemFolderPtr& folder, bool isFolder)
{
    // Tested before any field changes, so a refusal leaves the item intact. Unlike the
    // constructor, a null folder is refused, not derived. m_bag needs no reset, as it still points
    // at the empty m_bagValues.
    if (m_bagValues.Size() != 0 || !folder) return false;
    m_isFolder = isFolder;
    m_appleDouble = false;
    m_adHoc = false;
    m_qualifiedNameSet = false;
    m_qualifiedName.clear();
    m_timeA = m_timeB = m_changeTime = CTimeStamp();
    m_fullPath.assign(fullPath); // in the capacity the text had
    m_folder = folder;
    m_fileSize = m_itemSize = m_fileKey = 0;
    m_fileType = 0;
    return true;
}

CZuError CItem::FromPath(const std::string& path, CItemPtr& item)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return FXErrorUtil::ErrorErrNo(FXLOC, errno, "lstat failed, path=[%s]", path.c_str());
    // Filled locally first, so the caller's item stays as it was on failure.
    CItemPtr made;
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        made = make_shared_nothrow<CRawDeviceItem>(path, DeviceSize(path, st));
    } else {
        made = make_shared_nothrow<CItem>(path, S_ISDIR(st.st_mode));
        // A folder keeps size 0, whatever lstat reports for it.
        if (made && !S_ISDIR(st.st_mode)) made->SetFileSize(static_cast<uint64_t>(st.st_size));
    }
    if (!made) return FXErrorUtil::ErrorWin32(FXLOC, 14, "Out of memory making the item of [%s]", path.c_str());
    made->SetTimes(StampOf(st.st_mtim), StampOf(st.st_ctim), StampOf(st.st_atim));
    made->SetFileKey(static_cast<uint64_t>(st.st_ino));
    made->SetFileType(static_cast<uint32_t>(st.st_mode & S_IFMT));
    std::string parent, name;
    FXPath::SplitParentPath(path, parent, name).IgnoreError(); // splitting a text cannot fail
    // Only the last component counts: a file "/a/._b" is flagged, a folder of that name is not.
    made->SetAppleDoubleFile(!made->IsFolder() && FXString::MatchLeft(name, "._"));
    item = made;
    return CZuError::Success();
}

CRawDeviceItem::CRawDeviceItem(const std::string& fullPath, uint64_t deviceSize) : CItem(fullPath, false)
{
    // Sets the item size alone, so GetFileSize stays 0 for a device.
    SetItemSize(deviceSize);
}

CRawDeviceItem::~CRawDeviceItem() {}
