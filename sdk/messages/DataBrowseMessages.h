// The browse messages of the backup index (family 100): the request that a
// browse sends, its parts, and the responses that come back. Field ids are
// the wire format and are those the index expects; names of fields whose
// meaning belongs to the index service say only where they sit.
//
// Types in use: 0 BrowseDataFlags, 3 BrowsePath, 27
// ViewIdComponentIdToAfileMap, 28 PathToAfileMap, 29
// BrowseAdvConfigGenerateIdxLogs, 38 BrowseAdvConfigEntry, 4 BrowseOptions, 5
// BrowseMode, 6 BrowsePaging, 7 BrowseData, 8 BrowseError, 9 ExtentRange,
// 11 BrowseAdvancedConfigBrowseByJob, 61 BrowseAdvancedConfig, 63
// BrowseAdvancedOptions, 64 BrowseTimeRange, 67 Criteria, 71 DataParam, 80
// Query, 92 BrowseRequest, 93 BrowseDataAdvanced, 98 BrowseResult, 102
// BrowseResponseList, 107 BrowseResponse, 113 CriteriaTerm. Types 7, 8, 9 and
// 107 are this framework's own numbers; a message is told by IsA, never by a
// number written out.
#pragma once

#include "messages/GeneratedMessage.h"

namespace databrowse {

class BrowseRequest : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseRequest, 100, 92)
    enum {
        FIELD_REQUEST_TYPE = 1,
        FIELD_ENTITY = 3,           // KxEntities::GenericEntity
        FIELD_PATHS = 4,            // list of BrowsePath
        FIELD_TIME_RANGE = 6,       // BrowseTimeRange
        FIELD_OPTIONS = 7,          // BrowseOptions
        FIELD_MODE = 8,             // BrowseMode
        FIELD_ADVANCED_OPTIONS = 11, // BrowseAdvancedOptions
        FIELD_QUERIES = 12,         // list of Query
    };
};

class BrowsePath : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowsePath, 100, 3)
    enum { FIELD_PATH = 1 };
};

// Unix seconds, each in a signed 32-bit range.
class BrowseTimeRange : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseTimeRange, 100, 64)
    enum { FIELD_TO_TIME = 1, FIELD_FROM_TIME = 2 };
};

class BrowseOptions : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseOptions, 100, 4)
    enum {
        FIELD_OPTION_1 = 1,
        FIELD_OPTION_2 = 2,
        FIELD_OPTION_10 = 10,
        FIELD_OPTION_11 = 11,
        FIELD_OPTION_17 = 17,
        FIELD_OPTION_44 = 44,
        FIELD_INCLUDE_RUNNING_JOBS = 48,
        FIELD_OPTION_61 = 61,
    };
};

class BrowseMode : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseMode, 100, 5)
    enum { FIELD_MODE = 1 };
};

class BrowseAdvancedOptions : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseAdvancedOptions, 100, 63)
    enum {
        FIELD_COPY_PRECEDENCE = 1, // the copy that the index answers from
        FIELD_ADVANCED_CONFIG = 6,
        FIELD_OPTION_7 = 7,
        FIELD_OPTION_8 = 8,
        FIELD_OPTION_10 = 10,
    };
};

class BrowseAdvancedConfig : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseAdvancedConfig, 100, 61)
    enum {
        FIELD_BROWSE_BY_JOB = 3, // BrowseAdvancedConfigBrowseByJob
        FIELD_INDEX_LOGS = 5, // BrowseAdvConfigEntry
        FIELD_OPTION_14 = 14,
    };
};

// The holder (100, 38) of the index-log configuration of a copy-index browse.
class BrowseAdvConfigEntry : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseAdvConfigEntry, 100, 38)
    enum { FIELD_GENERATE_IDX_LOGS = 2 }; // BrowseAdvConfigGenerateIdxLogs
};

// Which items of which archive files a copy-index browse carries forward.
class BrowseAdvConfigGenerateIdxLogs : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseAdvConfigGenerateIdxLogs, 100, 29)
    enum {
        FIELD_MAPS = 1, // list of ViewIdComponentIdToAfileMap
        FIELD_OPTION_2 = 2,
        FIELD_PLEXON_ID = 3,
        FIELD_BACKUP_LEVEL = 4,
        FIELD_OPTION_5 = 5,
        FIELD_OPTION_6 = 6,
    };
};

class ViewIdComponentIdToAfileMap : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, ViewIdComponentIdToAfileMap, 100, 27)
    enum { FIELD_VIEW_ID = 1, FIELD_COMPONENT_ID = 5, FIELD_PATHS = 9 }; // list of PathToAfileMap
};

class PathToAfileMap : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, PathToAfileMap, 100, 28)
    enum { FIELD_PATH = 1, FIELD_AFILE_ID = 5, FIELD_GROUP_ID = 6, FIELD_OPTION_7 = 7, FIELD_CREATION_TIME = 8 };
};

class BrowseAdvancedConfigBrowseByJob : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseAdvancedConfigBrowseByJob, 100, 11)
    enum { FIELD_JOB_ID = 1, FIELD_OPTION_2 = 2 };
};

class Query : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, Query, 100, 80)
    enum {
        FIELD_QUERY_TYPE = 1,
        FIELD_QUERY_NAME = 2, // the kind of index query, as text
        FIELD_DATA_PARAM = 8, // DataParam
        FIELD_CRITERIA = 11,  // list of Criteria
    };
};

class DataParam : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, DataParam, 100, 71)
    enum { FIELD_PAGING = 2 };
};

class BrowsePaging : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowsePaging, 100, 6)
    enum { FIELD_FIRST_NODE = 1, FIELD_SKIP_NODE = 2, FIELD_PAGE_SIZE = 3 };
};

class Criteria : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, Criteria, 100, 67)
    enum { FIELD_TERM = 1, FIELD_OPTION_2 = 2 };
};

// The condition of one criterion: a field code, an operator code and the
// values compared with.
class CriteriaTerm : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, CriteriaTerm, 100, 113)
    enum { FIELD_FIELD_CODE = 1, FIELD_OPERATOR = 2, FIELD_VALUES = 4 };
};

class ExtentRange : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, ExtentRange, 100, 9)
    enum { FIELD_START = 1, FIELD_END = 2 };
};

// What a browse answers into when the caller asks for a list.
class BrowseResponseList : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseResponseList, 100, 102)
    enum { FIELD_RESPONSES = 1 }; // list of BrowseResponse
};

class BrowseResponse : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseResponse, 100, 107)
    // Reporter levels that mark a response with a problem; others are good.
    enum { LEVEL_INCOMPLETE = 2, LEVEL_ERROR = 3, LEVEL_WARNING = 4 };
    enum {
        FIELD_REPORTER_LEVEL = 1,
        FIELD_QUERY_ID = 2, // the browse's worker id, carried back
        FIELD_POSITION_5 = 5, // set by the index when some indices may be missing
        FIELD_ERRORS = 7,   // list of BrowseError
        FIELD_RESULT = 9,   // BrowseResult
    };
};

class BrowseError : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseError, 100, 8)
    enum { FIELD_CODE = 1, FIELD_TEXT = 2 };
};

class BrowseResult : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseResult, 100, 98)
    enum { FIELD_DATA = 6 }; // list of BrowseData
};

// One item of the index.
class BrowseData : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseData, 100, 7)
    enum {
        FIELD_FLAGS = 1,             // BrowseDataFlags
        FIELD_MODIFICATION_TIME = 2, // Unix seconds
        FIELD_SIZE = 3,              // bytes
        FIELD_PATH = 13,
        FIELD_ADVANCED_DATA = 21, // BrowseDataAdvanced
    };
};

class BrowseDataFlags : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseDataFlags, 100, 0)
    enum { FIELD_FOLDER = 2, FIELD_DELETED = 3, FIELD_ARCHIVED_STUB = 10, FIELD_AD_HOC = 28 };
};

class BrowseDataAdvanced : public CNMessageBase {
    ZU_GENERATED_MESSAGE(databrowse, BrowseDataAdvanced, 100, 93)
    enum {
        FIELD_BACKUP_TIME = 3,     // the item's backup time, Unix seconds in a signed 32-bit range
        FIELD_INDEX_METADATA = 14, // IdxMetadata::IdxMetaData (101, 93)
    };
};

// A query of every item, "*" on field code 0, in one page of 0x7fffffff
// nodes: what the browses that hand a whole backup over ask for.
inline Query AllItemsInOnePageQuery(const std::string& queryName)
{
    Query query;
    query.setstring(Query::FIELD_QUERY_NAME, queryName);
    query.setint64(Query::FIELD_QUERY_TYPE, 0);
    CriteriaTerm term;
    term.setint64(CriteriaTerm::FIELD_FIELD_CODE, 0);
    term.setliststring(CriteriaTerm::FIELD_VALUES, {"*"});
    Criteria criteria;
    criteria.setobject(Criteria::FIELD_TERM, term);
    criteria.setint64(Criteria::FIELD_OPTION_2, 0);
    query.getlistobject(Query::FIELD_CRITERIA, true)->push_back(criteria);
    BrowsePaging paging;
    paging.setint64(BrowsePaging::FIELD_FIRST_NODE, 0);
    paging.setint64(BrowsePaging::FIELD_SKIP_NODE, 0);
    paging.setint64(BrowsePaging::FIELD_PAGE_SIZE, 0x7fffffff);
    DataParam dataParam;
    dataParam.setobject(DataParam::FIELD_PAGING, paging);
    query.setobject(Query::FIELD_DATA_PARAM, dataParam);
    return query;
}

} // namespace databrowse
