// The Unix collect writer: each index entry becomes one line of the output
// resource's flat collect file, the escaped path and, for a file with
// content, "|" and its size in bytes. It shares the collect file with the
// resource record and neither opens nor closes it.
#pragma once

#include "collect/FlatCollectFile.h"
#include "indexbrowse/IndexToCollectFileWriter.h"
#include "scanengine/OutputResources.h"

class CIndexToCollectFileWriterUnix : public CIndexToCollectFileWriter {
public:
    // Takes the resource's first consumer when it is a flat collect file.
    explicit CIndexToCollectFileWriterUnix(const COutputResources& resource);

    // An entry without a path writes nothing. Without a flat collect file the
    // writer fails with Win32 6 (invalid handle), as a closed file does; a
    // name that cannot be escaped for want of memory fails with 14.
    CZuError AddEntry(databrowse::BrowseData& entry) override;

protected:
    boost::shared_ptr<CFlatCollectFile> m_ptrFlatCollectFile;
};
