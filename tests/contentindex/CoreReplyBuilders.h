// Replies of a stand-alone content-index server as the tests build them:
// core entries with their status, generation and file lists, and a callback
// that records what a backup reports.
#pragma once

#include "contentindex/IDBBackup.h"
#include "messages/SolrMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace citest {

inline std::string Text(const CNMessageBase& m)
{
    std::string text;
    EXPECT_EQ(eCNMsgSuccess, m.serialize(text, false));
    return text;
}

// A file of a list: name, size and (for the Mail Index properties) type.
struct SFile {
    std::string name;
    long long size;
    int type;
};

inline void FillList(CNMessageBase& list, const std::string& folder, const std::vector<SFile>& files)
{
    list.setstring(App::SolrIndexFileList::FIELD_FOLDER, folder);
    CNMessageList* entries = list.getlistobject(App::SolrIndexFileList::FIELD_FILES, true);
    for (const SFile& f : files) {
        App::SolrFileDetail d;
        d.setstring(App::SolrFileDetail::FIELD_NAME, f.name);
        d.setstring(App::SolrFileDetail::FIELD_ENTRY_TEXT, "entry:" + f.name);
        d.setint64(App::SolrFileDetail::FIELD_SIZE, f.size);
        d.setint64(App::SolrFileDetail::FIELD_FILE_TYPE, f.type);
        entries->push_back(d);
    }
}

inline App::SolrCoreIndex Core(const std::string& name, long long generation, long long returnVal = 0,
                               const std::string& msg = "")
{
    App::SolrCoreIndex c;
    c.setstring(App::SolrCoreIndex::FIELD_CORE_NAME, name);
    c.setint64(App::SolrCoreIndex::FIELD_GENERATION, generation);
    App::GenericResp::SetStatus(*c.resp(), returnVal, msg);
    return c;
}

// A restore status entry: the core's two folders, or a warning instead.
inline App::SolrCoreIndex RestoreStatus(const std::string& name, const std::string& indexFolder,
                                        const std::string& configFolder, long long warningCode = 0,
                                        const std::string& warning = "")
{
    App::SolrCoreIndex c = Core(name, 0);
    FillList(*c.indexFiles(), indexFolder, {});
    FillList(*c.configFiles(), configFolder, {});
    App::GenericResp status(*c.resp());
    status.setWarning(warningCode, warning);
    c.setobject(App::SolrCoreIndex::FIELD_RESP, status);
    return c;
}

inline std::string Reply(const std::vector<App::SolrCoreIndex>& cores)
{
    App::SolrIndexBackup reply;
    for (const App::SolrCoreIndex& c : cores) reply.cores()->push_back(c);
    return Text(reply);
}

class CRecorder : public CSolrItemCallBack {
public:
    CZuError OnItem(const boost::shared_ptr<FileDetail>& file) override
    {
        files.push_back(*file);
        if (failAt != 0 && files.size() == failAt) return FXErrorUtil::ErrorWin32(FXLOC, 1627, "stop");
        return CZuError::Success();
    }
    // "pseudo path | path | strip level" of every file, in order.
    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const FileDetail& f : files) {
            lines.push_back(f.m_strPseudoPath + " | " + f.m_strPath + " | " + std::to_string(f.m_iStripLevel));
        }
        return lines;
    }
    std::vector<FileDetail> files;
    size_t failAt = 0;
};

} // namespace citest
