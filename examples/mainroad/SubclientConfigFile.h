// A subclient's configuration kept in a file, in the shape of the central
// server's replies: each element under the root is one reply as the client
// libraries receive it.
//
//   <SubclientConfiguration subclientId="57">
//     <App_BackupSetInfo>...</App_BackupSetInfo>         the backup set's content (required)
//     <App_FileTypesAndExtensionsResp>...</...>          its extension groupings (optional)
//     <App_GetModifiedFileListResp>...</...>             files added since a time (optional)
//     <rawFilters filterType="3">                        one raw filter list (optional):
//       <filter val="/data/cache"/>                      2 exceptions to folder filters,
//     </rawFilters>                                      3 folder filters, 4 exceptions to
//   </SubclientConfiguration>                            file filters, 5 file filters
//
// Reading the file defines the subclient in the central-server world, and the
// configuration loader (CSubclientConfiguration) then decodes the replies as
// it decodes the server's: the file is never a second reading of them.
#pragma once

#include "content/ExtensionGroupings.h"
#include "foundation/ZuError.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

// What a job takes from a subclient's configuration.
struct SSubclientSetup {
    unsigned long subclientId = 0;
    std::string name;
    std::vector<std::string> content;    // its content entries, in order
    // Each list applies to its own kind of item: the folder filters (3) and
    // their exceptions (2) to folders (and so to what lies below them), the
    // file filters (5) and their exceptions (4) to every other item.
    std::vector<std::string> folderFilters;
    std::vector<std::string> folderExceptions;
    std::vector<std::string> fileFilters;
    std::vector<std::string> fileExceptions;
    boost::shared_ptr<CExtensionGroupings> groupings; // null without a groupings reply
};

class CSubclientConfigFile {
public:
    // Puts the file's replies into the central-server world as the subclient
    // its root names. Win32 13 for a file that is no such configuration (the
    // message says what is wrong); the XML layer's errors for one that cannot
    // be read (2 missing, 4306 empty).
    static CZuError Define(const std::string& path, unsigned long& subclientId);
    // Define, then the configuration loader over that subclient. A
    // configuration with no content entry fails with Win32 87: a job that
    // would back up nothing is never a success.
    static CZuError Load(const std::string& path, SSubclientSetup& setup);
};
