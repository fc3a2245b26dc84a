// FXFile's copy: the one file copy of the foundation, through the work-file
// writer so that a copy cut short never stands under the target's name.
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/WorkFile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

bool FXFile::DoesFileExist(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

CZuError FXFile::KXCopyFile(const std::string& from, const std::string& to, int flags)
{
    if ((flags & 1) != 0 && Exists(to))
        return FXErrorUtil::ErrorErrNo(FXLOC, EEXIST, "target exists, from=[%s], to=[%s]", from.c_str(), to.c_str());
    auto_fileptr source;
    CZuError e = kxfopen(source, from, "rb");
    if (e.IsError()) return e.Push(FXLOC);
    FXWorkFile target;
    // A name of this process's own: two processes copying to one target never
    // write into each other's temporary file.
    e = target.Create(to, FXString::Format("%s.tmp.%ld", to.c_str(), static_cast<long>(getpid())));
    if (e.IsError()) return e.Push(FXLOC);
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, source.get())) > 0) {
        e = target.Write(block, n);
        if (e.IsError()) return e.Push(FXLOC, "copy failed, from=[%s], to=[%s]", from.c_str(), to.c_str());
    }
    if (ferror(source.get()))
        return FXErrorUtil::ErrorErrNo(FXLOC, errno != 0 ? errno : EIO, "read failed, file=[%s]", from.c_str());
    e = target.Commit();
    if (e.IsError()) return e.Push(FXLOC, "copy failed, from=[%s], to=[%s]", from.c_str(), to.c_str());
    return CZuError::Success();
}
