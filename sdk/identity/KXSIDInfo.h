// The platform's identity service: the security identifier (SID) text of a
// Unix user or group. The stand-in derives the text from the id alone, as
// "S-1-22-1-<uid>" for a user and "S-1-22-2-<gid>" for a group, with no
// directory behind it; tests make every look-up fail (sdk/README.md).
#pragma once

#include "foundation/ZuError.h"

#include <string>

class KXSIDINFO {
public:
    // identityArgument selects the platform's identity source; the stand-in
    // has one and ignores it.
    static CZuError GetSIDForUID(unsigned long uid, unsigned long identityArgument, std::string& sid);
    static CZuError GetSIDForGID(unsigned long gid, unsigned long identityArgument, std::string& sid);

    // From now on every user look-up fails with errno error userError and
    // every group look-up with groupError, leaving errno set to it (a failed
    // real look-up leaves errno as its system call did); 0 lets them succeed
    // again. Process-wide, for tests.
    static void FailLookups(int userError, int groupError);

    // What was asked since the last ResetLookups, failed look-ups included.
    struct SLookups {
        unsigned long users = 0;
        unsigned long groups = 0;
        unsigned long lastIdentityArgument = 0; // of the last look-up of either kind
    };
    static SLookups Lookups();
    static void ResetLookups();
};
