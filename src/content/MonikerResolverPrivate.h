// The generic moniker engine. A moniker is the text between a "<" and the
// next ">" of a content entry, fields split at ",", the first field its
// category (any case). The innermost moniker is resolved first and every
// result is scanned again, so that enclosing monikers and monikers inside
// values resolve in later passes; at most 20 substitutions follow one
// another. A moniker whose category yields nothing stays as written.
//
// The category sources are those of another platform: here they are stubs
// that do little (see each below). The Unix resolver derives from this class
// and replaces ExpandMonikers; the tables stay empty unless a derived class
// fills them.
#pragma once

#include "content/ContentItem.h"
#include "foundation/FXString.h"
#include "foundation/ZuError.h"

#include <cstddef>
#include <list>
#include <map>
#include <string>
#include <vector>

class CMonikerResolverPrivate {
public:
    typedef std::map<std::string, std::string, __less_nocase_cmp> UserProfileFolderTable;
    typedef std::multimap<std::string, std::string, __less_nocase_cmp> WellKnownFolderTable;

    // The deepest level that is still expanded (levels 0 to 20).
    static const int kMaxLevel = 20;

    explicit CMonikerResolverPrivate(bool flag);
    virtual ~CMonikerResolverPrivate();

    // Expands the monikers of the item's content from the start position on,
    // appending the replacing items to the output list and the option items
    // to the option list. Content without a moniker comes back as the item
    // itself. What was appended before a failure stays.
    virtual CZuError ExpandMonikers(int level, const CContentItemPtr& item, size_t startPos, CContentItemList& output,
                                    CContentItemList& options);

    // Resolves one moniker text (without its brackets) by its category.
    CZuError ProcessMoniker(const std::string& moniker, std::list<std::string>& values, CContentItemList& options);

    // Category sources and helpers; on this platform each does what its
    // comment says.
    CZuError ProcessEnvironmentVariable(const std::string& name, const std::string& option, std::list<std::string>& values); // 50
    CZuError ProcessInclude(const std::string& field, std::list<std::string>& values);                       // nothing
    CZuError ProcessIncludeCSV(const std::string& field1, const std::string& field2, std::list<std::string>& values); // nothing
    CZuError AddSHGetFolderPath(int32_t folderId, std::string& path);                    // 50
    CZuError AddSHGetFolderPath(int32_t folderId, std::list<std::string>& paths);        // 50
    CZuError EnumUserFolders();                                                          // nothing
    // Trims " (" and " )" from the volume; "*" asks nothing; a recycle bin
    // that cannot be found is logged, not failed.
    CZuError GetRecycleBin(std::string volume, std::list<std::string>& paths);
    CZuError FindRecycleBinOnVolume(const std::string& volume, std::string& path);       // 774
    // Logs each "*.library-ms" file of the folder and hands it on.
    CZuError EnumLibraryFolders(const std::string& folder, std::string& second);
    CZuError ExtractFolderPathFromLibrary(const std::string& libraryFile, std::string& second); // nothing
    // Appends to the path the Base64-decoded last line of the folder's
    // "DropBox/host.db" (zero bytes dropped).
    CZuError GetDropBoxDataPath(const std::string& appDataFolder, std::string& path);
    CZuError ExpandTraditionalEnvironmentStrings(const std::string& text, std::string& output); // leaves output alone
    // Applies "+"-separated handling options ("expand", "AppendDelimiter",
    // "split=<separator>") to the values.
    CZuError ProcessHandlingOptions(const std::string& option, const std::vector<std::string>& values,
                                    std::list<std::string>& output);

    const UserProfileFolderTable& GetUserProfileFolderTable() const { return m_userProfileFolders; }

protected:
    UserProfileFolderTable m_userProfileFolders;
    WellKnownFolderTable m_wellKnownFolders;
    bool m_flag; // kept, consulted by nothing
};
