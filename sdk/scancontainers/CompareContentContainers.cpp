/*
 * Compares two containers with nested merges: the outer one pairs two sorted folder lists, the
 * inner one pairs the file lists of the folder just reached, and each step becomes a callback
 * call. CompareDatabases builds a fresh walk object, which opens both containers, loads the full
 * folder lists and then fetches files one folder at a time. Each callback answer is judged in one
 * place, which goes on, switches that operation off or ends the walk. The switches and the file
 * counter belong to the walk, so nothing carries over to a later comparison. The walk reads the
 * options from its owner as it runs, so they must be set beforehand.
 */
#include "scancontainers/CompareContentContainers.h"

#include "foundation/FXPath.h"

#include <algorithm>
#include <vector>

namespace TZ {

namespace {

// The callback defaults answer with this code and Judge tests for it, so both must keep using the
// same constant.
const int kNotSupported = 50;

CZuError NotSupported(const FXCodeLocation& location)
{
    return FXErrorUtil::ErrorWin32(location, kNotSupported, "Not supported");
}

// Path-tree order: "/" ranks below every other byte, so that a folder's
// descendants follow it without a gap ("/a", "/a/b", "/a b"). One pass over
// the common bytes gives the three-way answer.
int TreeCompare(const SContainerEntry& a, const SContainerEntry& b)
{
    const std::string& x = a.name;
    const std::string& y = b.name;
    size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
        // Plain byte order would put "/a b" between "/a" and "/a/b", since a space (32) is below
        // "/" (47). With "/" as 0, the third byte compares 0 to 32 and "/a/b" comes first. The
        // unsigned cast keeps bytes above 127 from turning negative and ranking below "/" where
        // char is signed.
        unsigned char cx = x[i] == '/' ? 0 : static_cast<unsigned char>(x[i]);
        unsigned char cy = y[i] == '/' ? 0 : static_cast<unsigned char>(y[i]);
        if (cx != cy) return cx < cy ? -1 : 1;
    }
    // One name is a prefix of the other here, and the shorter goes first: "/a" (2 bytes) precedes
    // "/a/b" (4), which puts a folder ahead of its descendants.
    if (x.size() == y.size()) return 0;
    return x.size() < y.size() ? -1 : 1;
}

bool TreeLess(const SContainerEntry& a, const SContainerEntry& b) { return TreeCompare(a, b) < 0; }

} // namespace

CZuError CCompareContentContainersCallback::OnFolderInIndex1(const std::string&, const std::string&)
{
    return NotSupported(FXLOC);
}
// Leaves the flag untouched, so for a callback that has only the plain form the walk's own
// recursion setting stands.
CZuError CCompareContentContainersCallback::OnFolderInIndex1(const std::string&, const std::string&, bool&)
{
    return NotSupported(FXLOC);
}
CZuError CCompareContentContainersCallback::OnFileInIndex1(const std::string&, const std::string&, const std::string&,
                                                           const std::string&)
{
    return NotSupported(FXLOC);
}
CZuError CCompareContentContainersCallback::OnFolderInIndex2(const std::string&, const std::string&)
{
    return NotSupported(FXLOC);
}
CZuError CCompareContentContainersCallback::OnFolderInIndex2(const std::string&, const std::string&, bool&)
{
    return NotSupported(FXLOC);
}
CZuError CCompareContentContainersCallback::OnFileInIndex2(const std::string&, const std::string&, const std::string&,
                                                           const std::string&)
{
    return NotSupported(FXLOC);
}
CZuError CCompareContentContainersCallback::OnFolderInBothIndexes(const std::string&, const std::string&,
                                                                  const std::string&)
{
    return NotSupported(FXLOC);
}
CZuError CCompareContentContainersCallback::OnFolderInBothIndexes(const std::string&, const std::string&,
                                                                  const std::string&, bool&)
{
    return NotSupported(FXLOC);
}
CZuError CCompareContentContainersCallback::OnFileInBothIndexes(const std::string&, const std::string&,
                                                                const std::string&, const std::string&,
                                                                const std::string&)
{
    return NotSupported(FXLOC);
}

// One run of CompareDatabases: the two containers and which callback
// operations are still on.
class CCompareContentContainers::CWalk {
public:
    // Each folder form with the flag must be followed directly by its plain form, because Folder
    // finds the plain one by adding 1. The values also index m_off, so OPERATION_COUNT stays last.
    enum EOperation {
        FOLDER1_FLAG,
        FOLDER1,
        FILE1,
        FOLDER2_FLAG,
        FOLDER2,
        FILE2,
        FOLDERBOTH_FLAG,
        FOLDERBOTH,
        FILEBOTH,
        OPERATION_COUNT
    };

    // Dereferences the owner's callback, so the caller must have ruled out a null one first.
    CWalk(CCompareContentContainers& owner) : m_owner(owner), m_callback(*owner.m_callback)
    {
        std::fill(m_off, m_off + OPERATION_COUNT, false);
    }

    CZuError Run()
    {
        CZuError e = m_index1.SetName(m_owner.m_index1Name);
        if (!e.IsError()) e = m_index1.OpenExisting();
        if (!e.IsError()) e = m_index2.SetName(m_owner.m_index2Name);
        if (!e.IsError()) e = m_index2.OpenExisting();
        std::vector<SContainerEntry> folders1;
        std::vector<SContainerEntry> folders2;
        if (!e.IsError()) e = m_index1.GetFolders(folders1);
        if (!e.IsError()) e = m_index2.GetFolders(folders2);
        if (e.IsError()) return e.Push(FXLOC);
        // The merge below pairs entries by TreeCompare, so both lists must be sorted by that same
        // order; with another order, a folder in both could be reported as two one-sided ones.
        std::sort(folders1.begin(), folders1.end(), TreeLess);
        std::sort(folders2.begin(), folders2.end(), TreeLess);

        // A folder only in index 1 that is not recursed into: its folders
        // that are only in index 1 too are passed over.
        std::string skipped;
        bool skipping = false;
        size_t i = 0;
        size_t j = 0;
        while (i < folders1.size() || j < folders2.size()) {
            // An exhausted list yields to the other, and the loop condition ensures that the other
            // still has an entry, so neither index runs past its end.
            int order = i == folders1.size() ? 1 : j == folders2.size() ? -1 : TreeCompare(folders1[i], folders2[j]);
            const std::string& current = order <= 0 ? folders1[i].name : folders2[j].name;
            // Descendants are contiguous in tree order, so the first folder outside the skipped
            // one ends the skip for good.
            if (skipping && !FXPath::IsAncestorOf(skipped, current, false)) skipping = false;
            // Only folders in index 1 alone are dropped. If "/a" is skipped and index 1 also has
            // "/a/b" and "/a/c" while index 2 has "/a/c", then "/a/b" is passed over and "/a/c" is
            // still reported as in both. Dropped folders cause no abort check.
            if (skipping && order < 0) {
                ++i;
                continue;
            }
            if (m_callback.IsAborted()) return Aborted(FXLOC);
            if (order < 0) {
                const SContainerEntry& folder = folders1[i++];
                // Starts from the option for each folder, so a callback's change for one folder
                // does not leak into the next.
                bool recurse = m_owner.m_recurseDeletedFolders;
                e = Folder(FOLDER1_FLAG, folder.name, folder.metadata, std::string(), recurse);
                if (!e.IsError() && recurse) e = Files(&folder, nullptr);
                if (!recurse) {
                    skipped = folder.name;
                    skipping = true;
                }
            } else if (order > 0) {
                const SContainerEntry& folder = folders2[j++];
                // Only receives the callback's answer; the files are walked whatever it says.
                bool recurse = true;
                e = Folder(FOLDER2_FLAG, folder.name, std::string(), folder.metadata, recurse);
                if (!e.IsError()) e = Files(nullptr, &folder);
            } else {
                const SContainerEntry& folder1 = folders1[i++];
                const SContainerEntry& folder2 = folders2[j++];
                bool recurse = true;
                e = Folder(FOLDERBOTH_FLAG, folder1.name, folder1.metadata, folder2.metadata, recurse);
                if (!e.IsError()) e = Files(&folder1, &folder2);
            }
            if (e.IsError()) return e.Push(FXLOC);
        }
        return CZuError::Success();
    }

private:
    CZuError Aborted(const FXCodeLocation& location) { return FXErrorUtil::ErrorWin32(location, 995, "Comparison aborted"); }

    // An answer of 50 switches the operation off and is no error.
    CZuError Judge(EOperation operation, const CZuError& answer, bool& supported)
    {
        // Stays true for a real error as well, so callers must look at the returned error before
        // this flag.
        supported = true;
        if (!answer.IsError()) return CZuError::Success();
        if (FXErrorUtil::IsWin32(answer, kNotSupported)) {
            m_off[operation] = true;
            supported = false;
            return CZuError::Success();
        }
        // The answer is a const reference, so the location is pushed onto a copy.
        return CZuError(answer).Push(FXLOC);
    }

    // The form with the flag first; the form without it when that one is off.
    CZuError Folder(EOperation withFlag, const std::string& path, const std::string& metadata1,
                    const std::string& metadata2, bool& recurse)
    {
        // For example, FOLDER2_FLAG (3) gives FOLDER2 (4).
        EOperation plain = static_cast<EOperation>(withFlag + 1);
        bool supported = false;
        if (!m_off[withFlag]) {
            CZuError answer = withFlag == FOLDER1_FLAG   ? m_callback.OnFolderInIndex1(path, metadata1, recurse)
                              : withFlag == FOLDER2_FLAG ? m_callback.OnFolderInIndex2(path, metadata2, recurse)
                                                         : m_callback.OnFolderInBothIndexes(path, metadata1,
                                                                                            metadata2, recurse);
            // When the form with the flag proves unsupported, control falls through to the plain
            // form for this same folder, so the first folder is not lost. Later folders go
            // straight to the plain form.
            CZuError e = Judge(withFlag, answer, supported);
            if (e.IsError() || supported) return e;
        }
        // With both forms off the folder goes unreported, yet its files can still be walked, as
        // success lets the caller go on.
        if (m_off[plain]) return CZuError::Success();
        CZuError answer = plain == FOLDER1   ? m_callback.OnFolderInIndex1(path, metadata1)
                          : plain == FOLDER2 ? m_callback.OnFolderInIndex2(path, metadata2)
                                             : m_callback.OnFolderInBothIndexes(path, metadata1, metadata2);
        return Judge(plain, answer, supported);
    }

    CZuError File(EOperation operation, const std::string& folder, const SContainerEntry* file1,
                  const SContainerEntry* file2)
    {
        // Returns before the counter below, so files of a switched-off operation do not count
        // toward the abort check.
        if (m_off[operation]) return CZuError::Success();
        const std::string& name = file1 != nullptr ? file1->name : file2->name;
        std::string path = folder;
        FXPath::Append(path, name).IgnoreError(); // never fails
        // The count runs across folders. With a period of 1000, 999 files pass and the 1000th
        // triggers the check before it is reported, then the count restarts.
        if (m_owner.m_abortCheckPeriod != 0 && ++m_filesSinceCheck >= m_owner.m_abortCheckPeriod) {
            m_filesSinceCheck = 0;
            if (m_callback.IsAborted()) return Aborted(FXLOC);
        }
        // The operation decides which file pointers are set, so metadata is read only from a side
        // that has the file.
        CZuError answer = operation == FILE1 ? m_callback.OnFileInIndex1(path, folder, name, file1->metadata)
                          : operation == FILE2
                              ? m_callback.OnFileInIndex2(path, folder, name, file2->metadata)
                              : m_callback.OnFileInBothIndexes(path, folder, name, file1->metadata, file2->metadata);
        bool supported = false;
        return Judge(operation, answer, supported);
    }

    // The files of one folder, merged by name; a side without the folder is
    // null.
    CZuError Files(const SContainerEntry* folder1, const SContainerEntry* folder2)
    {
        std::vector<SContainerEntry> files1;
        std::vector<SContainerEntry> files2;
        CZuError e;
        // A folder's id is used only with the container it came from; the same path may have a
        // different id in the other.
        if (folder1 != nullptr) e = m_index1.GetFiles(folder1->id, files1);
        if (!e.IsError() && folder2 != nullptr) e = m_index2.GetFiles(folder2->id, files2);
        if (e.IsError()) return e.Push(FXLOC);
        const std::string& folder = folder1 != nullptr ? folder1->name : folder2->name;
        size_t i = 0;
        size_t j = 0;
        while (i < files1.size() || j < files2.size()) {
            // Needs both lists in ascending byte order of name, as they are merged just as
            // GetFiles returns them. With a, c on side 1 and b, c on side 2, the steps are a in
            // index 1, b in index 2, c in both.
            int order = i == files1.size()   ? 1
                        : j == files2.size() ? -1
                                             : files1[i].name.compare(files2[j].name);
            if (order < 0)
                e = File(FILE1, folder, &files1[i++], nullptr);
            else if (order > 0)
                e = File(FILE2, folder, nullptr, &files2[j++]);
            else {
                e = File(FILEBOTH, folder, &files1[i], &files2[j]);
                ++i;
                ++j;
            }
            if (e.IsError()) return e.Push(FXLOC, "Name=[%s]", folder.c_str());
        }
        return CZuError::Success();
    }

    CCompareContentContainers& m_owner;
    CCompareContentContainersCallback& m_callback;
    CContentContainer m_index1;
    CContentContainer m_index2;
    bool m_off[OPERATION_COUNT];
    // Counts files since the last check made in File; the checks before folders do not reset it.
    uint64_t m_filesSinceCheck = 0;
};

// Index 2 comes first in the parameters. Both names are strings, so swapped arguments would
// compile and reverse every one-sided report.
CCompareContentContainers::CCompareContentContainers(const std::string& index2Name, const std::string& index1Name,
                                                     const CCompareContentContainersCallbackPtr& callback)
    : m_index1Name(index1Name),
      m_index2Name(index2Name),
      m_callback(callback),
      m_recurseDeletedFolders(true),
      m_abortCheckPeriod(1000)
{
}

CCompareContentContainers::~CCompareContentContainers() {}

CZuError CCompareContentContainers::SetConfigurationBag(const boost::shared_ptr<CBag>& bag)
{
    if (!bag) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No configuration bag");
    // Both values are read into locals and stored only once both reads succeed, so a failed second
    // read cannot leave one new option beside one old.
    bool recurse = m_recurseDeletedFolders;
    uint64_t period = m_abortCheckPeriod;
    CZuError e = bag->Read(idRecurseDeletedFolders, recurse);
    if (!e.IsError()) e = bag->Read(idAbortCheckPeriod, period);
    if (e.IsError()) return e.Push(FXLOC);
    m_recurseDeletedFolders = recurse;
    m_abortCheckPeriod = period;
    return CZuError::Success();
}

CZuError CCompareContentContainers::CompareDatabases()
{
    // Must come before the walk is built, as its constructor dereferences the callback.
    if (!m_callback) return FXErrorUtil::ErrorWin32(FXLOC, 87, "No comparison callback");
    CWalk walk(*this);
    CZuError e = walk.Run();
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

} // namespace TZ
