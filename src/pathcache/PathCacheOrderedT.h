// The ordered path tree and its node, callbacks and iterator (see
// PathCacheTreeT.h for the shared behaviour and the per-node dump hook).
#pragma once

#include "pathcache/DirChangeItemFlags.h"
#include "pathcache/PathCacheTreeT.h"

template <typename _type>
using CPathCacheOrderedT = CPathCacheTreeT<_type, true>;
template <typename _type>
using CPathCacheOrderedTNode = CPathCacheNodeT<_type, true>;
template <typename _type>
using CPathCacheOrderedTWalkCallback = CPathCacheWalkCallbackT<_type, true>;
template <typename _type>
using CPathCacheOrderedTWalkNodeCallback = CPathCacheWalkNodeCallbackT<_type, true>;
template <typename _type>
using CPathCacheOrderedTNodeIterator = CPathCacheNodeIteratorT<_type, true>;
template <typename _type>
using CDumpDiagnosticDataCallbackOrderedT = CDumpDiagnosticDataCallbackT<_type, true>;

// Childless children (files, empty folders) first, then the children that have
// children of their own, each followed at once by its subtree.
template <typename _type>
class CPathCacheOrderedTWalkCallbackVertical : public CPathCacheOrderedTWalkCallback<_type> {
public:
    typedef typename CPathCacheOrderedTWalkCallback<_type>::CacheNodeMapIterator CacheNodeMapIterator;

    int GetNumberOfPasses() override { return 2; }
    bool IsInPass(int pass, CacheNodeMapIterator& child) override
    {
        bool leaf = !child.ChildNode()->HasChildren();
        return (pass == 0 && leaf) || (pass == 1 && !leaf);
    }
};

// The directory-change tracker's tree: the value text is the flag names.
template <>
inline bool CPathCacheOrderedT<BDirChangeItemFlags>::DumpDiagnosticData(const CLineWriterPtr& writer,
                                                                      const std::string& title,
                                                                      const std::string& name,
                                                                      BPathCacheNodeFlags flags,
                                                                      const BDirChangeItemFlags& data, int depth)
{
    return SXPathCacheDump::WriteNodeLine(writer, title, name, flags, depth, data.AsString());
}
