// The platform's loader of shared libraries at run time. What it loaded stays
// loaded for the life of the process, also after the loader is gone: callers
// keep the entries they resolved and call them later.
#pragma once

#include "foundation/ZuError.h"

#include <string>

class CZuLibrary {
public:
    // The flag is the platform's (whether a failure is reported as an event);
    // it is kept and changes nothing here.
    explicit CZuLibrary(bool reportFailures = false) : m_reportFailures(reportFailures), m_handle(nullptr) {}
    // Never unloads: entries resolved through the loader outlive it.
    ~CZuLibrary() {}
    CZuLibrary(const CZuLibrary&) = delete;
    CZuLibrary& operator=(const CZuLibrary&) = delete;

    // Loads the library at the path (all symbols bound at once). Win32 126
    // with the loader's text when it cannot be loaded. The flag asks for the
    // library's symbols to stay local to it (true) rather than global.
    CZuError Load(const std::string& path, bool localSymbols = true);
    // The address of an exported name of the loaded library: Win32 127 with
    // the loader's text when it has none, Win32 6 when nothing is loaded.
    CZuError GetAddress(const std::string& name, void*& address) const;
    template <typename F> CZuError GetAddress(const std::string& name, F*& function) const
    {
        void* address = nullptr;
        CZuError e = GetAddress(name, address);
        if (!e.IsError()) function = reinterpret_cast<F*>(address);
        return e;
    }
    bool IsLoaded() const { return m_handle != nullptr; }

    // The file name of a library of the platform by its bare name:
    // "httpget" gives "libhttpget.so".
    static std::string GetLibraryNameForName(const std::string& name);

private:
    bool m_reportFailures;
    void* m_handle;
    std::string m_path;
};
