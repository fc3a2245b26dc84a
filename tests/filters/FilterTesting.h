// What the built-in filter tests share: a clean settings store, installation
// and central server per test, captured log lines up to level 5, the entries
// of a filter as vectors, and a filter whose additions of chosen texts fail.
#pragma once

#include "appmanager/CentralServerWorld.h"
#include "filters/EnumeratedFilters.h"
#include "testing/InstallationTesting.h"
#include "testing/ScopedCentralServer.h"
#include "testing/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace filtertest {

typedef std::vector<std::string> Strings;

inline Strings FiltersOf(CEnumeratedFilters& filter)
{
    std::list<std::string> out;
    filter.GetFilters(out).IgnoreError(); // never fails
    return Strings(out.begin(), out.end());
}

inline Strings ExceptionsOf(CEnumeratedFilters& filter)
{
    std::list<std::string> out;
    filter.GetFilterExceptions(out).IgnoreError(); // never fails
    return Strings(out.begin(), out.end());
}

inline Strings Sorted(Strings s)
{
    std::sort(s.begin(), s.end());
    return s;
}

// The parts together, in byte order (as a filter's set gives them).
inline Strings All(std::initializer_list<Strings> parts)
{
    Strings s;
    for (const Strings& p : parts) s.insert(s.end(), p.begin(), p.end());
    return Sorted(s);
}

class FilterTest : public ::testing::Test {
protected:
    FilterTest() { CSettingsStore::Clear(); }

    zutest::CScopedSettings settings;
    zutest::CScopedInstallation installation;
    zutest::CScopedCentralServer server;
    zutest::CCaptureLog log{5};
};

// A built-in filter whose additions (filters and exceptions alike) of the
// named texts fail with Win32 5, as a base that refuses them would.
template <class TFilter>
class CRefusingFilter : public TFilter {
public:
    template <class... TArgs>
    explicit CRefusingFilter(std::set<std::string> refused, TArgs&&... args)
        : TFilter(std::forward<TArgs>(args)...), m_refused(std::move(refused))
    {
    }

    CZuError AddFilter(const std::string& path) override
    {
        if (m_refused.count(path) != 0) return FXErrorUtil::ErrorWin32(FXLOC, 5, "refused");
        return TFilter::AddFilter(path);
    }
    CZuError AddFilterException(const std::string& path) override
    {
        if (m_refused.count(path) != 0) return FXErrorUtil::ErrorWin32(FXLOC, 5, "refused");
        return TFilter::AddFilterException(path);
    }

private:
    std::set<std::string> m_refused;
};

} // namespace filtertest
