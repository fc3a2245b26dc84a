/*
 * Keeps the SolrCloud entities beside the inherited collect lists, matching an entity to its
 * collect by name alone. Renumbering selects the component collects, lets the inherited
 * RenumberCollects move the files, and renames entities from its callback. Replacing a collect
 * swaps its entity for one copy per part. Saving serializes the entities into a metadata file, and
 * m_lock is held across each of these operations.
 */
#include "collectset/CollectFilesInfoSolrCloudPrivate.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/KxCast.h"
#include "foundation/WorkFile.h"
#include "logging/LogWriter.h"

const char* const CCollectFilesInfoSolrCloudPrivate::s_szMetadataFileName = "solrCloudMetaData.kxf";

namespace {
// The first entity of that name; -1 when none has it.
long FindEntity(const CNMessageList& entities, const std::string& name)
{
    // Names compare without regard to case. If several entities share a name, only the first is
    // found, so a rename or replacement leaves the others as they are.
    for (size_t i = 0; i < entities.size(); ++i)
        if (FXString::MatchesNoCase(entities[i].getstring(FileScan::SolrCloudEntity::FIELD_NAME), name))
            return static_cast<long>(i);
    return -1;
}
} // namespace

CCollectFilesInfoSolrCloudPrivate::CCollectFilesInfoSolrCloudPrivate() {}

CCollectFilesInfoSolrCloudPrivate::~CCollectFilesInfoSolrCloudPrivate() {}

CZuError CCollectFilesInfoSolrCloudPrivate::AddSolrCloudEntity(const FileScan::SolrCloudEntity& entity)
{
    auto_lock lock(&m_lock, true);
    // Nothing checks for an entity of the same name, so adding one twice keeps both. Passing true
    // gives a list to append to; lookups pass false and must test for null.
    m_solrCloudInfo.entities(true)->push_back(entity);
    // The whole structure is serialized for each entity added, so this is done only when the debug
    // level will use the text.
    if (g_ptrLogWriter->GetDebugLevel() >= 1) {
        std::string text;
        m_solrCloudInfo.serialize(text, false);
        KXLOG(1, "Solr Cloud info: [%s]", text.c_str());
    }
    return CZuError::Success();
}

// Takes no lock itself: renumbering calls it with m_lock held, and any other caller must hold it
// too.
CZuError CCollectFilesInfoSolrCloudPrivate::NormalizeFileNameForCloud(const std::string& oldName, const std::string& newName)
{
    CNMessageList* entities = m_solrCloudInfo.entities(false);
    long index = entities != nullptr ? FindEntity(*entities, oldName) : -1;
    if (index < 0) {
        KXLOG(-1, "Could not find collect with name [%s] in metadata structure", oldName.c_str());
        return CZuError::Success();
    }
    (*entities)[static_cast<size_t>(index)].setstring(FileScan::SolrCloudEntity::FIELD_NAME, newName);
    return CZuError::Success();
}

CZuError CCollectFilesInfoSolrCloudPrivate::RenumberComponentCollects(const std::string& prefix, bool allTypes,
                                                                     FileScan::CollectFileType type, int& counter)
{
    // Held from selection to the last rename, because selected keeps bare pointers into the
    // collect lists and a collect added in between could move the records they point to.
    auto_lock lock(&m_lock, true);
    std::vector<CNMessageBase*> selected;
    ForEachCollect([&](CNMessageBase& collect, bool underDisk) {
        if (!underDisk && (allTypes || collect.getint(FileScan::Collect::FIELD_TYPE) == type)) selected.push_back(&collect);
        return true;
    });
    // Numbers follow list order. With counter 5 and three selected collects, the files become
    // prefix5.kxf, prefix6.kxf and prefix7.kxf, and counter ends at 8.
    CZuError e = RenumberCollects(selected, prefix, counter, [this](const std::string& oldName, const std::string& newName) {
        // The file is renamed already; an entity it does not match is logged
        // there and is no reason to undo the rename.
        NormalizeFileNameForCloud(oldName, newName).IgnoreError();
    });
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CCollectFilesInfoSolrCloudPrivate::NormalizeAllCollectNames(const std::string& prefix, int& counter)
{
    // The type is only a filler here, since allTypes makes the selection ignore it.
    return RenumberComponentCollects(prefix, true, FileScan::CollectFileType_Regular, counter);
}

CZuError CCollectFilesInfoSolrCloudPrivate::NormalizeCollectNamesByType(const std::string& prefix,
                                                                       FileScan::CollectFileType type, int& counter)
{
    return RenumberComponentCollects(prefix, false, type, counter);
}

bool CCollectFilesInfoSolrCloudPrivate::ReplaceCollectWithPartsForCloud(const std::string& name,
                                                                       const std::set<std::string>& parts)
{
    auto_lock lock(&m_lock, true);
    CNMessageList* entities = m_solrCloudInfo.entities(false);
    long index = entities != nullptr ? FindEntity(*entities, name) : -1;
    if (index < 0) return false;
    // Copied before the erase, which destroys the original, so each part inherits all fields
    // except the name. The copies go to the end in the set's sorted order: replacing B in A, B, C
    // with B1 and B2 gives A, C, B1, B2. An empty set of parts just removes the entity and still
    // returns true.
    CNMessageBase entity = (*entities)[static_cast<size_t>(index)];
    entities->erase(entities->begin() + index);
    for (const std::string& part : parts) {
        entities->push_back(entity);
        entities->back().setstring(FileScan::SolrCloudEntity::FIELD_NAME, part);
    }
    return true;
}

CZuError CCollectFilesInfoSolrCloudPrivate::WriteCloudMetadata(const std::string& collectInfoPath)
{
    std::string directory, fileName;
    FXPath::SplitParentPath(collectInfoPath, directory, fileName).IgnoreError(); // splitting a text cannot fail
    std::string path = directory;
    FXPath::Append(path, s_szMetadataFileName, 0).IgnoreError(); // joining texts cannot fail
    KXLOG(3, "Writing metadata file [%s]", path.c_str());

    // One step under the lock: the text written is the state of one moment,
    // and two saves never share the temporary file.
    auto_lock lock(&m_lock, true);
    std::string text;
    // Serialized in full before the work file is created, so a failure here leaves an existing
    // metadata file as it was.
    eCNMsgRet r = m_solrCloudInfo.serialize(text, false);
    if (r != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to serialize FileScan::SolrCloudInfo, error=[%u]", kxcast::u(r));
    FXWorkFile file;
    CZuError e = file.Create(path);
    if (e.IsError()) return e.Push(FXLOC, "Failed to open commit point file [%s] for writing", path.c_str());
    e = file.Write(text);
    // Commit runs only after a complete write; a failed write skips it, and either error leaves
    // through the return below.
    if (!e.IsError()) e = file.Commit();
    if (e.IsError()) return e.Push(FXLOC, "Failed to write commit point file [%s]", path.c_str());
    return CZuError::Success();
}
