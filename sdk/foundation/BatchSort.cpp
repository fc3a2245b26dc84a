/*
 * Sorts in two stages: init sets up the sorter and works out a scratch path in the work folder,
 * then sort fills that scratch file and renames it onto the output path. Failures of either pass
 * through Fail, which keeps the error for GetLastError and turns it into the returned number.
 */
#include "foundation/BatchSort.h"

#include "foundation/FXPath.h"

int BatchSort::Fail(const CZuError& e)
{
    m_lastError = e;
    const int64_t code = e.GetCode();
    // A negative code has its sign flipped and anything else becomes 1, so -5 returns 5 while 7
    // returns 1.
    return code < 0 ? static_cast<int>(-code) : 1;
}

int BatchSort::init(const std::string& inputPath, const std::string& outputPath, const std::string& workFolder,
                    int unique, int option2, int option3, long memoryLimit)
{
    // Cleared first, so after a failed init a call to sort is refused instead of running with the
    // paths of an earlier one.
    m_ready = false;
    std::string parent, name;
    FXPath::SplitParentPath(outputPath, parent, name).IgnoreError(); // splitting a text cannot fail
    if (name.empty()) return Fail(FXErrorUtil::ErrorWin32(FXLOC, 87, "Sort needs an output file"));
    const std::string sortedName = name + ".sorted";
    CZuError e = m_sorter.init(inputPath, sortedName, workFolder, unique, option2, option3, memoryLimit);
    if (e.IsError()) return Fail(e.Push(FXLOC));
    m_outputPath = outputPath;
    m_sortedPath = workFolder;
    FXPath::Append(m_sortedPath, sortedName).IgnoreError(); // joining texts cannot fail
    m_ready = true;
    m_lastError = CZuError::Success();
    return 0;
}

int BatchSort::sort()
{
    if (!m_ready) return Fail(FXErrorUtil::ErrorWin32(FXLOC, 6, "Sort was not initialised"));
    CZuError e = m_sorter.sort();
    if (e.IsError()) return Fail(e.Push(FXLOC));
    e = CZuUTFOSAPI::rename(m_sortedPath, m_outputPath);
    if (e.IsError()) {
        FXFile::RemoveFile(m_sortedPath).IgnoreError(); // scratch: the rename error is the one to report
        return Fail(e.Push(FXLOC, "Cannot move the sorted file to [%s]", m_outputPath.c_str()));
    }
    return 0;
}
