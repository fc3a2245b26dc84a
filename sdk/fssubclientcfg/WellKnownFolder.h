// The file-system agent's well-known folders ("%Home%", "%Documents%", ...):
// which folders a name stands for on this machine, narrowed to the profiles
// (home folder names) that a subclient backs up.
#pragma once

#include <list>
#include <string>
#include <vector>

// The record of one well-known folder: its path, then the name it was found by.
class CWellKnownFolderInfo {
public:
    CWellKnownFolderInfo() {}
    CWellKnownFolderInfo(const std::string& path, const std::string& name) : m_path(path), m_name(name) {}
    std::string m_path;
    std::string m_name;
};

// The home folders are the sub-folders of one root: "/home", unless the
// settings store's section "WellKnownFolders" has the value "sHomeRoot".
// "%Home%" lists each home folder; "%Desktop%", "%Documents%", "%Downloads%",
// "%Music%", "%Pictures%" and "%Videos%" list that folder below each home
// folder where it exists. Names compare ignoring case; home folders come in
// byte order of their names; the root is read at each lookup.
class WellKnownFolderImpl {
public:
    static const char* const kSettingsSection; // "WellKnownFolders"
    static const char* const kHomeRootValue;   // "sHomeRoot"

    WellKnownFolderImpl() {}
    virtual ~WellKnownFolderImpl() {}

    // Selects the folder that the name stands for; non-zero when the name is
    // known, 0 (and nothing selected) otherwise.
    virtual int SelectFolder(const std::string& name);
    // Appends the selected folder's paths (none when nothing is selected or
    // the root cannot be read).
    virtual void GetFolderPaths(std::vector<std::string>& paths);
    // Only home folders of these names count; an empty list means all.
    void SetListOfProfilesToBackup(const std::list<std::string>& profiles) { m_profiles = profiles; }

private:
    std::string m_selected; // "" for %Home%, else the folder below each home
    bool m_hasSelection = false;
    std::list<std::string> m_profiles;
};
