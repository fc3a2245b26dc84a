/*
 * Ties a collect-files set to the SolrCloud entity records that describe its collect files. The
 * factory builds the object and runs Initialize, and CreateCollectFilesInfoPrivate puts the
 * SolrCloud private part into m_private. Operations that touch entities cast m_private back
 * through GetCloudPrivate first; the entities and their locking stay in that part.
 */
#include "collectset/CollectFilesInfoSolrCloud.h"

#include "collectset/CollectFilesInfoSolrCloudPrivate.h"
#include "foundation/MakeShared.h"

#include <typeinfo>

namespace {
// The constructor and destructor are the factory's alone.
class CMadeCollectFilesInfoSolrCloud : public CCollectFilesInfoSolrCloud {
};
} // namespace

CCollectFilesInfoSolrCloud::CCollectFilesInfoSolrCloud() {}

CCollectFilesInfoSolrCloud::~CCollectFilesInfoSolrCloud() {}

CZuError CCollectFilesInfoSolrCloud::CreateCollectFileInfo(CCollectFilesInfoPtr& out)
{
    // The constructor is protected, so the local subclass supplies a public one for make_shared.
    // out stays set if Initialize fails, so callers must go by the returned error.
    out = make_shared_nothrow<CMadeCollectFilesInfoSolrCloud>();
    if (!out) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    CZuError e = out->Initialize();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CCollectFilesInfoSolrCloud::CreateCollectFilesInfoPrivate()
{
    m_private = make_shared_nothrow<CCollectFilesInfoSolrCloudPrivate>();
    if (!m_private) return FXErrorUtil::ErrorWin32(FXLOC, 14);
    return CZuError::Success();
}

CZuError CCollectFilesInfoSolrCloud::GetCloudPrivate(boost::shared_ptr<CCollectFilesInfoSolrCloudPrivate>& out,
                                                     const FXCodeLocation& location)
{
    // A null m_private also casts to null, so a call before CreateCollectFilesInfoPrivate ends in
    // the same error. It carries the caller's location, so callers return it without a Push.
    out = boost::dynamic_pointer_cast<CCollectFilesInfoSolrCloudPrivate>(m_private);
    if (!out) return FXErrorUtil::ErrorWin32(location, 1359, "Unexpected object type, Type=[%s]", typeid(m_private).name());
    return CZuError::Success();
}

CZuError CCollectFilesInfoSolrCloud::AddSolrCloudEntity(const FileScan::SolrCloudEntity& entity)
{
    boost::shared_ptr<CCollectFilesInfoSolrCloudPrivate> cloud;
    CZuError e = GetCloudPrivate(cloud, FXLOC);
    if (e.IsError()) return e;
    e = cloud->AddSolrCloudEntity(entity);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

bool CCollectFilesInfoSolrCloud::ReplaceCollectWithParts(const std::string& name, const std::set<std::string>& parts)
{
    bool replaced = CCollectFilesInfo::ReplaceCollectWithParts(name, parts);
    boost::shared_ptr<CCollectFilesInfoSolrCloudPrivate> cloud;
    // With no SolrCloud part the collect lists' result stands. Otherwise it is dropped: a collect
    // replaced in the lists but without an entity gives false.
    if (GetCloudPrivate(cloud, FXLOC).IsError()) return replaced;
    return cloud->ReplaceCollectWithPartsForCloud(name, parts);
}

CZuError CCollectFilesInfoSolrCloud::NormalizeAllCollectNames(const std::string& prefix, int& counter)
{
    boost::shared_ptr<CCollectFilesInfoSolrCloudPrivate> cloud;
    CZuError e = GetCloudPrivate(cloud, FXLOC);
    if (e.IsError()) return e;
    e = cloud->NormalizeAllCollectNames(prefix, counter);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CCollectFilesInfoSolrCloud::NormalizeCollectNamesByType(const std::string& prefix, FileScan::CollectFileType type,
                                                                int& counter)
{
    return CCollectFilesInfo::NormalizeCollectNamesByType(prefix, type, counter);
}

CZuError CCollectFilesInfoSolrCloud::SaveToFile(const std::string& collectInfoPath)
{
    // The cast precedes the first write, so a wrong private part leaves both files alone. If the
    // metadata write fails, the collect-info file just saved is not rolled back here.
    boost::shared_ptr<CCollectFilesInfoSolrCloudPrivate> cloud;
    CZuError e = GetCloudPrivate(cloud, FXLOC);
    if (e.IsError()) return e;
    e = CCollectFilesInfo::SaveToFile(collectInfoPath);
    if (e.IsError()) return e.Push(FXLOC);
    e = cloud->WriteCloudMetadata(collectInfoPath);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
