#include "foundation/ZuLibrary.h"

#include <dlfcn.h>

namespace {

std::string LoaderText()
{
    const char* text = dlerror();
    return text != nullptr ? text : "unknown loader error";
}

} // namespace

CZuError CZuLibrary::Load(const std::string& path, bool localSymbols)
{
    dlerror();
    void* handle = dlopen(path.c_str(), RTLD_NOW | (localSymbols ? RTLD_LOCAL : RTLD_GLOBAL));
    if (handle == nullptr) {
        return FXErrorUtil::ErrorWin32(FXLOC, 126, "Failed to load library [%s]: %s", path.c_str(), LoaderText().c_str());
    }
    // A second Load of the same loader keeps the first library loaded too:
    // its entries may still be in use.
    m_handle = handle;
    m_path = path;
    return CZuError::Success();
}

CZuError CZuLibrary::GetAddress(const std::string& name, void*& address) const
{
    if (m_handle == nullptr) return FXErrorUtil::ErrorWin32(FXLOC, 6, "No library is loaded to find [%s] in", name.c_str());
    dlerror();
    void* found = dlsym(m_handle, name.c_str());
    if (found == nullptr) {
        return FXErrorUtil::ErrorWin32(FXLOC, 127, "Library [%s] has no entry [%s]: %s", m_path.c_str(), name.c_str(),
                                       LoaderText().c_str());
    }
    address = found;
    return CZuError::Success();
}

std::string CZuLibrary::GetLibraryNameForName(const std::string& name) { return "lib" + name + ".so"; }
