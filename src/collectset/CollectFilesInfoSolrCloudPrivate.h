// The state of a SolrCloud collect-files set: the collect-files state and
// the SolrCloud entities that describe its collect files, under the same lock.
#pragma once

#include "collectset/CollectFilesInfoPrivate.h"

class CCollectFilesInfoSolrCloudPrivate : public CCollectFilesInfoPrivate {
public:
    CCollectFilesInfoSolrCloudPrivate();
    ~CCollectFilesInfoSolrCloudPrivate() override;

    // Only the components' collects are renumbered (every type, or those of
    // the type given); each entity follows its collect's new name.
    CZuError NormalizeAllCollectNames(const std::string& prefix, int& counter) override;
    CZuError NormalizeCollectNamesByType(const std::string& prefix, FileScan::CollectFileType type, int& counter) override;

    CZuError AddSolrCloudEntity(const FileScan::SolrCloudEntity& entity);
    // Renames the first entity of the old name; a collect without an entity
    // is logged and is no error.
    CZuError NormalizeFileNameForCloud(const std::string& oldName, const std::string& newName);
    bool ReplaceCollectWithPartsForCloud(const std::string& name, const std::set<std::string>& parts);
    // Replaces "solrCloudMetaData.kxf" beside the collect-info file whole.
    CZuError WriteCloudMetadata(const std::string& collectInfoPath);

    static const char* const s_szMetadataFileName;  // "solrCloudMetaData.kxf"

private:
    CZuError RenumberComponentCollects(const std::string& prefix, bool allTypes, FileScan::CollectFileType type,
                                       int& counter);

    // Guarded by m_lock.
    FileScan::SolrCloudInfo m_solrCloudInfo;
};
