/*
 * Builds empty or derived items; a derived one keeps its origin alive and shares its context, so
 * flag changes show in both.
 */
#include "content/ContentItem.h"

#include <boost/make_shared.hpp>

CContentItem::CContentItem() : m_context(boost::make_shared<CContentContext>()) {}

CContentItem::CContentItem(const CContentItemPtr& origin)
    : m_content(origin ? origin->m_content : std::string()),
      m_context(origin ? origin->m_context : boost::make_shared<CContentContext>()), m_origin(origin)
{
}

CContentItem::~CContentItem() {}
