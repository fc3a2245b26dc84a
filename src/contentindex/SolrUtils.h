// The content-index code's stateless helpers: the table of the ten
// index-server roles and the names under which each role's backup is stored,
// the lists of core and collection names that requests carry, the encoding of
// a name put into a request, the SolrCloud metadata file of a backup, and
// the parsers of the dummy paths under which a backup stores its files.
#pragma once

#include "contentindex/IDBBackup.h"

#include "foundation/ZuError.h"
#include "messages/FileScanMessages.h"

#include <atomic>
#include <list>
#include <map>
#include <string>
#include <vector>

// Core name to the generation of its commit point.
typedef std::map<std::string, long long> CoreNameGenerationIDMap;

// One shard of a SolrCloud collection.
struct ShardInfo {
    std::string m_strName;
    // Replica key to the folder of that replica's index files.
    std::map<std::string, std::string> m_mapReplicaPaths;
};

// One SolrCloud collection.
struct CollectionInfo {
    CollectionInfo() : m_bCollectionType(false) {}

    std::string m_strName;
    // The collection's data folder on the server (the base of an in-place
    // restore of its index files); may be empty.
    std::string m_strDataPath;
    // Carried only: true for the role's collections, false for its metadata
    // collections.
    bool m_bCollectionType;
    std::map<std::string, ShardInfo> m_mapShards;
    // Lower-case host name to the collection's configuration folder there.
    std::map<std::string, std::string> m_mapConfigPaths;
};

typedef std::map<std::string, CollectionInfo> MAP_COLLECTIONSINFO;
typedef std::map<std::string, std::string> MAP_SHARD_TO_PATH;
typedef std::map<std::string, std::list<CollectionInfo>> MAP_NODE_TO_COLLECTION;

class CSolrUtils {
public:
    CSolrUtils() {}
    ~CSolrUtils() {}

    // By display name, letter case ignored, nothing trimmed: 774 when no row
    // has it (the output untouched).
    CZuError GetCollectFileName(const std::string& roleName, std::string& collectName);
    CZuError GetMetaDataFileName(const std::string& roleName, std::string& fileName);
    bool IsSolrDBRole(const std::string& roleName);
    // By collect name occurring anywhere in the text, case significant.
    bool IsSolrDBCollect(const std::string& text);
    // The display name of the first row whose collect name the text holds,
    // else ""; always 0.
    int GetRoleNameFromCollectName(const std::string& text, std::string& roleName);

    // Each core name in key order followed by ",": "c1,c2,".
    void GetFormattedCoreName(const CoreNameGenerationIDMap& cores, std::string& list);
    // The names joined by ",": "a,b,c".
    static void GetFormattedCollectionName(const std::vector<std::string>& names, std::string& list);
    static void GetFormattedCollectionName(const std::list<CollectionInfo>& collections, std::string& list);

    // Reads the first line of "solrCloudMetaData.kxf" in the folder.
    static CZuError ReadCloudMetaDataFile(const std::string& folder, FileScan::SolrCloudInfo& info);

    // Not offered on this platform: always 774 "Not supported on UNIX".
    static CZuError StartSolrService(const std::string& name, const std::string& arguments);
    static CZuError StopSolrService(const std::string& name, const std::string& arguments);

    // A name (of a role, core, node or collection) as it goes into a request
    // path or query: every byte outside A-Za-z0-9 "-._~" percent-encoded
    // (upper-case hex), so a name from a reply or a backup cannot add a path
    // step, a query parameter or a list item. "", "." and ".." are refused
    // with 774 before anything is sent.
    static CZuError EncodeUrlName(const std::string& name, std::string& encoded);
    // The URL without the user information of its authority wherever
    // libcurl would find it ("http://u:p@h", "http:/u:p@h", "https:///u:p@h",
    // "u:p@h/path"), for logs and errors.
    static std::string GetLoggableUrl(const std::string& url);
    // A body or message for a log or an error: its first 4096 bytes (and its
    // size when it is longer) without the user information of any URL in
    // them (after "scheme:" and its slashes, up to the last "@" before the
    // authority ends), and every other "word@" removed (a URL without a
    // scheme, or what cannot be told from one).
    static std::string GetLoggableText(const std::string& text);
};

// A parsed dummy path of a stand-alone core:
//   stand-alone layout: [role]/[core]/<type>/<file path>
//   KxCloud layout:     [role]/[part2]/[part3]/[core]/<type>/<file path>
// with <type> "Index", "Config" or "MetaData". Which layout a restore uses is
// decided once per process (the setting "bRestoreFromKxCloud", else the first
// path that tells) and shared by every object; until then the KxCloud layout
// is assumed. A parser object serves one thread at a time.
class RestoreFileDetail {
public:
    RestoreFileDetail() : m_eFileType(0) {}

    // Success with skip set when the path stops above file level. A type part
    // that is not accepted, and a role, core or file-path part that is "." or
    // "..", fail with 774 "Error: Unsupported path [%s], file type mismatch".
    CZuError ParseDummyFilePath(const std::string& path, bool& skip);
    // base joined with the parsed file path.
    void GetCompleteFilePath(const std::string& base, std::string& result) const;
    // Clears all but the two KxCloud parts.
    void ResetValue();

    static void InitializeSolrRestoreIndexDBModeFromRegistry();
    static void InitializeSolrRestoreIndexDBMode(const std::vector<std::string>& parts);

    std::string m_strDummyPath;
    std::string m_strRoleName;
    std::string m_strCoreName;
    std::string m_strPathPart2;
    std::string m_strPathPart3;
    std::string m_strFilePath;
    int m_eFileType; // 0 none, 1 index, 2 configuration, 3 metadata

    // The layout: true KxCloud, false stand-alone; and whether it is decided.
    // Written once under a lock, read without one.
    static std::atomic<bool> s_bIsKxSolrMode;
    static std::atomic<bool> s_bIsKxSolrModeInitialized;
};

// A parsed dummy path of a SolrCloud collection:
//   root/client/collection/shard/...      (a data collection)
//   root/client/MetaData/collection/shard/... (a metadata collection)
class RestoreCloudFileDetail {
public:
    RestoreCloudFileDetail() : m_eFileType(0) {}

    // Success with skip set when the path stops above file level. A
    // drive-letter path, and a component that is "." or "..", fail with 774
    // "Error: Unsupported path [%s], file type mismatch".
    CZuError ParseDummyFilePath(const std::string& path, bool& skip);
    // base joined with the parsed shard file path.
    void GetInPlaceRestoreFilePath(const std::string& base, std::string& result) const;
    void ResetValue();

    std::string m_strDummyPath;
    std::string m_strRootName;
    std::string m_strClientName;
    std::string m_strCollectionName;
    std::string m_strShardName;
    std::string m_strFilePath;
    std::string m_strShardFilePath;
    int m_eFileType; // 0 none, 1 index, 2 core properties, 3 metadata, 4 state file
};
