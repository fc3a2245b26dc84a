#include "dirchange/DirChangeFileReader.h"

#include "foundation/FXPath.h"

#include <cstdio>

CZuError CDirChangeFileReader::Open(const std::string& fileName)
{
    CZuError e = FXFile::kxfopen(m_file, fileName, "rb");
    if (e.IsError()) return e.Push(FXLOC);
    m_reader.Attach(m_file.get(), 0);
    m_first = true;
    return CZuError::Success();
}

CZuError CDirChangeFileReader::Next(ELineKind& kind, std::string& text, uint64_t& lineStart, uint64_t& lineEnd)
{
    for (;;) {
        bool hadNewline = false;
        CZuError e = m_reader.ReadLine(m_line, &lineStart, &hadNewline);
        if (e.IsError()) return e;
        lineEnd = m_reader.Offset();
        if (m_first) {
            m_first = false;
            if (hadNewline && m_line == "Version2") continue;
        }
        // The text after the TAB of a file line, cut at its first carriage
        // return; assigned in place, as the loads read every line this way.
        const size_t start = !m_line.empty() && m_line[0] == '\t' ? 1 : 0;
        kind = start == 1 ? eFileLine : eFolderLine;
        const size_t cr = m_line.find('\r', start);
        text.assign(m_line, start, cr == std::string::npos ? std::string::npos : cr - start);
        return CZuError::Success();
    }
}

bool CDirChangeFileReader::AtEnd() const { return m_file.get() != nullptr && feof(m_file.get()) != 0; }

std::string CDirChangeFileReader::CutAtCarriageReturn(const std::string& text)
{
    size_t cr = text.find('\r');
    return cr == std::string::npos ? text : text.substr(0, cr);
}
