// The directory change of one backup job, as a scan sees it: load the
// previous job's directory-change file, ask per path whether an item was in
// the previous job, is in the current directory change or in the current
// collect, report the scan's items, and write the current outputs.
//
// One object serves one job, in this order: LoadFile; queries and AddItem /
// AddCurrentItem during the scan; IdentifyIntermediateNodes; then the
// writers. The interface holds no state and no lock; each implementation
// guards its own state.
#pragma once

#include "pathcache/ContentMapperAPI.h"
#include "foundation/DisplayTable.h"
#include "foundation/FVBase.h"
#include "foundation/WinTypes.h"
#include "foundation/ZuError.h"
#include "pathcache/DirChangeItemFlags.h"

#include <cstdio>
#include <string>

// In which form a job keeps its directory change.
class EDirChangeMethod {
public:
    enum ENUM {
        DIRCHANGE_METHOD_NOT_CONFIGURED = 0,
        DIRCHANGE_METHOD_FILE = 1,
        DIRCHANGE_METHOD_CONTAINER = 2,
    };

    // Value, narrow name, wide name; ended by a row of zeros.
    static constexpr SXDisplayRow s_dtDirChangeMethod[] = {
        {DIRCHANGE_METHOD_NOT_CONFIGURED, 0, "DIRCHANGE_METHOD_NOT_CONFIGURED", L"DIRCHANGE_METHOD_NOT_CONFIGURED"},
        {DIRCHANGE_METHOD_FILE, 0, "DIRCHANGE_METHOD_FILE", L"DIRCHANGE_METHOD_FILE"},
        {DIRCHANGE_METHOD_CONTAINER, 0, "DIRCHANGE_METHOD_CONTAINER", L"DIRCHANGE_METHOD_CONTAINER"},
        {0, 0, nullptr, nullptr},
    };

    EDirChangeMethod(ENUM value) : m_value(value) {}
    ~EDirChangeMethod() {}
    EDirChangeMethod& operator=(const EDirChangeMethod& other)
    {
        m_value = other.m_value;
        return *this;
    }

    bool IsSelected(ENUM value) const { return m_value == value; }
    ENUM GetValue() const { return m_value; }

    static std::string AsString(unsigned int value) { return CDisplayEnumBase::AsString(s_dtDirChangeMethod, value); }
    static std::wstring AsWstring(unsigned int value) { return CDisplayEnumBase::AsWstring(s_dtDirChangeMethod, value); }

private:
    ENUM m_value;
};

class IDirChange {
public:
    virtual ~IDirChange() {}

    virtual void DumpDiagnosticData() {}
    virtual void DumpDeletedItems() {}
    virtual LONGLONG GetMemoryUsed() { return 0; }

    virtual CZuError WriteCurrentDirChangeFile(const std::string& /*fileName*/) { return CZuError::Success(); }
    // count receives the number of counted collect lines.
    virtual CZuError WriteCurrentCollectFile(const std::string& /*fileName*/, LONGLONG& /*count*/)
    {
        return CZuError::Success();
    }
    // The stream stays the caller's: open for writing, neither flushed nor
    // closed here. listEach puts every deleted item on a line of its own.
    virtual CZuError WriteDeletedItems(FILE* /*stream*/, bool /*listEach*/) { return CZuError::Success(); }

    virtual bool IsPreviousDirChangeLoaded() const { return false; }

    // The group value asked with names the group; its file bit says whether
    // the item is asked about as a file. The second form of each pair also
    // gives back the flag word the answer was taken from.
    virtual bool IsItemInPreviousJob(const std::string& /*path*/, BDirChangeItemFlags::PREVIOUS_JOB_FLAGS /*flag*/)
    {
        return false;
    }
    virtual bool IsItemInPreviousJob(const std::string& /*path*/, BDirChangeItemFlags& /*flags*/,
                                     BDirChangeItemFlags::PREVIOUS_JOB_FLAGS /*flag*/)
    {
        return false;
    }
    virtual bool IsItemInCurrentCollect(const std::string& /*path*/, BDirChangeItemFlags::CURRENT_COLLECT_FLAGS /*flag*/)
    {
        return false;
    }
    virtual bool IsItemInCurrentCollect(const std::string& /*path*/, BDirChangeItemFlags& /*flags*/,
                                        BDirChangeItemFlags::CURRENT_COLLECT_FLAGS /*flag*/)
    {
        return false;
    }
    virtual bool IsItemInCurrentDirChange(const std::string& /*path*/, BDirChangeItemFlags::CURRENT_JOB_FLAGS /*flag*/)
    {
        return false;
    }
    virtual bool IsItemInCurrentDirChange(const std::string& /*path*/, BDirChangeItemFlags& /*flags*/,
                                          BDirChangeItemFlags::CURRENT_JOB_FLAGS /*flag*/)
    {
        return false;
    }
    virtual bool IsItemEligibleForCurrentCollect(const std::string& /*path*/,
                                                 BDirChangeItemFlags::CURRENT_JOB_FLAGS /*flag*/)
    {
        return false;
    }
    virtual bool IsItemEligibleForCurrentCollect(const std::string& /*path*/, BDirChangeItemFlags& /*flags*/,
                                                 BDirChangeItemFlags::CURRENT_JOB_FLAGS /*flag*/)
    {
        return false;
    }

    // mapper (may be null) turns the folder paths read from proxy paths into
    // host paths.
    virtual CZuError LoadFile(const std::string& previousFileName, ContentMapperAPI* mapper) = 0;
    virtual CZuError AddItem(const std::string& path, BDirChangeItemFlags flags, const std::string& name,
                             const FVBasePtr& itemInfo) = 0;
    virtual CZuError AddCurrentItem(const std::string& path, BDirChangeItemFlags flags, const std::string& name,
                                    const FVBasePtr& itemInfo)
    {
        return AddItem(path, flags, name, itemInfo);
    }
    // Marks the folders that only lead to reported items; the writers show
    // them only after this has run.
    virtual CZuError IdentifyIntermediateNodes() = 0;
};
