// A collect writer of the index-to-collect conversion: it turns index entries
// of one output resource into lines of that resource's collect file. The
// response handler of a browse asks the writer factory for a new writer for
// each response message, opens it, gives it the resource's source path,
// hands it the entries and closes it; one thread uses a writer at a time.
#pragma once

#include "foundation/ZuError.h"
#include "messages/DataBrowseMessages.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CIndexToCollectFileWriter {
public:
    CIndexToCollectFileWriter() {}
    virtual ~CIndexToCollectFileWriter() {}

    virtual CZuError Open() { return CZuError::Success(); }
    virtual CZuError Close() { return CZuError::Success(); }
    virtual CZuError AddSourceVolumePath(const std::string& path)
    {
        m_sourceVolumePath = path;
        return CZuError::Success();
    }
    virtual CZuError AddEntry(databrowse::BrowseData& entry) = 0;

protected:
    std::string m_sourceVolumePath;
};

typedef boost::shared_ptr<CIndexToCollectFileWriter> CIndexToCollectFileWriterPtr;
