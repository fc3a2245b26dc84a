// The collect-files set of a SolrCloud content-index backup: a collect-files
// set that also keeps the FileScan::SolrCloudEntity records describing its
// collect files, keeps their names in step when collect files are renumbered
// or replaced by their parts, and writes them to "solrCloudMetaData.kxf"
// beside the collect-info file at every save.
#pragma once

#include "collectset/CollectFilesInfo.h"

class CCollectFilesInfoSolrCloudPrivate;

class CCollectFilesInfoSolrCloud : public CCollectFilesInfo {
public:
    static CZuError CreateCollectFileInfo(CCollectFilesInfoPtr& out);

    CZuError CreateCollectFilesInfoPrivate() override;
    // True when an entity was replaced, whatever the collect lists gave.
    bool ReplaceCollectWithParts(const std::string& name, const std::set<std::string>& parts) override;
    // Renumbers the components' collects of every type; disks' stay.
    CZuError NormalizeAllCollectNames(const std::string& prefix, int& counter) override;
    CZuError NormalizeCollectNamesByType(const std::string& prefix, FileScan::CollectFileType type, int& counter) override;
    // The collect-info file, then the metadata file in its directory.
    CZuError SaveToFile(const std::string& collectInfoPath) override;

    virtual CZuError AddSolrCloudEntity(const FileScan::SolrCloudEntity& entity);

protected:
    CCollectFilesInfoSolrCloud();
    ~CCollectFilesInfoSolrCloud() override;

private:
    // Win32 1359 when the private part is not a SolrCloud one.
    CZuError GetCloudPrivate(boost::shared_ptr<CCollectFilesInfoSolrCloudPrivate>& out, const FXCodeLocation& location);
};
