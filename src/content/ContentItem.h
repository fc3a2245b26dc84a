// One entry on the road from a subclient's configured content to what a scan
// walks: its text, the context of expansion flags it shares with the items
// derived from it, and the item it was derived from.
//
// Identity matters to callers: a stage that leaves an entry alone hands on
// the same object, and a derived item shares its origin's context object. A
// flag meant for one item only goes on a copy of the context (SetContext),
// never on the shared one.
#pragma once

#include "content/ContentContext.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <string>

class CContentItem;
typedef boost::shared_ptr<CContentItem> CContentItemPtr;
// Appended to at the end only; the order is the order of expansion.
typedef std::list<CContentItemPtr> CContentItemList;

class CContentItem {
public:
    // Empty content, a new default context, no origin.
    CContentItem();
    // Derived from the origin: its content copied, its context shared. An
    // absent origin gives the same as the default constructor.
    explicit CContentItem(const CContentItemPtr& origin);
    ~CContentItem();

    void SetContent(const std::string& content) { m_content = content; }
    // The context must be present.
    void SetContext(const boost::shared_ptr<CContentContext>& context) { m_context = context; }
    void SetContentOrigin(const CContentItemPtr& origin) { m_origin = origin; }

    const std::string& GetContent() const { return m_content; }
    boost::shared_ptr<CContentContext> GetContext() const { return m_context; }
    const CContentItemPtr& GetContentOrigin() const { return m_origin; }

private:
    std::string m_content;
    boost::shared_ptr<CContentContext> m_context;
    CContentItemPtr m_origin;
};
