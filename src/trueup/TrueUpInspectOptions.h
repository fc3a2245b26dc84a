// The options and counters shared by every object of one stub scan: the
// scanner operations, the inspect callback and each volume's inspect handler.
#pragma once

#include "foundation/FXAccessToken.h"
#include "foundation/FXLock.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <map>
#include <string>

// The writer of one backup set's stub-GUID file ("StubGUID_*" in the folder
// "TrueUp" of the job-results directory). It lives outside this library;
// nothing on this platform makes one.
class CTrueUpStubGUIDInfoFile;
typedef boost::shared_ptr<CTrueUpStubGUIDInfoFile> CTrueUpStubGUIDInfoFilePtr;

// The counters and the terminate flag may be used from any thread. The other
// setters are not synchronized: they are called while no scan uses the
// options.
class CTrueUpInspectOptions {
public:
    CTrueUpInspectOptions();
    ~CTrueUpInspectOptions();
    CTrueUpInspectOptions(const CTrueUpInspectOptions&) = delete;
    CTrueUpInspectOptions& operator=(const CTrueUpInspectOptions&) = delete;

    // Only ever turns the flag on.
    void SetTerminateScan() { m_terminate.store(true); }
    bool IsTerminateScan() const { return m_terminate.load(); }

    void SetJRFolder(const std::string& folder) { m_jrFolder = folder; }
    const std::string& GetJRFolder() const { return m_jrFolder; }
    void SetSubClientBackupSetmap(const std::map<unsigned int, unsigned int>& subclientMap) { m_subclientMap = subclientMap; }
    void SetImpersonationToken(boost::shared_ptr<FXAccessToken> token) { m_token = token; }
    boost::shared_ptr<FXAccessToken> GetImpersonationToken() const { return m_token; }

    void AddItemsInspected(long long count);
    void AddItemsQualified(long long count);
    long long GetItemsInspected() const;
    long long GetItemsQualified() const;

    // 0 for a subclient the map lacks.
    unsigned int GetBackupSetID(unsigned int subclientId) const;
    // Empty for a backup set without a writer.
    CTrueUpStubGUIDInfoFilePtr GetStubGUIDWriterForBackupSet(unsigned int backupSetId) const;

private:
    std::atomic<bool> m_terminate;
    mutable FXCriticalSection m_counterLock; // guards the two counters
    long long m_itemsInspected;
    long long m_itemsQualified;
    std::string m_jrFolder;
    boost::shared_ptr<FXAccessToken> m_token;
    std::map<unsigned int, unsigned int> m_subclientMap;
    std::map<unsigned int, CTrueUpStubGUIDInfoFilePtr> m_stubGUIDWriters;
};
typedef boost::shared_ptr<CTrueUpInspectOptions> CTrueUpInspectOptionsPtr;
