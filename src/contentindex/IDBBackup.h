// The database backup interface through which the client's backup and
// restore processes drive every kind of content-index server (a stand-alone
// server, a role served by several nodes, a cloud server), with the record of
// one file to back up and the caller's sink for those records.
//
// No code inside the library calls the interface: the caller constructs an
// implementation for one role of one client, calls it and destroys it. The
// object as a whole is not locked; each implementation locks what it shares.
#pragma once

#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <string>

// One content-index file to back up, handed to the caller through a shared
// pointer; the caller may keep it.
struct FileDetail {
    FileDetail() : m_llSize(0), m_iStripLevel(0) {}

    // Full path of the file on the index server's host.
    std::string m_strPath;
    long long m_llSize;
    // The server's entry text of the file, passed on unchanged.
    std::string m_strEntryText;
    // Folder of the file inside the backup (role / core / "Index" and the like).
    std::string m_strPseudoPath;
    // Number of pieces of the local folder, cut at "/".
    int m_iStripLevel;
};

// The caller's sink for the files of a backup. An error returned by OnItem
// ends the enumeration that called it and is passed up.
class CSolrItemCallBack {
public:
    virtual ~CSolrItemCallBack() {}
    // Accepts the file and does nothing else.
    virtual CZuError OnItem(const boost::shared_ptr<FileDetail>& file);
};

class IDBBackup {
public:
    IDBBackup() {}
    virtual ~IDBBackup() {}

    // The interface's own bodies do nothing and succeed (IsInitialized: false).
    virtual bool IsInitialized();
    virtual CZuError Initialize();
    virtual CZuError StartBackup();
    virtual CZuError GetAllFiles(CSolrItemCallBack& callback);
    virtual CZuError SaveMetaData();
    virtual CZuError EndBackup();
    virtual CZuError CheckDBStatus();
    virtual CZuError StartRestore();
    // The destination of a restored file. skip is passed in false and set to
    // true when the path names no file to restore; the destination is then
    // left as it was.
    virtual CZuError ProcessRestorePath(const std::string& path, std::string& destination, bool& skip) = 0;
    virtual CZuError GetOutOfPlaceRestorePath(const std::string& path, const std::string& destinationFolder,
                                              std::string& destination, bool& skip) = 0;
    virtual CZuError StopRestore();
};
