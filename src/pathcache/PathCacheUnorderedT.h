// The unordered path tree and its node, callbacks and iterator. "Unordered" is
// a name only: children are kept in key order as in the ordered tree (see
// PathCacheTreeT.h for the shared behaviour and the per-node dump hook).
#pragma once

#include "foundation/FXString.h"
#include "pathcache/PathCacheTreeT.h"

template <typename _type>
using CPathCacheUnorderedT = CPathCacheTreeT<_type, false>;
template <typename _type>
using CPathCacheUnorderedTNode = CPathCacheNodeT<_type, false>;
template <typename _type>
using CPathCacheUnorderedTWalkCallback = CPathCacheWalkCallbackT<_type, false>;
template <typename _type>
using CPathCacheUnorderedTWalkNodeCallback = CPathCacheWalkNodeCallbackT<_type, false>;
template <typename _type>
using CPathCacheUnorderedTNodeIterator = CPathCacheNodeIteratorT<_type, false>;
template <typename _type>
using CDumpDiagnosticDataCallbackUnorderedT = CDumpDiagnosticDataCallbackT<_type, false>;
template <typename _type>
using CDumpToLogCallbackUnorderedT = CDumpToLogCallbackT<_type, false>;

// The collect-file writer's path caches: the value in hexadecimal.
template <>
inline bool CPathCacheUnorderedT<unsigned int>::DumpDiagnosticData(const CLineWriterPtr& writer,
                                                                 const std::string& title, const std::string& name,
                                                                 BPathCacheNodeFlags flags, const unsigned int& data,
                                                                 int depth)
{
    return SXPathCacheDump::WriteNodeLine(writer, title, name, flags, depth, FXString::Format("0x%X", data));
}
