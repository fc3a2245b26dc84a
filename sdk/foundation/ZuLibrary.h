// The platform's loader of libraries at run time (dlopen), and its path
// helpers of the same family.
//
// A library's file name is "lib<name>.so" for a logical name (the platform's
// naming on Linux); the scan library's logical name "Scanbase" is its file
// "libfsscan.so". Constructed with false, the loader leaves what it loaded
// in the process when it goes: objects made by the library (a plug-in's
// interface object) may outlive the loader. With true, the destructor
// unloads it again.
#pragma once

#include "foundation/ZuError.h"

#include <string>

class CZuLibrary {
public:
    explicit CZuLibrary(bool unloadOnDestroy = false);
    ~CZuLibrary();
    CZuLibrary(const CZuLibrary&) = delete;
    CZuLibrary& operator=(const CZuLibrary&) = delete;

    static std::string GetLibraryNameForName(const std::string& name);
    // Tests: the file name answered for a logical name from now on; an empty
    // file restores the platform's naming.
    static void SetLibraryNameForName(const std::string& name, const std::string& file);

    // Loads the file at the path (every symbol resolved now, kept local to the
    // library). A missing file, or one that is no library of this machine, is
    // an errno error (ENOENT for a missing file, ENOEXEC otherwise) whose text
    // holds the loader's reason. The flag is accepted and not used.
    CZuError Load(const std::string& path, bool flag);
    // The address of an exported symbol of the loaded library; Win32 127
    // (procedure not found) when it has none, Win32 6 when nothing is loaded.
    CZuError GetAddress(const std::string& symbol, void*& address) const;
    template <typename F> CZuError GetAddress(const std::string& symbol, F*& function) const
    {
        void* address = nullptr;
        CZuError e = GetAddress(symbol, address);
        if (!e.IsError()) function = reinterpret_cast<F*>(address);
        return e;
    }
    bool IsLoaded() const { return m_handle != nullptr; }

private:
    void* m_handle;
    bool m_unloadOnDestroy;
};

class CZuPath {
public:
    // Success with exists telling whether the path is there (links followed);
    // the errno error of stat when it cannot tell (a component that is no
    // folder counts as not there, a folder it may not search as an error).
    static CZuError Exists(const std::string& path, bool& exists);
    // As FXPath::Append.
    static CZuError Append(std::string& path, const std::string& component, int option = 0);
    // The folder and the last component of a path, split as
    // FXPath::SplitParentPath does (trailing "/" dropped): "/a/b" is "/a" and
    // "b", "/b" is "/" and "b", a bare name has the parent "". Never fail.
    static std::string GetParent(const std::string& path);
    static std::string GetBaseName(const std::string& path);
    // The text after the last "." of the path's last component; "" when it
    // has none ("a.b/c" has none, "c." an empty one).
    static std::string GetExt(const std::string& path);
};
