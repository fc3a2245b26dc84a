/*
 * Creates a folder through CZuDirectory::Create and adds the path to the error on failure.
 */
#include "foundation/FXPath.h"
#include "foundation/ZuDirectory.h"

CZuError FXFile::CreateFoldersIteratively(const std::string& path, void*)
{
    CZuError e = CZuDirectory::Create(path, true);
    if (e.IsError()) return e.Push(FXLOC, "Cannot create the folder [%s]", path.c_str());
    return CZuError::Success();
}
