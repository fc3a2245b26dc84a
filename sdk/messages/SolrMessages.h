// The messages (group 30, "App") that the central management server and the
// content-index server exchange with the content-index backup: the role's
// nodes and collections, the backup and restore replies with their per-core
// entries, file lists and statuses, and the cloud replies.
//
// The platform addresses a field by two numbers (a, b) and the 64-bit integer
// getter by b alone, and checks each access against the message's type
// identifier and the field's check number. This framework keys a field by one
// positive number: b, which is unique within every message here ((5) and
// (5, 8) of a core entry are fields 5 and 8). The a numbers, type identifiers
// and check numbers are kept as named constants for the record only.
//
// Element messages (of lists) have no group/number of their own on the wire;
// the type numbers given them here are this framework's choice, so that a
// list element reads back with its identity.
//
// Every reader below takes a message that may lack the field: an absent
// integer reads 0 and an absent text "" (so an unset returnVal is success).
#pragma once

#include "messages/GeneratedMessage.h"

#include <cstdint>
#include <string>

namespace App {

enum { SOLR_MESSAGE_GROUP = 30 };

// Helpers shared by the classes below.
struct SolrFields {
    static std::string Text(const CNMessageBase* m, int id) { return m != nullptr ? m->getstring(id) : std::string(); }
    static long long Int64(const CNMessageBase* m, int id) { return m != nullptr ? m->getint64(id) : 0; }
    // The field's low 32 bits as a signed value, as the server's status codes are judged.
    static int32_t Int32(const CNMessageBase* m, int id)
    {
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(Int64(m, id))));
    }
    // The nested message of the field, made with the given identity when absent.
    template <class T> static CNMessageBase* Object(CNMessageBase& m, int id, bool create)
    {
        CNMessageBase* o = m.getobject(id, false);
        if (o == nullptr && create && m.setobject(id, T()) == eCNMsgSuccess) o = m.getobject(id, false);
        return o;
    }
};

// The status of a request or of one core.
class GenericResp : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, GenericResp, 30, 1595)
    enum : uint32_t { TYPE_ID = 0x1EF2BE27 };
    // (1) returnVal, (2, 2) errorMsg; the warning code and text that the restore
    // status carries are this framework's fields 3 and 4.
    enum { FIELD_RETURN_VAL = 1, FIELD_ERROR_MSG = 2, FIELD_WARNING_CODE = 3, FIELD_WARNING_MSG = 4 };
    enum : uint32_t { CHECK_RETURN_VAL = 0x9CB015, CHECK_ERROR_MSG = 0xB7ECDF };
    // A commit-point request that finds a commit point already made.
    enum { RETURN_COMMIT_POINT_EXISTS = -2 };

    static int32_t ReturnVal(const CNMessageBase* m) { return SolrFields::Int32(m, FIELD_RETURN_VAL); }
    static std::string ErrorMsg(const CNMessageBase* m) { return SolrFields::Text(m, FIELD_ERROR_MSG); }
    static int32_t WarningCode(const CNMessageBase* m) { return SolrFields::Int32(m, FIELD_WARNING_CODE); }
    static std::string WarningMsg(const CNMessageBase* m) { return SolrFields::Text(m, FIELD_WARNING_MSG); }

    // Fills a status held as a CNMessageBase (a nested field).
    static void SetStatus(CNMessageBase& m, long long returnVal, const std::string& errorMsg)
    {
        m.setint64(FIELD_RETURN_VAL, returnVal);
        m.setstring(FIELD_ERROR_MSG, errorMsg);
    }

    int32_t getReturnVal() const { return ReturnVal(this); }
    std::string getErrorMsg() const { return ErrorMsg(this); }
    void setReturnVal(long long v) { setint64(FIELD_RETURN_VAL, v); }
    void setErrorMsg(const std::string& v) { setstring(FIELD_ERROR_MSG, v); }
    void setWarning(long long code, const std::string& text)
    {
        setint64(FIELD_WARNING_CODE, code);
        setstring(FIELD_WARNING_MSG, text);
    }
};

// One file of a file list.
class SolrFileDetail : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrFileDetail, 30, 629)
    enum : uint32_t { TYPE_ID = 0x1E4B578F };
    // (1, 1) name, (3, 6) entry text, (5) size, (6, 12) collection; (10) the
    // file's type in the Mail Index properties (1 user, 2 or 3 journal mailbox).
    enum { FIELD_NAME = 1, FIELD_SIZE = 5, FIELD_ENTRY_TEXT = 6, FIELD_FILE_TYPE = 10, FIELD_COLLECTION = 12 };
    enum : uint32_t { CHECK_NAME = 0xE382AD, CHECK_ENTRY_TEXT = 0x0679DF, CHECK_SIZE = 0x282B9D, CHECK_COLLECTION = 0x861E49 };

    static std::string Name(const CNMessageBase& m) { return m.getstring(FIELD_NAME); }
    static std::string EntryText(const CNMessageBase& m) { return m.getstring(FIELD_ENTRY_TEXT); }
    static long long Size(const CNMessageBase& m) { return m.getint64(FIELD_SIZE); }
    static int32_t FileType(const CNMessageBase& m) { return SolrFields::Int32(&m, FIELD_FILE_TYPE); }
    static std::string Collection(const CNMessageBase& m) { return m.getstring(FIELD_COLLECTION); }
};

// The three file lists of a core share one shape: (1, 1) the folder of the
// files on the server's host, (2, 5) the files.
template <unsigned Type, uint32_t TypeId, uint32_t FilesCheck> class SolrFileListT : public CNMessageBase {
public:
    enum { MESSAGE_FAMILY = 30, MESSAGE_TYPE = Type };
    enum : uint32_t { TYPE_ID = TypeId, CHECK_FOLDER = 0xA7B9B2, CHECK_FILES = FilesCheck };
    enum { FIELD_FOLDER = 1, FIELD_FILES = 5 };
    SolrFileListT() : CNMessageBase(MESSAGE_FAMILY, MESSAGE_TYPE, "App::SolrFileList") {}
    explicit SolrFileListT(const CNMessageBase& other) : CNMessageBase(other) {}
    static unsigned int TagID() { return MakeTagID(MESSAGE_FAMILY, MESSAGE_TYPE); }

    static std::string Folder(const CNMessageBase* m) { return SolrFields::Text(m, FIELD_FOLDER); }
    static const CNMessageList* Files(const CNMessageBase* m) { return m != nullptr ? m->getlistobject(FIELD_FILES) : nullptr; }
};
typedef SolrFileListT<630, 0x1E76BF67, 0x2354C5> SolrIndexFileList;
typedef SolrFileListT<631, 0x1EBFE9F3, 0xA60055> SolrConfigFileList;
typedef SolrFileListT<1718, 0x1E33F794, 0x0A3866> SolrMetaDataFileList;

class SolrCloudReplicas;

// One core (a shard in cloud replies) of a reply.
class SolrCoreIndex : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrCoreIndex, 30, 632)
    enum : uint32_t { TYPE_ID = 0x1E552D91 };
    enum {
        FIELD_CORE_NAME = 1,   // (1, 1)
        FIELD_GENERATION = 5,  // (5): the commit point's generation
        FIELD_INDEX_FILES = 6, // (3, 6) SolrIndexFileList
        FIELD_CONFIG_FILES = 7, // (4, 7) SolrConfigFileList
        FIELD_RESP = 8,        // (5, 8) GenericResp: this core's result
        FIELD_METADATA_FILES = 9, // (6, 9) SolrMetaDataFileList
        FIELD_REPLICAS = 10,   // (7, 10) SolrCloudReplicas
        FIELD_COLLECTION = 19, // (10, 19)
    };
    enum : uint32_t {
        CHECK_CORE_NAME = 0x24B6CA, CHECK_GENERATION = 0xF57A17, CHECK_INDEX_FILES = 0x2354C5,
        CHECK_CONFIG_FILES = 0xA60055, CHECK_RESP = 0xCDCFF2, CHECK_METADATA_FILES = 0x1A0DF6,
        CHECK_REPLICAS = 0x5D46BB, CHECK_COLLECTION = 0x861E49,
    };

    static std::string CoreName(const CNMessageBase& m) { return m.getstring(FIELD_CORE_NAME); }
    static long long Generation(const CNMessageBase& m) { return m.getint64(FIELD_GENERATION); }
    static const CNMessageBase* Resp(const CNMessageBase& m) { return m.getobject(FIELD_RESP); }
    static const CNMessageBase* IndexFiles(const CNMessageBase& m) { return m.getobject(FIELD_INDEX_FILES); }
    static const CNMessageBase* ConfigFiles(const CNMessageBase& m) { return m.getobject(FIELD_CONFIG_FILES); }
    static const CNMessageBase* MetaDataFiles(const CNMessageBase& m) { return m.getobject(FIELD_METADATA_FILES); }
    static const CNMessageBase* Replicas(const CNMessageBase& m) { return m.getobject(FIELD_REPLICAS); }
    static std::string Collection(const CNMessageBase& m) { return m.getstring(FIELD_COLLECTION); }

    CNMessageBase* resp(bool create = true) { return SolrFields::Object<GenericResp>(*this, FIELD_RESP, create); }
    CNMessageBase* indexFiles(bool create = true) { return SolrFields::Object<SolrIndexFileList>(*this, FIELD_INDEX_FILES, create); }
    CNMessageBase* configFiles(bool create = true) { return SolrFields::Object<SolrConfigFileList>(*this, FIELD_CONFIG_FILES, create); }
    CNMessageBase* metaDataFiles(bool create = true)
    {
        return SolrFields::Object<SolrMetaDataFileList>(*this, FIELD_METADATA_FILES, create);
    }
};

// The reply of the stand-alone and multi-node requests (also the form of the
// indexing DB properties).
class SolrIndexBackup : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrIndexBackup, 30, 633)
    enum : uint32_t { TYPE_ID = 0x1E190ED2, CHECK_CORES = 0x75972C, CHECK_RESP = 0xC4D208 };
    enum { FIELD_CORES = 1, FIELD_RESP = 2 };

    static const CNMessageList* Cores(const CNMessageBase& m) { return m.getlistobject(FIELD_CORES); }
    static const CNMessageBase* Resp(const CNMessageBase& m) { return m.getobject(FIELD_RESP); }
    CNMessageList* cores(bool create = true) { return getlistobject(FIELD_CORES, create); }
    CNMessageBase* resp(bool create = true) { return SolrFields::Object<GenericResp>(*this, FIELD_RESP, create); }
};

// The request of stored procedure 0x1EA5906B (its own type identifier).
class SolrBackUpRequest : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrBackUpRequest, 30, 2136)
    enum : uint32_t { TYPE_ID = 0x1EA5906B, CHECK_CLIENT_ID = 0xE4F41B, CHECK_ROLE_NAME = 0x194421 };
    enum { FIELD_CLIENT_ID = 1, FIELD_ROLE_NAME = 4 };
};

// One node of a role.
class BackUpNodeInfo : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, BackUpNodeInfo, 30, 2137)
    enum : uint32_t { TYPE_ID = 0x1E3655F2, CHECK_CLIENT_ID = 0x253646, CHECK_NODE_NAME = 0xEDCBAD,
                      CHECK_CLIENT_NAME = 0xB304F6, CHECK_URL = 0x2C88DE };
    // (1) physical client id, (2, 2) node name, (3, 6) client name, (4, 10) URL.
    enum { FIELD_CLIENT_ID = 1, FIELD_NODE_NAME = 2, FIELD_CLIENT_NAME = 6, FIELD_URL = 10 };
};

// One collection of a role's collection lists.
class BackUpCollectionInfo : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, BackUpCollectionInfo, 30, 2138)
    enum : uint32_t { TYPE_ID = 0x1EEA870E, CHECK_NAME = 0x861E49, CHECK_NODE_NAME = 0xEDCBAD, CHECK_CORE_NAME = 0x24B6CA };
    // (1, 1) collection, (3, 9) node name, (4, 13) core name.
    enum { FIELD_NAME = 1, FIELD_NODE_NAME = 9, FIELD_CORE_NAME = 13 };
};

// The reply of stored procedure 0x1EA5906B.
class SolrBackUpResponse : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrBackUpResponse, 30, 2139)
    enum : uint32_t { TYPE_ID = 0x1E3431E5, CHECK_NODES = 0xCB76EF, CHECK_COLLECTIONS = 0xAECEE6,
                      CHECK_METADATA_COLLECTIONS = 0x574F8B };
    enum { FIELD_NODES = 1, FIELD_COLLECTIONS = 2, FIELD_METADATA_COLLECTIONS = 3 };
};

// Cloud replies.
class SolrCloudReplica : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrCloudReplica, 30, 2551)
    enum : uint32_t { TYPE_ID = 0x1EDB5EE5, CHECK_FOLDER = 0x337A8B, CHECK_NODE_NAME = 0xEDCBAD };
    enum { FIELD_FOLDER = 1, FIELD_NODE_NAME = 5 };
};

class SolrCloudReplicas : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrCloudReplicas, 30, 2550)
    enum : uint32_t { TYPE_ID = 0x1E907E2E, CHECK_REPLICAS = 0x3CD0B8 };
    enum { FIELD_REPLICAS = 1 };
};

class SolrCloudIndex : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrCloudIndex, 30, 2098)
    enum : uint32_t { TYPE_ID = 0x1E515E3F, CHECK_NODE_NAME = 0xEDCBAD, CHECK_SHARDS = 0x75972C,
                      CHECK_COLLECTION = 0x861E49, CHECK_FLAG = 0xAE182E };
    // (2, 5) node name, (3, 9) shards, (4, 10) collection, (14) a flag.
    enum { FIELD_NODE_NAME = 5, FIELD_SHARDS = 9, FIELD_COLLECTION = 10, FIELD_FLAG = 14 };
};

class SolrCloudBackup : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrCloudBackup, 30, 2097)
    enum : uint32_t { TYPE_ID = 0x1E30EDF5, CHECK_INDEXES = 0x0F7755, CHECK_RESP = 0xC4D208 };
    enum { FIELD_INDEXES = 1, FIELD_RESP = 2 };
};

class SolrCloudConfigInfo : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrCloudConfigInfo, 30, 2408)
    enum : uint32_t { TYPE_ID = 0x1ECE11C3, CHECK_HOST = 0xEDCBAD, CHECK_FOLDER = 0xB5B3B8 };
    enum { FIELD_HOST = 1, FIELD_FOLDER = 5 };
};

class SolrCloudCollectionInfo : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrCloudCollectionInfo, 30, 2407)
    enum : uint32_t { TYPE_ID = 0x1E9E9D9F, CHECK_NAME = 0x861E49, CHECK_DATA_PATH = 0x050483, CHECK_CONFIGS = 0x8AEB10 };
    enum { FIELD_NAME = 1, FIELD_DATA_PATH = 5, FIELD_CONFIGS = 9 };
};

class SolrCloudCollections : public CNMessageBase {
    ZU_GENERATED_MESSAGE(App, SolrCloudCollections, 30, 2406)
    enum : uint32_t { TYPE_ID = 0x1EA1D542, CHECK_COLLECTIONS = 0xC50D71, CHECK_RESP = 0x018965 };
    enum { FIELD_COLLECTIONS = 1, FIELD_RESP = 2 };
};

} // namespace App

namespace EVGui {

// The request of stored procedure 0x0D4F58D3: field 1 a client entity
// (KxEntities::ClientEntity, 18/4) whose client id field carries the client.
class AnalyticsEngineClientID : public CNMessageBase {
    ZU_GENERATED_MESSAGE(EVGui, AnalyticsEngineClientID, 13, 206)
    enum { FIELD_CLIENT = 1 };
};

// One index server: field 1 its base URL, field 5 its id.
class AnalyticsEngine : public CNMessageBase {
    ZU_GENERATED_MESSAGE(EVGui, AnalyticsEngine, 13, 1053)
    enum { FIELD_URL = 1, FIELD_INDEX_SERVER_ID = 5 };
};

// The reply of stored procedure 0x0D4F58D3: field 1 the index servers.
class IndexServerList : public CNMessageBase {
    ZU_GENERATED_MESSAGE(EVGui, IndexServerList, 13, 1052)
    enum { FIELD_SERVERS = 1 };
};

} // namespace EVGui

namespace Indexing {

// The indexing description of a client, handed between the indexing
// configuration and the content-index code as a whole; its fields are the
// indexing library's.
class DbProps : public CNMessageBase {
    ZU_GENERATED_MESSAGE(Indexing, DbProps, 48, 300)
};

} // namespace Indexing
