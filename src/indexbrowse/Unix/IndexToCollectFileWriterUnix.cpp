/*
 * Turns index entries into lines of a flat collect file. The constructor picks the file out of the
 * output resource, and each AddEntry call reads one entry, escapes its path and hands the line
 * with its byte count to RawWriteItem.
 */
#include "indexbrowse/Unix/IndexToCollectFileWriterUnix.h"

#include "collect/EscapeFileName.h"
#include "foundation/KxException.h"
#include "logging/LogWriter.h"


// The cast gives null for a consumer of another type; a constructor returns no error, so AddEntry
// tests the pointer.
CIndexToCollectFileWriterUnix::CIndexToCollectFileWriterUnix(const COutputResources& resource)
    : m_ptrFlatCollectFile(boost::dynamic_pointer_cast<CFlatCollectFile>(resource.m_ptrConsumer))
{
}

CZuError CIndexToCollectFileWriterUnix::AddEntry(databrowse::BrowseData& entry)
{
    std::string path = entry.getstring(databrowse::BrowseData::FIELD_PATH);
    if (path.empty()) return CZuError::Success();
    KXLOG(6, "processing path [%s]", path.c_str());

    uint64_t size = static_cast<uint64_t>(entry.getint64(databrowse::BrowseData::FIELD_SIZE));
    bool folder = false;
    // The flags matter only for a non-zero size, since an empty entry is written without a size in
    // either case.
    if (size != 0) {
        const CNMessageBase* flags = entry.getobject(databrowse::BrowseData::FIELD_FLAGS);
        folder = flags != nullptr && flags->getint64(databrowse::BrowseDataFlags::FIELD_FOLDER) != 0;
    }
    if (!m_ptrFlatCollectFile)
        return FXErrorUtil::ErrorWin32(FXLOC, 6, "The output resource has no flat collect file, Path=[%s]",
                                       path.c_str());

    // This runs on a worker thread of the conversion, where an exception
    // would end the process: an escape without memory fails the entry.
    std::string line;
    try {
        line = escapeFileName(path.c_str());
    } catch (const KxException& ex) {
        return FXErrorUtil::ErrorWin32(FXLOC, 14, "%s, Path=[%s]", ex.getMessage(), path.c_str());
    }
    // A file "/a/b" of 1200 bytes gives "/a/b|1200", provided the escape leaves the path as it is.
    if (size != 0 && !folder) {
        line += "|";
        line += std::to_string(size);
    } else {
        // A folder may carry a size of its own; clearing it keeps those bytes out of the count
        // passed to RawWriteItem.
        size = 0;
    }
    CZuError e = m_ptrFlatCollectFile->RawWriteItem(line, size);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}
