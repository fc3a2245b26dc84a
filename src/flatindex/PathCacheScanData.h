// The data of one folder node of the flat-file index: its flag word, where
// its blocks of item lines lie in the two backing files, and the folder's own
// records from its folder lines.
//
// A block address is a byte position with bit 63 telling the file: set, the
// previous backing file; clear, the current one. The position is that of the
// first line after a folder line. A folder has one address per folder line
// that named it, in the order they were found or written.
#pragma once

#include "foundation/FVBase.h"
#include "foundation/FXString.h"
#include "foundation/ZuError.h"
#include "pathcache/DirChangeItemFlags.h"
#include "pathcache/PathCacheOrderedT.h"

#include <boost/shared_ptr.hpp>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

// The block addresses of one folder, in the order they were found or
// written. Most folders have one block in each file: two addresses are kept
// in place, and only a longer list takes memory of its own (a folder's data
// is the index's one cost in memory for each folder).
class COffsetAddressList {
public:
    COffsetAddressList() : m_size(0), m_capacity(kInline) {}
    COffsetAddressList(const COffsetAddressList&) = delete;
    COffsetAddressList& operator=(const COffsetAddressList&) = delete;
    ~COffsetAddressList()
    {
        if (m_capacity > kInline) delete[] m_heap;
    }

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const unsigned long long* begin() const { return Data(); }
    const unsigned long long* end() const { return Data() + m_size; }
    unsigned long long& operator[](size_t index) { return Data()[index]; }
    // Win32 14 when a longer list cannot be allocated.
    CZuError push_back(unsigned long long address)
    {
        if (m_size == m_capacity) {
            const uint32_t capacity = m_capacity * 2;
            unsigned long long* grown = new (std::nothrow) unsigned long long[capacity];
            if (grown == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 14);
            std::copy(begin(), end(), grown);
            if (m_capacity > kInline) delete[] m_heap;
            m_heap = grown;
            m_capacity = capacity;
        }
        Data()[m_size++] = address;
        return CZuError::Success();
    }
    // Keeps the first count addresses.
    void Truncate(size_t count)
    {
        if (count < m_size) m_size = static_cast<uint32_t>(count);
    }

private:
    static const uint32_t kInline = 2;
    unsigned long long* Data() { return m_capacity > kInline ? m_heap : m_inline; }
    const unsigned long long* Data() const { return m_capacity > kInline ? m_heap : m_inline; }

    union {
        unsigned long long m_inline[kInline];
        unsigned long long* m_heap;
    };
    uint32_t m_size;
    uint32_t m_capacity;
};

class CPathCacheScanData {
public:
    static const unsigned long long kPreviousBit = 0x8000000000000000ULL;
    static const unsigned long long kAddressMask = 0x7FFFFFFFFFFFFFFFULL;

    CPathCacheScanData() {}
    CPathCacheScanData(const CPathCacheScanData&) = delete;
    CPathCacheScanData& operator=(const CPathCacheScanData&) = delete;

    static bool IsPreviousOffsetAddress(unsigned long long address) { return (address & kPreviousBit) != 0; }
    static bool IsCurrentOffsetAddress(unsigned long long address) { return (address & kPreviousBit) == 0; }
    static unsigned long long GetAddressOfOffsetAddress(unsigned long long address) { return address & kAddressMask; }

    // Win32 14 when the list cannot grow.
    CZuError AddCurrentOffsetAddress(unsigned long long address) { return m_offsetAddressList.push_back(address & kAddressMask); }
    CZuError AddPreviousOffsetAddress(unsigned long long address) { return m_offsetAddressList.push_back(address | kPreviousBit); }
    bool IsOffsetListEmpty() const { return m_offsetAddressList.empty(); }
    COffsetAddressList& GetOffsetAddressList() { return m_offsetAddressList; }
    const COffsetAddressList& GetOffsetAddressList() const { return m_offsetAddressList; }

    // The two item records below; a set cannot fail (the result is kept for
    // the callers that pass errors up).
    const FVBasePtr& GetPreviousInfo() const { return m_previousItemInfo; }
    const FVBasePtr& GetCurrentInfo() const { return m_currentItemInfo; }
    CZuError SetPreviousInfo(const FVBasePtr& info)
    {
        m_previousItemInfo = info;
        return CZuError::Success();
    }
    CZuError SetCurrentInfo(const FVBasePtr& info)
    {
        m_currentItemInfo = info;
        return CZuError::Success();
    }

    // The flag operations act on the node's word.
    template <typename F>
    bool IsSet(F f) const { return m_flags.IsSet(f); }
    bool IsAnySet(BDirChangeItemFlags::MASKS m) const { return m_flags.IsAnySet(m); }
    template <typename F>
    void Set(F f, bool on) { m_flags.Set(f, on); }
    template <typename F>
    void Clear(F f) { m_flags.Clear(f); }
    CPathCacheScanData& operator|=(BDirChangeItemFlags f)
    {
        m_flags |= f;
        return *this;
    }
    CPathCacheScanData& operator=(BDirChangeItemFlags f)
    {
        m_flags = f;
        return *this;
    }

    BDirChangeItemFlags m_flags;
    // Set by the index's user once every file that the previous file lists
    // in this folder is known to be in the current job as well: a search for
    // deleted items may then pass the folder's previous blocks by. (Beside
    // the flag word, where it takes no memory of its own: the data of a
    // folder is the index's one cost in memory for each folder.)
    bool m_bPreviousFilesKept = false;
    // One address per block of this folder's item lines, in the order the
    // blocks were found or written.
    COffsetAddressList m_offsetAddressList;
    // The folder's own records from its folder lines in the previous and the
    // current file (null when none).
    FVBasePtr m_previousItemInfo;
    FVBasePtr m_currentItemInfo;
};
typedef boost::shared_ptr<CPathCacheScanData> CPathCacheScanDataPtr;

typedef CPathCacheOrderedT<CPathCacheScanDataPtr> CFlatFileIndexTree;
typedef CPathCacheOrderedTNode<CPathCacheScanDataPtr> CFlatFileIndexNode;
typedef CFlatFileIndexNode::CacheNodePtr CacheNodePtr;
typedef CPathCacheOrderedTNodeIterator<CPathCacheScanDataPtr> CFlatFileIndexIterator;

// The index's tree dump: after the flag names, " (P: n ...)" with the byte
// positions of the previous-file blocks and " (C: n ...)" with those of the
// current-file blocks, each list left out when empty.
template <>
inline bool CPathCacheOrderedT<CPathCacheScanDataPtr>::DumpDiagnosticData(const CLineWriterPtr& writer,
                                                                        const std::string& title,
                                                                        const std::string& name,
                                                                        BPathCacheNodeFlags flags,
                                                                        const CPathCacheScanDataPtr& data, int depth)
{
    std::string text;
    if (data) {
        std::string previous;
        std::string current;
        for (unsigned long long address : data->GetOffsetAddressList()) {
            std::string& list = CPathCacheScanData::IsPreviousOffsetAddress(address) ? previous : current;
            list += FXString::Format(" %llu", CPathCacheScanData::GetAddressOfOffsetAddress(address));
        }
        text = data->m_flags.AsString();
        if (!previous.empty()) text += " (P:" + previous + ")";
        if (!current.empty()) text += " (C:" + current + ")";
    }
    return SXPathCacheDump::WriteNodeLine(writer, title, name, flags, depth, text);
}
