/*
 * Gives each compare handler a default answer of Win32 50, upon which the walk clears that
 * handler's bit, so a derived class is called repeatedly only for the handlers it overrides.
 */
#include "flatindex/PathCacheFlatFileIndexCompareCallback.h"

CZuError CPathCacheFlatFileIndexCompareCallback::OnInIndex1(const std::string&, const CacheNodePtr&)
{
    return FXErrorUtil::ErrorWin32(FXLOC, 50);
}

CZuError CPathCacheFlatFileIndexCompareCallback::OnInIndex1RecurseIntoDeletedFolder(const std::string&,
                                                                                    const CacheNodePtr&, bool&)
{
    // The recurse argument is left as it came. The answer also stops the question for the rest of
    // the walk, so folders only on the previous side are entered just when options bit 0x1 asks
    // for it.
    return FXErrorUtil::ErrorWin32(FXLOC, 50);
}

CZuError CPathCacheFlatFileIndexCompareCallback::OnInIndex1(const std::string&, const std::string&,
                                                            const std::string&, const FVBasePtr&)
{
    // The item form has a mask bit of its own: dropping it leaves the folder form of the same name
    // in use.
    return FXErrorUtil::ErrorWin32(FXLOC, 50);
}

CZuError CPathCacheFlatFileIndexCompareCallback::OnInIndex2(const std::string&, const CacheNodePtr&)
{
    return FXErrorUtil::ErrorWin32(FXLOC, 50);
}

CZuError CPathCacheFlatFileIndexCompareCallback::OnInIndex2(const std::string&, const std::string&,
                                                            const std::string&, const FVBasePtr&)
{
    return FXErrorUtil::ErrorWin32(FXLOC, 50);
}

CZuError CPathCacheFlatFileIndexCompareCallback::OnInBothIndexes(const std::string&, const CacheNodePtr&,
                                                                 const CacheNodePtr&)
{
    return FXErrorUtil::ErrorWin32(FXLOC, 50);
}

CZuError CPathCacheFlatFileIndexCompareCallback::OnInBothIndexes(const std::string&, const std::string&,
                                                                 const std::string&, const FVBasePtr&,
                                                                 const FVBasePtr&)
{
    return FXErrorUtil::ErrorWin32(FXLOC, 50);
}
