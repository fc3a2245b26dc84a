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

#include <cstdint>
#include <string>
#include <vector>

class CPathCacheScanData {
public:
    static const unsigned long long kPreviousBit = 0x8000000000000000ULL;
    static const unsigned long long kAddressMask = 0x7FFFFFFFFFFFFFFFULL;

    CPathCacheScanData() {}

    static bool IsPreviousOffsetAddress(unsigned long long address) { return (address & kPreviousBit) != 0; }
    static bool IsCurrentOffsetAddress(unsigned long long address) { return (address & kPreviousBit) == 0; }
    static unsigned long long GetAddressOfOffsetAddress(unsigned long long address) { return address & kAddressMask; }

    CZuError AddCurrentOffsetAddress(unsigned long long address)
    {
        m_vecOffsetAddresses.push_back(address & kAddressMask);
        return CZuError::Success();
    }
    CZuError AddPreviousOffsetAddress(unsigned long long address)
    {
        m_vecOffsetAddresses.push_back(address | kPreviousBit);
        return CZuError::Success();
    }
    bool IsOffsetListEmpty() const { return m_vecOffsetAddresses.empty(); }
    std::vector<unsigned long long>& GetOffsetAddressList() { return m_vecOffsetAddresses; }
    const std::vector<unsigned long long>& GetOffsetAddressList() const { return m_vecOffsetAddresses; }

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
    std::vector<unsigned long long> m_vecOffsetAddresses;
    FVBasePtr m_ptrPreviousInfo;
    FVBasePtr m_ptrCurrentInfo;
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
        for (unsigned long long address : data->m_vecOffsetAddresses) {
            std::string& list = CPathCacheScanData::IsPreviousOffsetAddress(address) ? previous : current;
            list += FXString::Format(" %llu", CPathCacheScanData::GetAddressOfOffsetAddress(address));
        }
        text = data->m_flags.AsString();
        if (!previous.empty()) text += " (P:" + previous + ")";
        if (!current.empty()) text += " (C:" + current + ")";
    }
    return SXPathCacheDump::WriteNodeLine(writer, title, name, flags, depth, text);
}
