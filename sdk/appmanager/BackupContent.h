// The application manager's list of a subclient's content (or filter)
// entries: pointers to path strings in the order the platform filled it. The
// record owns the strings; callers may change them in place.
#pragma once

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <list>
#include <string>

class BackupContent {
public:
    typedef std::list<boost::shared_ptr<std::string>> ContentList;
    typedef ContentList::const_iterator const_iterator;

    const_iterator begin() const { return m_list.begin(); }
    const_iterator end() const { return m_list.end(); }
    const ContentList& getList() const { return m_list; }

    // How the platform (and tests) fill it.
    void addToContent(const std::string& entry) { m_list.push_back(boost::make_shared<std::string>(entry)); }
    size_t size() const { return m_list.size(); }

private:
    ContentList m_list;
};
