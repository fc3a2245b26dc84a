// One scanned file or folder as the scan engine hands it to its consumers.
// Items are made from a real file's lstat data (FromPath) or field by field.
#pragma once

#include "foundation/TimeStamp.h"
#include "foundation/ZuError.h"
#include "scanengine/Bag.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <string>

class CItem;
typedef boost::shared_ptr<CItem> CItemPtr;
// The path of a folder, one text shared by the items found in it.
typedef boost::shared_ptr<const std::string> CItemFolderPtr;

// An item is filled before it is handed on and only read afterwards, so it
// takes no lock; its bag is never null.
//
// The bag lives inside the item (a walk makes one item per entry, and a bag
// of its own per item was an allocation each): the pointer GetItemBag gives,
// and any copy of it, is valid while the item is. Keep the item, not only
// its bag.
class CItem {
public:
    // fullPath names the item; its folder (GetItemPath) is derived from it.
    // Sizes and times start at 0, the flags clear, the bag empty.
    CItem(const std::string& fullPath, bool isFolder);
    // An item of the folder whose path is *folder, the text shared with the
    // folder's other items (what a walk makes, so that the folder's path is
    // not copied for each of them); a null folder is derived from fullPath.
    CItem(const std::string& fullPath, const CItemFolderPtr& folder, bool isFolder);
    virtual ~CItem();
    // A copy would have to own the bag apart; nothing copies items.
    CItem(const CItem&) = delete;
    CItem& operator=(const CItem&) = delete;

    // The item of a path from its own lstat data (a symbolic link is the link
    // itself): a CRawDeviceItem for a block or character device. The errno of
    // a failed lstat; Win32 14 when the item cannot be allocated.
    static CZuError FromPath(const std::string& path, CItemPtr& item);

    virtual bool IsFolder() const { return m_isFolder; }
    // A is the last modification, B the last access, and the change time the
    // inode's last status change.
    virtual CTimeStamp GetTimeA() const { return m_timeA; }
    virtual CTimeStamp GetTimeB() const { return m_timeB; }
    virtual CTimeStamp GetChangeTime() const { return m_changeTime; }
    // The engine's own name of the item; here the full path unless set apart.
    virtual const std::string& GetFullyQualifiedItemName() const
    {
        return m_qualifiedNameSet ? m_qualifiedName : m_fullPath;
    }
    virtual const std::string& GetItemPath() const { return *m_folder; }
    virtual const std::string& GetItemFullPath() const { return m_fullPath; }
    virtual uint64_t GetFileSize() const { return m_fileSize; }
    // The number that identifies the file within its volume (its inode
    // here), the key of the volume's access-time records; 0 when unknown.
    virtual uint64_t GetFileKey() const { return m_fileKey; }
    // What a collect line carries: the file size of a file, 0 for a folder, the
    // device size of a raw device.
    virtual uint64_t GetItemSize() const { return m_itemSize; }
    // The item's own pointer: a consumer that reads the bag of every item
    // need not copy it (and touch its count) to look; one that keeps the bag
    // copies the pointer.
    virtual const CBagPtr& GetItemBag() const { return m_bag; }

    // AppleDouble companion ("._name") and ad-hoc (named by the job, not
    // found by the walk) items.
    bool IsAppleDoubleFile() const { return m_appleDouble; }
    bool IsAdHocItem() const { return m_adHoc; }
    // The type bits of the item's lstat mode (S_IFMT: a regular file, a
    // folder, a symbolic link, a device, a pipe or a socket); 0 when the
    // item was made field by field and no type was given.
    uint32_t GetFileType() const { return m_fileType; }

    void SetTimes(const CTimeStamp& timeA, const CTimeStamp& changeTime, const CTimeStamp& timeB)
    {
        m_timeA = timeA;
        m_changeTime = changeTime;
        m_timeB = timeB;
    }
    void SetFullyQualifiedItemName(const std::string& name)
    {
        m_qualifiedName = name;
        m_qualifiedNameSet = true;
    }
    // Sets both sizes; SetItemSize then sets the item size apart.
    void SetFileSize(uint64_t size) { m_fileSize = m_itemSize = size; }
    void SetItemSize(uint64_t size) { m_itemSize = size; }
    void SetFileKey(uint64_t key) { m_fileKey = key; }
    void SetAppleDoubleFile(bool on) { m_appleDouble = on; }
    void SetAdHocItem(bool on) { m_adHoc = on; }
    void SetFileType(uint32_t type) { m_fileType = type; }

private:
    // The walker makes an item anew in the place of one that nobody holds
    // any more (nothing else points at it, its bag is empty), so that the
    // item and its path text are not allocated and freed for every entry.
    friend class CBasicScannerPrivate;
    // As the constructor of the folder's item; false, and nothing changed,
    // while the item cannot be made anew (its bag holds a value).
    bool Remake(const std::string& fullPath, const CItemFolderPtr& folder, bool isFolder);

    bool m_isFolder;
    bool m_appleDouble;
    bool m_adHoc;
    bool m_qualifiedNameSet; // else the qualified name is the full path
    CTimeStamp m_timeA;
    CTimeStamp m_timeB;
    CTimeStamp m_changeTime;
    std::string m_fullPath;
    CItemFolderPtr m_folder; // never null
    std::string m_qualifiedName;
    uint64_t m_fileSize;
    uint64_t m_itemSize;
    uint64_t m_fileKey;
    uint32_t m_fileType;
    CBag m_bagValues;
    // Points at m_bagValues and owns nothing: no count to allocate or touch.
    CBagPtr m_bag;
};

// The item of a raw (block or character) device; its item size is the
// device's size.
class CRawDeviceItem : public CItem {
public:
    CRawDeviceItem(const std::string& fullPath, uint64_t deviceSize);
    ~CRawDeviceItem() override;

    static bool IsRawDevice(const CItemPtr& item) { return dynamic_cast<const CRawDeviceItem*>(item.get()) != nullptr; }
};
