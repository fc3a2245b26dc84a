// A file's ACLs, extended attributes, inode flags and GPFS ACL as one block of
// records in the backup stream: read from a file on backup, packed into the
// block, unpacked from it on restore and applied to the restored file.
//
// Road of one file. Backup: Helper::getInstance(), get(path), optionally
// InjectOneXATTRInToBackupStream, getNetworkBufferSize(), a buffer of that
// size, toNetworkBuffer(); the block is stored with bit 56 of the stream's
// flag word set. Restore: a new helper, fromNetworkBuffer(block, length,
// flags), set(path), the restore process's own changes (owner, times), then
// PostSet(path) when IsPostSetRequired(); delete the helper. A helper serves
// one file: what set() queues for PostSet is never cleared.
//
// Results are ints (0 success, -1 failure, or a positive errno value where a
// system call's error is passed on) with an errno-style code in errorCode and
// a text in errorText; isCritical() tells whether a failure matters. Nothing
// is thrown to the caller.
//
// Callers must know:
// - set() and PostSet() apply every attribute, ACL and inode flag that the
//   target takes, also after one was refused. Each refused one is named in
//   errorText: "<system text> for:<name>" for a refusal that fails the file,
//   joined by "; ", then "Operation not supported for attributes:" with the
//   names refused as unsupported joined by ", " (inode flags as "flag "
//   followed by lsattr's long name, e.g. "flag No_COW"). errorCode and the
//   result are those of the first refusal that fails the file; with only
//   unsupported ones errorCode is 95 (EOPNOTSUPP) and the result 0. A clean
//   set() or PostSet() leaves errorCode 0 and errorText empty.
// - Inode flags: only the flags chattr sets travel; the bits the kernel keeps
//   for itself (extents, inline data, huge file, encrypted, verity, casefold
//   and the like) are dropped from the stored word, and the target keeps its
//   own. A target that refuses the word gets its flags one at a time; a file
//   system without inode flags (ramfs, FUSE) refuses each of them.
// - The immutable and append-only inode flags are applied by PostSet, after
//   the restore process's own changes (which they would refuse), so a block
//   carrying them makes IsPostSetRequired() true.
// - Symbolic links get neither inode flags nor POSIX ACLs, read or written:
//   both would act on the link's target.
// - By path, every operation opens the item once and makes all its calls on
//   that descriptor: a regular file or folder opened for reading, anything
//   else (link, device, FIFO, socket) never opened for reading but held by
//   an O_PATH descriptor and named as /proc/self/fd/N (/proc must be
//   mounted), which reaches the item itself. get() opens the entry at the
//   path without following a link at its name (a path longer than PATH_MAX
//   from folder to folder, as the system would resolve it) and, given the
//   scan's status, reads only that very entry (same device, inode and file
//   type; else it returns ESTALE and reads nothing); set(), PostSet(),
//   setOneXATTR(), truncateOneXATTR() and truncateLinuxExtAttribute() act
//   only on the item the restore made, reached from the job's destination
//   (see setRestoreDestination).
// - By path, the names only root may set on an item of its own
//   ("security.*", "trusted.*") go only to the job's own item at that name
//   (one it made, opened for its data or was told the caller wrote) or to
//   one of root's or the service user's found where no other user could
//   have moved it; "security.capability" only to an item of root's or the
//   service user's either way, or to the job's own file its owner step gave
//   away, and only once the file's owner step succeeded (before it, the job
//   keeps it for that step: filemeta/RestoreGrant.h). The inode flags only
//   root may set (immutable, append-only)
//   go where those names go: on another user's item they would take from
//   its owner what they could not take back. Any other item gets from set()
//   only what its owner could set (user.*, the ACLs, the other flags) and
//   EPERM for each of those names and flags (named in errorText, the rest
//   applied); it keeps the ones it has (the truncation
//   leaves them), and setOneXATTR() and truncateOneXATTR() refuse them
//   (EPERM). PostSet() sets what set() queued (the flags only root may set
//   judged again) only on the job's own item or one where no other user
//   could have moved it. The attributes the item
//   already has are removed, but those the block sets again are replaced in
//   place (and removed after when set does not set them after all).
// - The settings "MLSHOOK" (a file that is read) and "sGpfsBin" (a folder
//   whose library is loaded) of section "FileSystemAgent" must name
//   root-owned paths; an "sGpfsBin" that is not an absolute folder once its
//   trailing "/" are trimmed ("bin", "/", "//") is refused
//   (GPFS support stays off and the reason is logged).
// - Blocks come from backup media: a block whose records or items do not lie
//   inside it is refused whole (errorCode 22, result -1, empty record set).
//
// libacl is loaded at run time ("libacl.so.1") by the first LinuxHelper of a
// process, never linked; without it ACL support is off, and packing and
// unpacking do nothing. A helper is used by one thread at a time.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class EvDebug;

// libacl's ACL handle, as <sys/acl.h> declares it.
struct __acl_ext;
typedef struct __acl_ext* acl_t;

// One item of an attribute-list record: a 4-byte big-endian length, the
// bytes, zero padding so that the bytes take a multiple of 8. Returns the
// bytes written, 4 + length rounded up to a multiple of 8.
int serializeData(char* destination, const char* source, int length);
// Reads one item: its length into *length, its bytes into destination (of
// capacity bytes); returns the bytes consumed, or -1 (nothing copied) when
// the length is negative or larger than capacity. The source must hold the
// whole item; the bounded form below checks that too.
int deserializeData(char* source, char* destination, int* length, int capacity);
// The same for an item that must lie within the remaining bytes of source.
int deserializeData(const char* source, long long remaining, char* destination, int* length, int capacity);

namespace KxACL {

// One record of the block.
class Info {
public:
    Info() {}
    ~Info();
    Info(const Info& other);
    Info& operator=(const Info& other);
    Info(Info&& other) noexcept;
    Info& operator=(Info&& other) noexcept;

    unsigned short type = 0; // 3 POSIX ACL, 12 attribute list, 16 inode flags, 18 GPFS ACL
    unsigned short mode = 0; // ACL records: 0 access ACL, else default ACL
    int cnt = 0;             // elements; 1 in every record this system makes
    int size = 0;            // bytes of one element
    int extra = 0;           // carried through unchanged

    char* data() const { return m_data; }
    // cnt * size rounded up to a multiple of 8; 0 when that is negative or
    // does not fit an int.
    int dataSize() const;
    // The bytes the record owns (which may be fewer than dataSize() for a
    // record built by hand).
    int bufferSize() const { return m_length; }
    // Replaces the buffer by length bytes (copied from buffer when given);
    // length 0 leaves the record without buffer. False when memory runs out
    // (the record is then without buffer).
    bool setData(const void* buffer, int length);

private:
    char* m_data = nullptr;
    int m_length = 0;
};

// One extended attribute queued for PostSet; value holds raw bytes.
struct ExtAtributeInfo {
    std::string name;
    std::string value;
    int size = 0;
};

// Accepted by one overload of getInstance; its value does not matter.
enum Type { TypeDefault = 0, TypeLinux = 1 };

class Helper {
public:
    // A new helper, owned by the caller: the no-op helper when the marker
    // file "/tmp/ACLDEBUG_OFFHOOK" was there (a regular file, not a link,
    // owned by root or by the effective user, writable by neither group nor
    // others) at the first call of the process, otherwise the Linux helper.
    static Helper* getInstance();
    static Helper* getInstance(Type type);
    static int GetOptions() { return multipleOptions; }

    virtual ~Helper();

    virtual bool canUseHandle() { return true; }
    virtual int set(const char* path, bool flag);
    virtual int set(int fd);
    virtual int get(const char* path, bool flag, struct stat* status);
    virtual int get(int fd);
    virtual bool isCritical();
    virtual int getHeaderType() = 0;
    virtual int set(const char* path, const std::string& text, bool flag);
    virtual int set(int fd, const std::string& text);
    virtual int get(const char* path, std::string& text, bool flag, struct stat* status);
    virtual int get(int fd, std::string& text);
    virtual int setOneXATTR(const char* path, const char* name, const char* value, size_t size);
    virtual int getOneXATTR(const char* path, const char* name, char* buffer, size_t size);
    virtual int truncateOneXATTR(const char* path, const char* name);
    virtual bool isXATTRSupported(const char* path);
    virtual bool IsPostSetRequired() { return postSetRequired; }
    virtual int PostSet(const char* path, bool flag);
    virtual int PostSet(int fd);
    virtual int DoesBackupHaveACL();
    virtual bool isEndUserAccessSupported() { return _isEndUserAccessSupported; }
    // The web console's text of the file's owner, group and other
    // permissions: entries "A<" SID "|" rwx-digits ">". 0, or -1 with text
    // unchanged.
    virtual int getaclforwebconsole(const char* path, std::string& text, bool flag, struct stat* status,
                                    unsigned long identityArgument);
    virtual bool IsInDomain() { return false; }
    virtual int convertOld2New(void* buffer, size_t length, long long flags) = 0;

    // The block's length: 16 + dataSize() for every record with cnt > 0 and
    // dataSize() > 0, the same records that toNetworkBuffer writes.
    int getNetworkBufferSize();
    // Packs the record set; returns the block's length, 0 when ACL support is
    // off, -1 (errorCode 22, nothing written) when length is too small.
    int toNetworkBuffer(void* buffer, size_t length);
    // Replaces the record set by the block's records (bit 56 of flags set:
    // this record layout; clear: the older layout of two ACLs). 0, or -1 with
    // errorCode 22 and an empty set when the block is malformed.
    int fromNetworkBuffer(void* buffer, size_t length, uint64_t flags);
    // Adds one attribute (zero-terminated name and value) to the set's
    // attribute-list record; 0, or -1 when memory runs out.
    int InjectOneXATTRInToBackupStream(const char* path, const char* name, char* value);

    // One record at position when its cnt > 0 and dataSize() > 0; returns
    // the position after what was written.
    char* addInfoToBuffer(char* position, Info& record);
    // Reads one record at position, trusting the buffer to hold it whole;
    // returns the position after it (null when the header is malformed).
    char* fillInfoFromBuffer(char* position, Info& record);

    int errorCode = 0;
    std::string errorText;
    EvDebug* debug = nullptr;
    int debugLevel = 0;
    Info accessAclInfo;
    Info defaultAclInfo;
    std::vector<Info> infoVector;
    bool postSetRequired = false;
    // The restore's destination as this helper was last given it (for
    // texts); empty until named.
    std::string restoreDestination;

    // Names the restore job of the folder it writes into, for every step
    // of the job (as KxLongPathHandler::SetJobDestination, walked afresh;
    // "" ends every job of the process), joining it: no stream of the job
    // begins here (see filemeta/RestoreJob.h).
    // set(), PostSet(), setOneXATTR(), truncateOneXATTR() and
    // truncateLinuxExtAttribute() by path reach the item from there as the
    // data step did (KxLongPathHandler::OpenRestoredItem): no link below the
    // destination nor at the name, and never another item where the job
    // made one; on an item the job did not make, of root's or the service
    // user's, they act only where no other user could have moved it (EPERM,
    // errorText saying what was refused and why); a link in the way fails
    // the call (ELOOP), nothing applied. A refused destination leaves its
    // errorCode and errorText here.
    void setRestoreDestination(const std::string& destination);

    // Process-wide: libacl once loaded (or the failed-load marker), whether
    // it was loaded with all its functions, and what the using process sets.
    static std::atomic<void*> _acl_handle;
    static std::atomic<bool> _isAclSupported;
    static bool _isEndUserAccessSupported;
    // 0x8 the file system is GlusterFS, 0x10 GPFS ACLs are read.
    static int multipleOptions;

protected:
    Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    void clearRecordSet();
    // Empties the set and records a malformed block.
    int refuseBlock(const char* why);
    char* fillInfoFromBuffer(const char* position, const char* end, Info& record);

    friend class LinuxHelper;
};

class LinuxHelper : public Helper {
public:
    LinuxHelper();
    ~LinuxHelper() override;

    using Helper::get;
    using Helper::set;
    bool canUseHandle() override;
    int set(const char* path, bool flag) override;
    int set(int fd) override;
    int get(const char* path, bool flag, struct stat* status) override;
    int get(int fd) override;
    int getHeaderType() override { return 0x2345678C; }
    int setOneXATTR(const char* path, const char* name, const char* value, size_t size) override;
    int getOneXATTR(const char* path, const char* name, char* buffer, size_t size) override;
    int truncateOneXATTR(const char* path, const char* name) override;
    bool isXATTRSupported(const char* path) override;
    int PostSet(const char* path, bool flag) override;
    int PostSet(int fd) override;
    int DoesBackupHaveACL() override;
    int convertOld2New(void* buffer, size_t length, long long flags) override;
    virtual int truncateLinuxExtAttribute(const char* path, bool flag);
    virtual int truncateLinuxExtAttribute(int fd);

    // *out becomes libacl's ACL of the record's external form (the caller
    // frees it), or null when the record is not a whole external form.
    void Info2acl(Info& record, acl_t* out);
    void acl2Info(Info& record, acl_t acl);

    std::vector<ExtAtributeInfo> postSetList;

    static int (*_acl_set_file)(const char*, int, acl_t);
    static int (*_acl_set_fd)(int, acl_t);
    static acl_t (*_acl_get_file)(const char*, int);
    static acl_t (*_acl_get_fd)(int);
    static ssize_t (*_acl_size)(acl_t);
    static int (*_acl_free)(void*);
    static acl_t (*_acl_copy_int)(const void*);
    static ssize_t (*_acl_copy_ext)(void*, acl_t, ssize_t);

private:
    struct Target; // a path or a descriptor, and how to name it in texts
    int setCommon(const Target& target);
    int getCommon(const Target& target, const struct stat* status, bool flag);
    // Removes the item's attributes but user.VSTUB; those named in setAgain
    // are left for set to replace, in m_replacing.
    int truncateCommon(const Target& target, const std::vector<std::string>* setAgain = nullptr);
    // The names the block's attribute records set (not those set skips).
    std::vector<std::string> NamesSetAgain();
    // What an operation does to the item: set the block, remove every
    // attribute, set or remove the attribute name (value, size).
    enum class EChange { kNothing, kSetBlock, kRemoveAll, kSetOne, kRemoveOne };
    // The item the restore made at path, held by one descriptor
    // (KxLongPathHandler::OpenRestoredItem); false with errno when it cannot
    // be reached or another item stands at its name, or when change would
    // give a right over it that the rule refuses (RestoreMetadataStep::MayAct):
    // on another user's item the job did not make, it widens where it gives
    // anyone a right (an ACL entry for anyone but its owner, an ACL taken
    // off by name or by a value without entries, whose mask then gives the
    // group its bits, a GPFS ACL, whose entries cannot be read; a user.*
    // attribute decides no one's access and widens nothing).
    bool openRestored(const char* path, Target& target, EChange change = EChange::kNothing,
                      const char* name = nullptr, const char* value = nullptr, size_t size = 0);
    // Whether change widens the item held by fd (byPath: an O_PATH one;
    // isLink: a link, which takes no GPFS ACL).
    bool widens(EChange change, int fd, bool byPath, bool isLink, const char* name, const char* value,
                size_t size) const;
    // The same, false with errorCode and errorText.
    bool reachRestored(const char* path, Target& target, EChange change = EChange::kNothing);
    // errorCode and errorText of a failed openRestored (errno); false.
    bool reachRestoredFailed(const char* path);
    int postSetCommon(const Target& target);
    void applyAttributes(const Target& target, Info& record);
    void applyFlags(const Target& target, unsigned word, bool post);
    void applyAcls(const Target& target);
    int applyAcl(const Target& target, Info& slot, int aclType);
    void applyGpfs(const Target& target);

    // What applying refused: start() before set/PostSet, refuse() for each
    // refusal (result: what the call returns when it is the first that fails
    // the file), finish() makes errorCode, errorText and the result.
    void start();
    void refuse(int error, const std::string& name, int result);
    void refuseWith(int error, const std::string& text, int result);
    int finish();
    int m_firstError = 0;
    int m_firstResult = 0;
    std::string m_failed;
    std::string m_unsupported;

    // The immutable and append-only bits of the block's flag record, held
    // back for PostSet, and the flags that set() got onto the file.
    // Attributes the item had that set is to replace: those still here
    // after the block's attributes were applied are removed.
    std::vector<std::string> m_replacing;

    bool m_flagsHeld = false;
    unsigned m_heldFlags = 0;
    unsigned m_flagsSet = 0;
    // The item may not take the flags only root sets: it keeps the ones it
    // has, and gets none of the block's.
    bool m_rootsFlagsKept = false;
};

class DummpyHelper : public Helper {
public:
    DummpyHelper();
    int getHeaderType() override { return static_cast<int>(0xABCD1234u); }
    bool isXATTRSupported(const char*) override { return false; }
    int convertOld2New(void*, size_t, long long) override { return 0; }
};

// The process's GPFS ACL reader and writer over the IBM GPFS library,
// loaded at run time. The last error is kept per thread, so that a thread
// reads the error of its own call.
class CGpfsHelper {
public:
    static CGpfsHelper* GetGpfsHelper();
    bool IsGpfsAclSupported() const { return supported; }
    // 0 with record filled (type 18), or -1; getLastErrno() 0 means the
    // file has no GPFS ACL (nothing to report).
    int get(const char* path, Info& record);
    int set(const char* path, void* aclBuffer);
    int getLastErrno() const;
    const char* getLastError() const;

private:
    CGpfsHelper();
    CGpfsHelper(const CGpfsHelper&) = delete;
    CGpfsHelper& operator=(const CGpfsHelper&) = delete;
    void setLastError(int error, const std::string& text);

    int (*m_getacl)(const char*, int, void*) = nullptr;
    int (*m_putacl)(const char*, int, void*) = nullptr;
    void* m_handle = nullptr;
    bool supported = false;
};

// The permission digits (read, write, execute) of one class of the mode:
// "U" owner, "G" group, "O" others; "000" for any other class.
std::string GetPerms(const unsigned int& mode, const std::string& userClass);

// Appends the decimal number to the text.
std::string operator+=(std::string& text, int number);

// Process-wide, read once at the first refused attribute: the MLS level
// added to a refused SELinux context ("" when none), and whether refused
// contexts are passed over ("ignore").
extern std::atomic<const char*> mlsHook;
extern std::atomic<bool> ignoreXATTR_errors;

// The Gluster-internal attributes (and the SELinux label) that a GlusterFS
// restore does not set.
bool ShouldSkipThisAttributeOnGluster(const std::string& name);
// Whether the name is the stub marker "user.KxStubFile".
bool isXattrFiltered(const char* name);

} // namespace KxACL
