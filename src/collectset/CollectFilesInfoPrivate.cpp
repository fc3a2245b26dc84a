/*
 * Keeps the records of a set of collect files in two lists, disks with their volumes and
 * components, and moves the files when their records are renamed or renumbered. The public
 * operations take m_lock and then work through helpers that expect it to be held. Renaming and
 * renumbering gather pointers to records in one walk and use them after it, so the lists must not
 * gain or lose entries in between. A record's name changes only after its file has been moved, so
 * a failed move leaves a name that still leads to the file.
 */
#include "collectset/CollectFilesInfoPrivate.h"

#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/KxCast.h"
#include "foundation/WorkFile.h"
#include "logging/LogWriter.h"

#include <map>
#include <utility>

namespace {
// Identifies the file itself rather than its path, so two spellings of one path compare equal. As
// a pair it is ordered and can be a map key.
typedef std::pair<uint64_t, uint64_t> FileId;

// When this returns false, id must not be used; the callers then treat the path as naming no file
// that needs protection.
bool GetFileId(const std::string& path, FileId& id) { return FXFile::GetFileIdentity(path, id.first, id.second); }

std::string NameOf(const CNMessageBase& collect) { return collect.getstring(FileScan::Collect::FIELD_NAME); }

FileScan::CollectFileType TypeOf(const CNMessageBase& collect)
{
    return FileScan::Collect::CollectTypeOf(collect);
}

// The first collect of the list whose name matches; -1 when none does.
long FindCollect(const CNMessageList& collects, const std::string& name)
{
    for (size_t i = 0; i < collects.size(); ++i)
        if (FXString::MatchesNoCase(NameOf(collects[i]), name)) return static_cast<long>(i);
    return -1;
}

// Removes the collect at index and appends one copy of it per part name.
void ReplaceInList(CNMessageList& collects, long index, const std::set<std::string>& parts)
{
    // The copy must be taken before the erase, which destroys the element. Replacing a in [a, b,
    // c] by the parts {a1, a2} gives [b, c, a1, a2]. An empty set of parts just removes the
    // collect.
    CNMessageBase record = collects[static_cast<size_t>(index)];
    collects.erase(collects.begin() + index);
    for (const std::string& part : parts) {
        collects.push_back(record);
        collects.back().setstring(FileScan::Collect::FIELD_NAME, part);
    }
}

const char kRenumberFailed[] = "Failed to rename collect when re-numbering all collect files";
} // namespace

CCollectFilesInfoPrivate::CCollectFilesInfoPrivate() {}

CCollectFilesInfoPrivate::~CCollectFilesInfoPrivate() {}

// Finds the disk or makes it. The isUnc value counts only when the disk is made; a disk found by
// name keeps the one it has.
FileScan::DiskCollectInfo& CCollectFilesInfoPrivate::AddDisk(const std::string& name, bool isUnc)
{
    for (FileScan::DiskCollectInfo& disk : m_disks)
        if (FXString::MatchesNoCase(disk.getName(), name)) return disk;
    m_disks.emplace_back();
    FileScan::DiskCollectInfo& disk = m_disks.back();
    disk.setName(name);
    disk.setIsUnc(isUnc);
    disk.volumes(true);
    return disk;
}

// Finds the volume in this disk or makes it. The result is the entry in the disk's list, not the
// local record, so that collects added through it land in the set.
CNMessageBase& CCollectFilesInfoPrivate::AddVolume(FileScan::DiskCollectInfo& disk, const std::string& name)
{
    CNMessageList& volumes = *disk.volumes(true);
    for (CNMessageBase& volume : volumes)
        if (FXString::MatchesNoCase(volume.getstring(FileScan::VolumeCollectInfo::FIELD_NAME), name)) return volume;
    FileScan::VolumeCollectInfo volume;
    volume.setName(name);
    volume.collects(true);
    volumes.push_back(volume);
    return volumes.back();
}

// The search covers this volume only, so one name can be filed under two volumes. When the name is
// already there, the first record stays and the new one is dropped, even if its other fields
// differ.
void CCollectFilesInfoPrivate::AddVolumeCollect(CNMessageBase& volume, const FileScan::Collect& collect)
{
    CNMessageList& collects = *volume.getlistobject(FileScan::VolumeCollectInfo::FIELD_COLLECTS, true);
    if (FindCollect(collects, collect.getName()) < 0) collects.push_back(collect);
}

// Unlike AddDisk, a match is updated: the last call decides the flag for the whole component.
// Filing into "DB" with true and then into "db" with false leaves one component with false, and
// its earlier collects also drop out of GetCollectsEligibleForMultipleStreams.
FileScan::ComponentCollectInfo& CCollectFilesInfoPrivate::AddComponent(const std::string& name, bool useThreadPool)
{
    for (FileScan::ComponentCollectInfo& component : m_components)
        if (FXString::MatchesNoCase(component.getName(), name)) {
            component.setUseThreadPool(useThreadPool);
            return component;
        }
    m_components.emplace_back();
    FileScan::ComponentCollectInfo& component = m_components.back();
    component.setName(name);
    component.setUseThreadPool(useThreadPool);
    component.collects(true);
    return component;
}

void CCollectFilesInfoPrivate::AddComponentCollect(FileScan::ComponentCollectInfo& component,
                                                   const FileScan::Collect& collect)
{
    CNMessageList& collects = *component.collects(true);
    if (FindCollect(collects, collect.getName()) < 0) collects.push_back(collect);
}

void CCollectFilesInfoPrivate::AddDiskCollect(const std::string& volume, const FileScan::Collect& collect)
{
    auto_lock lock(&m_lock, true);
    // Every disk collect goes under this one disk.
    FileScan::DiskCollectInfo& disk = AddDisk("UnknownPhysicalMedia", FXFile::IsVolumeUnc(volume));
    AddVolumeCollect(AddVolume(disk, volume), collect);
}

void CCollectFilesInfoPrivate::AddComponentCollect(const std::string& component, const FileScan::Collect& collect,
                                                   bool useThreadPool)
{
    auto_lock lock(&m_lock, true);
    AddComponentCollect(AddComponent(component, useThreadPool), collect);
}

// Hands each record to visit, with true for those under a disk, by adapting the function to the
// visitor interface of the message walk. Callers return true to go on and false once they have
// their match. Takes no lock itself, so the caller must hold m_lock, also for as long as it keeps
// a pointer to a record.
void CCollectFilesInfoPrivate::ForEachCollect(const std::function<bool(CNMessageBase&, bool)>& visit)
{
    struct VisitEach : FileScan::CollectInfoVisitor {
        const std::function<bool(CNMessageBase&, bool)>* visit;
        bool Collect(CNMessageBase& collect, const CNMessageBase& /*owner*/, bool underDisk)
        {
            return (*visit)(collect, underDisk);
        }
    } visitEach;
    visitEach.visit = &visit;
    FileScan::WalkCollectRecords(&m_disks, &m_components, visitEach);
}

void CCollectFilesInfoPrivate::GetAllCollects(std::vector<std::string>& names)
{
    auto_lock lock(&m_lock, true);
    ForEachCollect([&names](CNMessageBase& collect, bool) {
        names.push_back(NameOf(collect));
        return true;
    });
}

void CCollectFilesInfoPrivate::GetCollectsByType(FileScan::CollectFileType type, std::vector<std::string>& names)
{
    auto_lock lock(&m_lock, true);
    ForEachCollect([&names, type](CNMessageBase& collect, bool) {
        if (TypeOf(collect) == type) names.push_back(NameOf(collect));
        return true;
    });
}

void CCollectFilesInfoPrivate::GetCollectsEligibleForMultipleStreams(std::vector<std::string>& names)
{
    auto_lock lock(&m_lock, true);
    // Handles the disk collects only. Components need their useThreadPool flag, which visit is not
    // given, so the loop below goes through them directly.
    ForEachCollect([&names](CNMessageBase& collect, bool underDisk) {
        if (underDisk && TypeOf(collect) != FileScan::CollectFileType_FileExtentEligible) names.push_back(NameOf(collect));
        return true;
    });
    for (FileScan::ComponentCollectInfo& component : m_components) {
        const CNMessageList* collects = component.collects();
        // A component outside the thread pool is passed over with all its collects, whatever their
        // type.
        if (!component.getUseThreadPool() || collects == nullptr) continue;
        for (const CNMessageBase& collect : *collects)
            if (TypeOf(collect) != FileScan::CollectFileType_FileExtentEligible) names.push_back(NameOf(collect));
    }
}

bool CCollectFilesInfoPrivate::ReplaceDiskCollectWithParts(const std::string& name, const std::set<std::string>& parts)
{
    for (FileScan::DiskCollectInfo& disk : m_disks) {
        CNMessageList* volumes = disk.volumes(false);
        if (volumes == nullptr) continue;
        for (CNMessageBase& volume : *volumes) {
            CNMessageList* collects = volume.getlistobject(FileScan::VolumeCollectInfo::FIELD_COLLECTS, false);
            if (collects == nullptr) continue;
            long index = FindCollect(*collects, name);
            if (index < 0) continue;
            // The search ends at this first match, so a collect of the same name under a later
            // volume or disk stays as it is.
            ReplaceInList(*collects, index, parts);
            return true;
        }
    }
    return false;
}

bool CCollectFilesInfoPrivate::ReplaceComponentCollectWithParts(const std::string& name,
                                                                const std::set<std::string>& parts)
{
    for (FileScan::ComponentCollectInfo& component : m_components) {
        CNMessageList* collects = component.collects(false);
        if (collects == nullptr) continue;
        long index = FindCollect(*collects, name);
        if (index < 0) continue;
        ReplaceInList(*collects, index, parts);
        return true;
    }
    return false;
}

bool CCollectFilesInfoPrivate::ReplaceCollectWithParts(const std::string& name, const std::set<std::string>& parts)
{
    auto_lock lock(&m_lock, true);
    // Components are searched only when no disk collect had the name, so one call replaces at most
    // one record.
    return ReplaceDiskCollectWithParts(name, parts) || ReplaceComponentCollectWithParts(name, parts);
}

CZuError CCollectFilesInfoPrivate::RenameCollect(const std::string& oldPath, const std::string& newPath)
{
    auto_lock lock(&m_lock, true);
    CNMessageBase* found = nullptr;
    ForEachCollect([&](CNMessageBase& collect, bool) {
        // Keeps the address of the record, not its name, because the checks below must tell this
        // record from others and the new name is written through it at the end.
        if (!FXString::MatchesNoCase(NameOf(collect), oldPath)) return true;
        found = &collect;
        return false;
    });
    if (found == nullptr)
        return FXErrorUtil::ErrorWin32(FXLOC, 1168, "Collect file [%s] not found for rename", oldPath.c_str());

    // The new path must not be the file of another collect: the move would
    // replace that file, and its record would name this one's content.
    FileId target, source;
    // The check is needed only when the new path already leads to a file, and not when that is the
    // collect's own file. Changing "A.kxf" to "a.kxf" on a file system that ignores case gives one
    // identity for both paths and goes ahead.
    if (GetFileId(newPath, target) && !(GetFileId(oldPath, source) && source == target)) {
        std::string other;
        ForEachCollect([&](CNMessageBase& collect, bool) {
            FileId id;
            // A record whose file cannot be identified cannot be matched with the target and is
            // passed over.
            if (&collect == found || !GetFileId(NameOf(collect), id) || id != target) return true;
            other = NameOf(collect);
            return false;
        });
        if (!other.empty())
            return FXErrorUtil::ErrorWin32(FXLOC, 183, "Failed to rename collect file [%s] to [%s], it is the file of collect [%s]",
                                           oldPath.c_str(), newPath.c_str(), other.c_str());
    }
    // A file at the new path that belongs to no collect is replaced by this move.
    CZuError e = FXFile::KXMoveFileEx(oldPath, newPath, 1);
    if (e.IsError())
        return e.Push(FXLOC, "Failed to rename collect file [%s] to [%s]", oldPath.c_str(), newPath.c_str());
    // Written last, so that after a failed move the record still holds the old path.
    found->setstring(FileScan::Collect::FIELD_NAME, newPath);
    return CZuError::Success();
}

// Gives the selected records consecutive numbers in their order, moving each file through a
// temporary name. First all names are worked out, then conflicts are checked before any file is
// touched, then the files move in two phases. The caller must hold m_lock, since selected points
// into the lists. On a conflict counter stays unchanged; after other failures it ends one past the
// number that failed, and files already at their targets stay there.
CZuError CCollectFilesInfoPrivate::RenumberCollects(const std::vector<CNMessageBase*>& selected, const std::string& prefix,
                                                    int& counter,
                                                    const std::function<void(const std::string&, const std::string&)>& renamed)
{
    struct Move {
        CNMessageBase* record;
        std::string source, target, temp, fileName;
    };
    std::vector<Move> moves;
    CZuError failure;
    size_t failedAt = selected.size();
    for (size_t i = 0; i < selected.size(); ++i) {
        Move m;
        m.record = selected[i];
        m.source = NameOf(*m.record);
        // With prefix "/b/c" and counter 5, the first three targets are "/b/c5.kxf", "/b/c6.kxf"
        // and "/b/c7.kxf". counter itself is not changed until the end, so i is added here.
        m.target = FXString::Format("%s%d.kxf", prefix.c_str(), counter + static_cast<int>(i));
        m.temp = m.target + ".renumbering";
        std::string parent;
        CZuError e = FXPath::SplitParentPath(m.target, parent, m.fileName);
        if (e.IsError()) {
            failure = e.Push(FXLOC, "Failed to split path [%s] into parent path and file name", m.target.c_str());
            failedAt = i;
            // The moves gathered so far are still carried out below; the failure is returned after
            // them.
            break;
        }
        moves.push_back(m);
    }

    // Files that must survive the renumbering: those of the collects that
    // stay where they are (no target may replace them) and, until they have
    // moved, those of every collect (no temporary name may replace them).
    std::map<FileId, std::string> staying, everyFile;
    std::set<const CNMessageBase*> moving;
    // Built from moves, not from selected, so records dropped by a failed split above count as
    // staying and their files are guarded.
    for (const Move& m : moves) moving.insert(m.record);
    ForEachCollect([&](CNMessageBase& collect, bool) {
        FileId id;
        if (!GetFileId(NameOf(collect), id)) return true;
        everyFile.emplace(id, NameOf(collect));
        if (moving.count(&collect) == 0) staying.emplace(id, NameOf(collect));
        return true;
    });
    for (const Move& m : moves) {
        FileId id;
        // The two arrays are paired by index: targets are checked against the staying files only,
        // since the moving files have left their places before phase 2, while temporary names are
        // checked against every collect's file.
        const std::map<FileId, std::string>* guarded[] = {&staying, &everyFile};
        const std::string* paths[] = {&m.target, &m.temp};
        for (int k = 0; k < 2; ++k) {
            // A path without an identifiable file has nothing to replace.
            if (!GetFileId(*paths[k], id)) continue;
            auto hit = guarded[k]->find(id);
            if (hit == guarded[k]->end()) continue;
            return FXErrorUtil::ErrorWin32(FXLOC, 183,
                                           "Renumbering collect [%s] to [%s] would replace the file of collect [%s]",
                                           m.source.c_str(), m.target.c_str(), hit->second.c_str())
                .Push(FXLOC, kRenumberFailed);
        }
    }

    // Phase 1: every file to its temporary name.
    size_t parked = 0;
    // Moving straight to the targets could overwrite a file still waiting its turn: with c1 going
    // to c2 and c2 to c3, the first move would destroy the old c2. After the loop, parked is the
    // number of files at temporary names; on a failure the files from that index on have not
    // moved.
    for (; parked < moves.size(); ++parked) {
        CZuError e = FXFile::KXMoveFileEx(moves[parked].source, moves[parked].temp, 1);
        if (e.IsError()) {
            failure = e.Push(FXLOC, kRenumberFailed);
            failedAt = parked;
            break;
        }
    }
    // Phase 2: from the temporary names to the targets.
    for (size_t i = 0; i < parked; ++i) {
        // Only the parked files are handled, so after a failure in phase 1 the ones before it
        // still get their new numbers.
        Move& m = moves[i];
        CZuError e = FXFile::KXMoveFileEx(m.temp, m.target, 1);
        if (e.IsError()) {
            failure = e.Push(FXLOC, kRenumberFailed);
            failedAt = i;
            // The rest go back where they were when that place is free; a file
            // that cannot go back keeps its temporary name, and its record
            // says so, so that no collect loses its file.
            for (size_t j = i; j < parked; ++j) {
                // Passing 0 instead of 1 keeps this move from replacing a file that now has the
                // old name, such as one given its new number earlier in this loop.
                if (FXFile::KXMoveFileEx(moves[j].temp, moves[j].source, 0).IsError()) {
                    KXLOG(-1, "Collect file [%s] left at [%s] after a failed renumbering", moves[j].source.c_str(),
                          moves[j].temp.c_str());
                    moves[j].record->setstring(FileScan::Collect::FIELD_NAME, moves[j].temp);
                }
            }
            break;
        }
        // The record takes the file name without its directory: a file moved to "/b/c5.kxf" is
        // recorded as "c5.kxf".
        m.record->setstring(FileScan::Collect::FIELD_NAME, m.fileName);
        // Called only once the file is at its target and the record is changed. An empty function,
        // as the normalize methods pass, is skipped.
        if (renamed) renamed(m.source, m.fileName);
    }
    if (failure.IsError()) {
        // The failed number is used up as well. With counter 10 and a phase 1 failure at index 2,
        // the first two files become 10 and 11 and counter ends at 13, so a later run does not
        // take 12.
        counter += static_cast<int>(failedAt) + 1;
        return failure;
    }
    counter += static_cast<int>(moves.size());
    return CZuError::Success();
}

CZuError CCollectFilesInfoPrivate::NormalizeAllCollectNames(const std::string& prefix, int& counter)
{
    auto_lock lock(&m_lock, true);
    // Selecting first and moving afterwards keeps the walk apart from the renaming, which changes
    // the names. The pointers hold because the lock stays taken and no entry is added or removed.
    // With nothing selected, the call succeeds and counter is unchanged.
    std::vector<CNMessageBase*> selected;
    ForEachCollect([&selected](CNMessageBase& collect, bool) {
        if (TypeOf(collect) != FileScan::CollectFileType_FileExtentEligible) selected.push_back(&collect);
        return true;
    });
    CZuError e = RenumberCollects(selected, prefix, counter, nullptr);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CCollectFilesInfoPrivate::NormalizeCollectNamesByType(const std::string& prefix, FileScan::CollectFileType type,
                                                               int& counter)
{
    auto_lock lock(&m_lock, true);
    std::vector<CNMessageBase*> selected;
    ForEachCollect([&selected, type](CNMessageBase& collect, bool) {
        // Any type can be selected here, including the file-extent eligible one that
        // NormalizeAllCollectNames leaves out. Passing the same counter to calls for different
        // types continues the numbers: three files from 1 leave it at 4 for the next type.
        if (TypeOf(collect) == type) selected.push_back(&collect);
        return true;
    });
    CZuError e = RenumberCollects(selected, prefix, counter, nullptr);
    if (e.IsError()) return e.Push(FXLOC);
    return CZuError::Success();
}

CZuError CCollectFilesInfoPrivate::Serialize(std::string& text)
{
    FileScan::CollectInfo info;
    {
        // The lock covers only the filling of the local message and is released before the text is
        // built, unless the caller holds it as well, as SaveToFile does.
        auto_lock lock(&m_lock, true);
        info.disks(true)->assign(m_disks.begin(), m_disks.end());
        info.components(true)->assign(m_components.begin(), m_components.end());
    }
    eCNMsgRet r = info.serialize(text, false);
    if (r != eCNMsgSuccess)
        return FXErrorUtil::ErrorWin32(FXLOC, 1627, "Failed to serialize FileScan::CollectInfo, error=[%u]", kxcast::u(r));
    return CZuError::Success();
}

CZuError CCollectFilesInfoPrivate::SaveToFile(const std::string& path)
{
    // Held over the write too: two saves to one path would share the
    // temporary file, and one could rename the other's half-written text.
    auto_lock lock(&m_lock, true);
    std::string text;
    // Serialize takes m_lock again on this thread, which works only because the lock is recursive.
    // The text is complete before any file is created, so a serialization error touches nothing on
    // disk.
    CZuError e = Serialize(text);
    if (e.IsError()) return e.Push(FXLOC);
    // A temporary file renamed over the old one: a reader never sees half a
    // message, and a failed save leaves the previous file as it was.
    FXWorkFile file;
    e = file.Create(path);
    if (e.IsError()) return e.Push(FXLOC, "Failed to create file [%s]", path.c_str());
    e = file.Write(text);
    // Commit is reached only after a successful write, so incomplete text does not take the place
    // of the old file. An error from either step is reported by the line below.
    if (!e.IsError()) e = file.Commit();
    if (e.IsError()) return e.Push(FXLOC, "Failed to write collect files info to file [%s]", path.c_str());
    return CZuError::Success();
}
