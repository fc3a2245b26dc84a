// The GUID identifiers of one file path: its object id, its parent folder's
// object id, the id of the file's version and the id hash of a component name.
// Computes none of them itself: it prepares the arguments, asks the platform's
// GetObjectGuid / GetVersionGuid, and turns an empty answer into an error.
//
// Not shared between threads by the library; GetValues keeps no state, so one
// object may serve several threads once its application GUID is set.
#pragma once

#include "foundation/ZuError.h"

#include <cstdint>
#include <string>

class CFileNameHash {
public:
    // Filled by the caller, who owns the record and the output strings.
    // GetValues writes only through the four output pointers and into
    // versionFlags.
    struct GetValuesArgs {
        std::string fileName;        // full path; must not be empty
        int64_t changeTime = 0;      // the file's status-change time
        int64_t modificationTime = 0;
        uint64_t size = 0;
        uint64_t versionFlags = 0;
        std::string component;       // component whose id hash is wanted; empty for none
        std::string parentFolderPath; // empty: derived from fileName
        std::string* objectId = nullptr;      // outputs; null when not wanted
        std::string* parentId = nullptr;
        std::string* versionId = nullptr;
        std::string* componentHash = nullptr;
        bool addVersionFlag2 = false; // adds the bit of value 2 to versionFlags
        bool setVersionFlag1 = false; // sets versionFlags to 1 (before the bit of value 2 is added)
        uint64_t versionExtra = 0;    // passed unchanged to GetVersionGuid
    };

    explicit CFileNameHash(const std::string& applicationGuid = std::string()) : m_applicationGuid(applicationGuid) {}

    // The GUID text of the application (subclient) whose files are hashed,
    // passed with every version request.
    void SetApplicationGuid(const std::string& guid) { m_applicationGuid = guid; }
    const std::string& GetApplicationGuid() const { return m_applicationGuid; }

    // Fills the wanted outputs in the order object id, parent id, version id,
    // component hash, and stops at the first failure (Win32 87 for an empty
    // file name, 31 when an identifier cannot be had). Every wanted output is
    // cleared right before it is asked for, so none keeps an identifier of an
    // earlier call; one computed before a failure keeps its new value. A
    // wanted component hash with no component is left empty.
    CZuError GetValues(GetValuesArgs& args) const;

private:
    std::string m_applicationGuid;
};
