// The job's built-in filter options: "-" and a filter name switches that
// built-in filter off, "+" and a name marks it optional. Filled by the caller
// before the filters run and only read while they run, on one thread.
#pragma once

#include "foundation/FXString.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <set>
#include <string>

class CBuiltInFilterManager {
public:
    CBuiltInFilterManager() {}
    virtual ~CBuiltInFilterManager() {}

    // Records one option. Only the first character is a marker; the name is
    // the rest with blanks and tabs trimmed. Any other option is logged and
    // skipped; never an error.
    CZuError ProcessFilterOption(const std::string& option);
    // Names compare ignoring case.
    bool IsFilterIgnored(const std::string& name) const { return m_ignored.count(name) != 0; }
    bool IsFilterOptional(const std::string& name) const { return m_optional.count(name) != 0; }

private:
    std::set<std::string, __less_nocase_cmp> m_ignored;
    std::set<std::string, __less_nocase_cmp> m_optional;
};

typedef boost::shared_ptr<CBuiltInFilterManager> CBuiltInFilterManagerPtr;
