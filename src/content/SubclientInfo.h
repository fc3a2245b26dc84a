// One subclient of a backup set as the central server lists it: its id, its
// name, its content paths in reply order and its raw filter lists by type.
#pragma once

#include "content/ContentItem.h"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <map>
#include <string>

// The raw filter types of a subclient. The YES lists are the exceptions to
// the filters, the NO lists the filters.
enum : int {
    KX_YESDIRS_BACKUP_FILTERS = 2,
    KX_NODIRS_BACKUP_FILTERS = 3,
    KX_YESFILES_BACKUP_FILTERS = 4,
    KX_NOFILES_BACKUP_FILTERS = 5,
};

typedef boost::shared_ptr<CContentItemList> CContentItemListPtr;

class CSubclientInfo {
public:
    CSubclientInfo(uint32_t id, const std::string& name) : m_id(id), m_name(name) {}

    uint32_t m_id;
    std::string m_name;
    CContentItemList m_content;
    std::map<int32_t, CContentItemListPtr> m_filters;
};
typedef boost::shared_ptr<CSubclientInfo> CSubclientInfoPtr;
