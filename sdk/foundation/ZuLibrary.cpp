/*
 * Loads shared libraries and resolves their symbols through the dl functions, and answers
 * questions about paths. A library object holds at most one handle: Load replaces it and
 * GetAddress needs it. The table from logical names to file names is shared by the whole process
 * under one lock, and Load does not consult it; callers look the name up themselves. The path
 * functions keep no state.
 */
#include "foundation/ZuLibrary.h"

#include "foundation/FXPath.h"

#include <cerrno>
#include <dlfcn.h>
#include <map>
#include <mutex>
#include <sys/stat.h>

CZuLibrary::CZuLibrary(bool unloadOnDestroy) : m_handle(nullptr), m_unloadOnDestroy(unloadOnDestroy) {}

CZuLibrary::~CZuLibrary()
{
    // Without the flag the library stays mapped, so addresses taken from it outlive this object.
    if (m_handle != nullptr && m_unloadOnDestroy) dlclose(m_handle);
}

namespace {
std::mutex& NamesLock()
{
    // A function-local static is built on first use, so the table and its lock also work during
    // static initialization elsewhere.
    static std::mutex m;
    return m;
}
std::map<std::string, std::string>& ScriptedNames()
{
    static std::map<std::string, std::string> names;
    return names;
}
} // namespace

// An empty file name drops the entry, and the lookup falls back to its default.
void CZuLibrary::SetLibraryNameForName(const std::string& name, const std::string& file)
{
    std::lock_guard<std::mutex> g(NamesLock());
    if (file.empty())
        ScriptedNames().erase(name);
    else
        ScriptedNames()[name] = file;
}

// Table entries win over the built-in names; otherwise "Foo" gives "libFoo.so".
std::string CZuLibrary::GetLibraryNameForName(const std::string& name)
{
    {
        std::lock_guard<std::mutex> g(NamesLock());
        auto it = ScriptedNames().find(name);
        if (it != ScriptedNames().end()) return it->second;
    }
    // The logical name of this scan library, under which client services
    // find its C entry points.
    if (name == "Scanbase") return "libfsscan.so";
    return "lib" + name + ".so";
}

CZuError CZuLibrary::Load(const std::string& path, bool)
{
    if (m_handle != nullptr && m_unloadOnDestroy) dlclose(m_handle);
    // Cleared before loading, so a failed Load leaves the object empty rather than with a closed
    // handle.
    m_handle = nullptr;
    struct stat st;
    // Checked separately because dlopen reports only text: a missing file becomes ENOENT, and one
    // that is there but cannot be loaded ENOEXEC.
    bool missing = ::stat(path.c_str(), &st) != 0;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        return FXErrorUtil::ErrorErrNo(FXLOC, missing ? ENOENT : ENOEXEC, "Cannot load [%s]: %s", path.c_str(),
                                       reason != nullptr ? reason : "unknown reason");
    }
    m_handle = handle;
    return CZuError::Success();
}

CZuError CZuLibrary::GetAddress(const std::string& symbol, void*& address) const
{
    if (m_handle == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 6, "No library loaded to find [%s] in", symbol.c_str());
    // Discards an older message, so the one read below belongs to this lookup. A symbol whose
    // address really is null leaves none and is reported as "null address".
    dlerror();
    void* found = dlsym(m_handle, symbol.c_str());
    if (found == nullptr) {
        const char* reason = dlerror();
        return FXErrorUtil::ErrorWin32(FXLOC, 127, "No entry [%s] in the library: %s", symbol.c_str(),
                                       reason != nullptr ? reason : "null address");
    }
    address = found;
    return CZuError::Success();
}

CZuError CZuPath::Exists(const std::string& path, bool& exists)
{
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        exists = true;
        return CZuError::Success();
    }
    int e = errno;
    // Both mean that nothing is there. Other failures, such as a denied search permission, leave
    // exists unset and return an error.
    if (e == ENOENT || e == ENOTDIR) {
        exists = false;
        return CZuError::Success();
    }
    return FXErrorUtil::ErrorErrNo(FXLOC, e, "Cannot tell whether [%s] exists", path.c_str());
}

CZuError CZuPath::Append(std::string& path, const std::string& component, int option)
{
    return FXPath::Append(path, component, option);
}

std::string CZuPath::GetParent(const std::string& path)
{
    std::string parent, name;
    (void)FXPath::SplitParentPath(path, parent, name); // never fails
    return parent;
}

std::string CZuPath::GetBaseName(const std::string& path)
{
    std::string parent, name;
    (void)FXPath::SplitParentPath(path, parent, name); // never fails
    return name;
}

std::string CZuPath::GetExt(const std::string& path)
{
    const std::string name = GetBaseName(path);
    // The last dot counts: "a.tar.gz" gives "gz", ".profile" gives "profile", and "name." gives
    // "".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}
