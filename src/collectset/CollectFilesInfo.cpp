/*
 * Passes each operation on the set to the private part, which holds the records and the lock.
 * CreateCollectFileInfo makes the object and then calls Initialize, which makes that private part;
 * until this has succeeded, m_private is null. On such a set the void and bool methods leave their
 * arguments alone and return nothing or false, while the methods that return CZuError report 1359
 * through CheckPrivate.
 */
#include "collectset/CollectFilesInfo.h"

#include "collectset/CollectFilesInfoPrivate.h"
#include "foundation/MakeShared.h"

namespace {
// The constructor and destructor are the factory's alone.
class CMadeCollectFilesInfo : public CCollectFilesInfo {
};
} // namespace

CCollectFilesInfo::CCollectFilesInfo() {}

CCollectFilesInfo::~CCollectFilesInfo() {}

CZuError CCollectFilesInfo::CreateCollectFileInfo(CCollectFilesInfoPtr& out)
{
    // The base constructor and destructor are protected, so shared-pointer creation cannot use
    // them directly; the derived class has implicit public ones that may call them.
    out = make_shared_nothrow<CMadeCollectFilesInfo>();
    if (!out) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    CZuError e = out->Initialize();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

// Runs after construction because a virtual call made inside the constructor would not reach an
// override of CreateCollectFilesInfoPrivate.
CZuError CCollectFilesInfo::Initialize()
{
    CZuError e = CreateCollectFilesInfoPrivate();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CCollectFilesInfo::CreateCollectFilesInfoPrivate()
{
    m_private = make_shared_nothrow<CCollectFilesInfoPrivate>();
    if (!m_private) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    return CZuError::Success();
}

// Takes the caller's location so that the error points at the operation that was called, not at
// this check.
CZuError CCollectFilesInfo::CheckPrivate(const FXCodeLocation& location) const
{
    if (!m_private) return FXErrorUtil::ErrorWin32(location, 1359, "Collect files set is not initialized");
    return CZuError::Success();
}

void CCollectFilesInfo::GetAllCollects(std::vector<std::string>& names)
{
    if (m_private) m_private->GetAllCollects(names);
}

void CCollectFilesInfo::GetCollectsEligibleForMultipleStreams(std::vector<std::string>& names)
{
    if (m_private) m_private->GetCollectsEligibleForMultipleStreams(names);
}

void CCollectFilesInfo::GetCollectsByType(FileScan::CollectFileType type, std::vector<std::string>& names)
{
    if (m_private) m_private->GetCollectsByType(type, names);
}

void CCollectFilesInfo::AddDiskCollect(const std::string& volume, FileScan::Collect& collect)
{
    if (m_private) m_private->AddDiskCollect(volume, collect);
}

void CCollectFilesInfo::AddComponentCollect(const std::string& component, FileScan::Collect& collect, bool useThreadPool)
{
    if (m_private) m_private->AddComponentCollect(component, collect, useThreadPool);
}

bool CCollectFilesInfo::ReplaceCollectWithParts(const std::string& name, const std::set<std::string>& parts)
{
    // False has two meanings here: there is no private part, or no collect has that name.
    return m_private && m_private->ReplaceCollectWithParts(name, parts);
}

CZuError CCollectFilesInfo::RenameCollect(const std::string& oldPath, const std::string& newPath)
{
    CZuError e = CheckPrivate(FXLOC);
    return e.IsError() ? e : m_private->RenameCollect(oldPath, newPath);
}

CZuError CCollectFilesInfo::NormalizeAllCollectNames(const std::string& prefix, int& counter)
{
    CZuError e = CheckPrivate(FXLOC);
    return e.IsError() ? e : m_private->NormalizeAllCollectNames(prefix, counter);
}

CZuError CCollectFilesInfo::NormalizeCollectNamesByType(const std::string& prefix, FileScan::CollectFileType type, int& counter)
{
    CZuError e = CheckPrivate(FXLOC);
    return e.IsError() ? e : m_private->NormalizeCollectNamesByType(prefix, type, counter);
}

CZuError CCollectFilesInfo::Serialize(std::string& text)
{
    CZuError e = CheckPrivate(FXLOC);
    return e.IsError() ? e : m_private->Serialize(text);
}

CZuError CCollectFilesInfo::SaveToFile(const std::string& path)
{
    CZuError e = CheckPrivate(FXLOC);
    return e.IsError() ? e : m_private->SaveToFile(path);
}
