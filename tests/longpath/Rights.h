// Who can do what with an inode, computed from what the kernel decides it
// by: its type, owner, group, mode, POSIX access ACL (with its mask) and
// file capability. Nothing is run as the users asked about; the rights are
// worked out as the kernel's permission check and exec would. The adversary
// test of the restore judges a step by the rights it leaves, against those
// that held before and those the backup gives.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace rights {

// A local user: their id and every group they are in.
struct SUser {
    const char* name;
    unsigned uid;
    std::set<unsigned> groups;
};

// The users the judge asks about: root, nobody (the one who acts between
// the restore's calls) and daemon (a user who does nothing at all).
inline const std::vector<SUser>& Users()
{
    static const std::vector<SUser> users = {{"root", 0, {0}}, {"nobody", 65534, {65534}}, {"daemon", 1, {1}}};
    return users;
}

// What decides the rights over an inode.
struct SInode {
    mode_t mode = 0; // type and permission bits
    unsigned uid = 0;
    unsigned gid = 0;
    std::string accessAcl;  // system.posix_acl_access as the kernel keeps it, or empty
    std::string capability; // security.capability, or empty
};

enum ERight : unsigned {
    kRead = 1,       // a file's bytes; a folder's names
    kWrite = 2,      // a file's bytes; a folder: make, remove or rename their own entries in it
    kRun = 4,        // a file run as a program; a folder searched
    kOwn = 8,        // its owner: may give it any mode and ACL
    kRenameAny = 16, // a folder: rename or remove any entry in it, whoever owns it
};

// One user's rights over one inode, or the union of several such.
struct SRights {
    unsigned rights = 0;
    std::set<unsigned> runAsUsers;  // effective users when running it, other than their own
    std::set<unsigned> runAsGroups; // effective groups when running it, not theirs already
    uint64_t capabilities = 0;      // capabilities a run of it holds (all of them as root)

    void Add(const SRights& other)
    {
        rights |= other.rights;
        runAsUsers.insert(other.runAsUsers.begin(), other.runAsUsers.end());
        runAsGroups.insert(other.runAsGroups.begin(), other.runAsGroups.end());
        capabilities |= other.capabilities;
    }
};

constexpr uint64_t kAllCapabilities = ~0ULL;

namespace detail {

inline uint32_t Le(const std::string& bytes, size_t at, size_t size)
{
    uint32_t v = 0;
    for (size_t k = 0; k < size && at + k < bytes.size(); ++k)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return v;
}

struct SAclEntry {
    unsigned tag;
    unsigned perm;
    unsigned id;
};

// The entries of an access ACL (version 2, 8 bytes each); empty when the
// value is not one.
inline std::vector<SAclEntry> AclEntries(const std::string& value)
{
    std::vector<SAclEntry> entries;
    if (value.size() < 4 || Le(value, 0, 4) != 2 || (value.size() - 4) % 8 != 0) return entries;
    for (size_t at = 4; at < value.size(); at += 8)
        entries.push_back({Le(value, at, 2), Le(value, at + 2, 2), Le(value, at + 4, 4)});
    return entries;
}

enum : unsigned { kUserObj = 1, kUser = 2, kGroupObj = 4, kGroup = 8, kMask = 16, kOther = 32 };

// The r, w, x bits (4, 2, 1) the permission check gives the user.
inline unsigned Permitted(const SUser& user, const SInode& inode)
{
    const unsigned mode = inode.mode & 0777;
    const std::vector<SAclEntry> acl = AclEntries(inode.accessAcl);
    if (user.uid == inode.uid) return (mode >> 6) & 7;
    if (acl.empty()) return user.groups.count(inode.gid) != 0 ? (mode >> 3) & 7 : mode & 7;
    // With an ACL the mode's group bits are its mask (or its owning group's
    // entry where it has no mask); the owner's and others' bits are theirs.
    unsigned mask = 7;
    bool hasMask = false;
    for (const SAclEntry& e : acl)
        if (e.tag == kMask) {
            mask = e.perm & 7;
            hasMask = true;
        }
    if (hasMask) mask &= (mode >> 3) & 7;
    for (const SAclEntry& e : acl)
        if (e.tag == kUser && e.id == user.uid) return e.perm & mask;
    bool inAGroup = false;
    unsigned groupBits = 0;
    for (const SAclEntry& e : acl) {
        const bool matches = (e.tag == kGroupObj && user.groups.count(inode.gid) != 0) ||
                             (e.tag == kGroup && user.groups.count(e.id) != 0);
        if (!matches) continue;
        inAGroup = true;
        groupBits |= (e.tag == kGroupObj && !hasMask ? (mode >> 3) & 7 : e.perm & mask);
    }
    return inAGroup ? groupBits : mode & 7;
}

// The capabilities a file capability gives whoever runs the file: its
// permitted set (revision 2 or 3; a run with an empty inheritable set gets
// no more).
inline uint64_t FileCapabilities(const std::string& value)
{
    if (value.size() < 20) return 0;
    const uint32_t revision = Le(value, 0, 4) & 0xFF000000u;
    if (revision != 0x02000000u && revision != 0x03000000u) return 0;
    return static_cast<uint64_t>(Le(value, 4, 4)) | (static_cast<uint64_t>(Le(value, 12, 4)) << 32);
}

} // namespace detail

inline void PutLe(std::string& out, uint64_t v, int size)
{
    for (int k = 0; k < size; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

// A POSIX ACL's value as the kernel keeps it: version 2, then entries of
// (tag, perm, id), little-endian.
inline std::string AclValue(std::initializer_list<std::array<uint32_t, 3>> entries)
{
    std::string out;
    PutLe(out, 2, 4);
    for (const auto& e : entries) {
        PutLe(out, e[0], 2);
        PutLe(out, e[1], 2);
        PutLe(out, e[2], 4);
    }
    return out;
}
constexpr uint32_t kNoId = 0xFFFFFFFFu; // the id of an ACL entry that names none

// A file capability's value: revision 2, effective, the permitted set
// given, none inheritable.
inline std::string CapabilityValue(uint64_t permitted)
{
    std::string out;
    PutLe(out, 0x02000001, 4);
    PutLe(out, permitted & 0xFFFFFFFFu, 4);
    PutLe(out, 0, 4);
    PutLe(out, permitted >> 32, 4);
    PutLe(out, 0, 4);
    return out;
}

// The rights user has over inode. Root reads and writes anything, and runs
// a file with an execute bit for anyone.
inline SRights RightsOf(const SUser& user, const SInode& inode)
{
    SRights out;
    const bool root = user.uid == 0;
    const bool folder = S_ISDIR(inode.mode);
    if (S_ISLNK(inode.mode)) {
        // A link's mode is nothing; its owner is all it has.
        if (user.uid == inode.uid) out.rights = kOwn;
        return out;
    }
    const unsigned bits = root ? 6u | ((folder || (inode.mode & 0111) != 0) ? 1u : 0u) : detail::Permitted(user, inode);
    if (bits & 4) out.rights |= kRead;
    if (bits & 1) out.rights |= kRun;
    if (user.uid == inode.uid) out.rights |= kOwn;
    if (folder) {
        // Entries are made and renamed by who may write and search it; in a
        // sticky folder only its owner's entries and their own.
        if ((bits & 3) == 3) {
            out.rights |= kWrite;
            if (!(inode.mode & S_ISVTX) || root || user.uid == inode.uid) out.rights |= kRenameAny;
        }
        return out;
    }
    if (bits & 2) out.rights |= kWrite;
    if (!S_ISREG(inode.mode) || !(out.rights & kRun)) return out;
    // What a run of it is: the set-id bits (a set-group-id bit counts only
    // with the group's execute bit) and the file's capabilities.
    if ((inode.mode & S_ISUID) && inode.uid != user.uid) out.runAsUsers.insert(inode.uid);
    if ((inode.mode & S_ISGID) && (inode.mode & S_IXGRP) && user.groups.count(inode.gid) == 0)
        out.runAsGroups.insert(inode.gid);
    const bool runsAsRoot = root || ((inode.mode & S_ISUID) && inode.uid == 0);
    out.capabilities = runsAsRoot ? kAllCapabilities : detail::FileCapabilities(inode.capability);
    return out;
}

// What a file gets that creator makes with every permission bit asked for
// (0777) in folder, whose default ACL is defaultAcl (as the kernel keeps
// it): that ACL as its access ACL, and the mode it gives; the folder's
// group where the folder is set-group-id. A default ACL lends these rights
// to what is made in the folder, whatever mode a later step sets (a mode
// step widens the mask). Where defaultAcl is no ACL, a file of mode 0777.
inline SInode InodeMadeIn(const SInode& folder, const std::string& defaultAcl, unsigned creator = 0)
{
    SInode made;
    made.uid = creator;
    made.gid = (folder.mode & S_ISGID) ? folder.gid : creator;
    const std::vector<detail::SAclEntry> acl = detail::AclEntries(defaultAcl);
    if (acl.empty()) {
        made.mode = S_IFREG | 0777;
        return made;
    }
    unsigned owner = 0, group = 0, other = 0;
    bool masked = false;
    for (const detail::SAclEntry& e : acl) {
        if (e.tag == detail::kUserObj) owner = e.perm & 7;
        if (e.tag == detail::kGroupObj && !masked) group = e.perm & 7;
        if (e.tag == detail::kMask) {
            group = e.perm & 7;
            masked = true;
        }
        if (e.tag == detail::kOther) other = e.perm & 7;
    }
    made.mode = S_IFREG | (owner << 6) | (group << 3) | other;
    // Three entries are the mode alone: the kernel keeps no access ACL then.
    if (acl.size() > 3) made.accessAcl = defaultAcl;
    return made;
}

// What an owner who is not root can do on their own inode on their own:
// any mode and ACL for anyone, their own set-user-id, a set-group-id bit for
// a group they are in; no capability.
inline SRights WhatItsOwnerCouldGive(const SUser& owner, const SInode& inode)
{
    SRights out;
    out.rights = kRead | kWrite | kRun | kRenameAny;
    if (S_ISREG(inode.mode)) {
        out.runAsUsers.insert(owner.uid);
        out.runAsGroups.insert(owner.groups.begin(), owner.groups.end());
    }
    return out;
}

// The rights in after that are not in allowed, as text ("" when none).
inline std::string Gains(const SRights& allowed, const SRights& after)
{
    std::string out;
    const unsigned gained = after.rights & ~allowed.rights;
    const char* names[] = {"read", "write", "run", "own", "rename any entry"};
    for (unsigned k = 0; k < 5; ++k)
        if (gained & (1u << k)) out += std::string(out.empty() ? "" : ", ") + names[k];
    for (unsigned u : after.runAsUsers)
        if (allowed.runAsUsers.count(u) == 0)
            out += (out.empty() ? "" : ", ") + std::string("run as user ") + std::to_string(u);
    for (unsigned g : after.runAsGroups)
        if (allowed.runAsGroups.count(g) == 0)
            out += (out.empty() ? "" : ", ") + std::string("run as group ") + std::to_string(g);
    if (after.capabilities & ~allowed.capabilities) {
        char text[32];
        const uint64_t capabilities = after.capabilities & ~allowed.capabilities;
        snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(capabilities));
        out += (out.empty() ? "" : ", ") + std::string("capabilities ") + text;
    }
    return out;
}

} // namespace rights
