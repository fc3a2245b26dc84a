// The rereading of a folder's segments of a work file, shared by the output
// cache and the folder file registry: both keep a folder's lines on disk as
// byte ranges and read them back through this one loop.
#pragma once

#include "dirchange/Unix/Distance.h"
#include "foundation/LineReader.h"
#include "foundation/ZuError.h"

#include <string>

enum ESegmentStep {
    eSegmentNext, // go on with the segment's next line
    eSegmentStop, // the segment ends here
    // Skipped, and not the segment's first line: the line after it is read
    // as the first one was, whatever its position.
    eSegmentNotFirst,
};

// Reads the lines of one segment: the first line wherever it ends, each
// further one only while it begins before the segment's end (unsigned
// compare), until visit(line, first) answers eSegmentStop or the file ends.
// Which line counts as the first is the caller's rule: every line up to the
// first one that visit does not answer eSegmentNotFirst. A failed seek sets
// seekFailed and returns its error; a failed read returns its error. The
// caller reports either with its own text.
template <typename Visit>
CZuError ReadSegmentLines(CLineReader& reader, const distance_t& segment, bool& seekFailed, Visit visit)
{
    seekFailed = false;
    CZuError e = reader.Seek(segment.start);
    if (e.IsError()) {
        seekFailed = true;
        return e;
    }
    std::string line;
    for (bool first = true;;) {
        if (!first && reader.Offset() >= segment.end) break;
        e = reader.ReadLine(line);
        if (FXErrorUtil::IsWin32(e, 259)) break;
        if (e.IsError()) return e;
        const ESegmentStep step = visit(line, first);
        if (step == eSegmentStop) break;
        if (step != eSegmentNotFirst) first = false;
    }
    return CZuError::Success();
}

// Cuts a name read back from a segment at its last c when that stands after
// position 0, as the readers of both the output cache and the registry do.
inline void CutSegmentNameAtLast(std::string& text, char c)
{
    size_t pos = text.rfind(c);
    if (pos != std::string::npos && pos > 0) text.resize(pos);
}
