// Output resources over real flat collect files in a temporary folder, and
// the index answers scripted for them.
#pragma once

#include "collect/FlatCollectFile.h"
#include "guid/GuidApi.h"
#include "index/IdxBrowseWorld.h"
#include "indexbrowse/IndexToCollectFile.h"
#include "scanengine/OutputResources.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace indexbrowsetest {

class CResourceSet {
public:
    // A resource of this index and source path, its collect file
    // "collect<index>.kxf" open for writing.
    void Add(int index, const std::string& sourcePath)
    {
        auto file = boost::make_shared<CFlatCollectFile>(index, m_dir.File("collect" + std::to_string(index) + ".kxf"),
                                                         "w");
        m_files.push_back(file);
        resources.push_back(COutputResources(index, sourcePath, file));
    }
    // The lines of the nth resource's collect file (closed first).
    std::vector<std::string> Lines(size_t n)
    {
        CZuError e = m_files.at(n)->Close();
        EXPECT_FALSE(e.IsError()) << e.AsString();
        return zutest::ReadLines(m_files[n]->GetFileName());
    }
    boost::shared_ptr<CFlatCollectFile> File(size_t n) { return m_files.at(n); }

    COutputResourcesList resources;

private:
    zutest::CTempDir m_dir;
    std::vector<boost::shared_ptr<CFlatCollectFile>> m_files;
};

// The component id that a browse of this source path routes by.
inline std::string ComponentOf(const std::string& sourcePath)
{
    std::string guid;
    GetObjectGuid(sourcePath, false, '/', &guid);
    return guid;
}

// The index answers a browse of the source path with one good response of
// these file items (sizes 1, 2, ...).
inline void ScriptFiles(CIdxBrowseWorld& world, const std::string& sourcePath, const std::vector<std::string>& paths)
{
    std::vector<databrowse::BrowseData> items;
    for (size_t i = 0; i < paths.size(); ++i) items.push_back(SIdxBrowseAnswer::Item(paths[i], i + 1));
    SIdxBrowseAnswer answer;
    answer.responses.push_back(SIdxBrowseAnswer::GoodResponse(items));
    world.AddAnswer(ComponentOf(sourcePath), answer);
}

// Every id set (1 to 6) and the Unix writer factory.
inline void Configure(CIndexToCollectFile& conversion)
{
    conversion.setPlexonId(1);
    conversion.setClientId(2);
    conversion.setInstanceId(3);
    conversion.setSubclientId(4);
    conversion.setBackupsetId(5);
    conversion.setApplicationId(6);
    conversion.setWriterFactoryObject(boost::make_shared<CIndexToCollectFileWriterFactory>(0));
}

// The criteria of the query of a recorded request.
inline size_t CriteriaCount(const databrowse::BrowseRequest& request)
{
    const CNMessageList* queries = request.getlistobject(databrowse::BrowseRequest::FIELD_QUERIES);
    if (queries == nullptr || queries->empty()) return 0;
    const CNMessageList* criteria = queries->front().getlistobject(databrowse::Query::FIELD_CRITERIA);
    return criteria != nullptr ? criteria->size() : 0;
}

} // namespace indexbrowsetest
