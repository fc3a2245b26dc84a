// The record set, its block form, the helper variants with their process-wide
// set-up, the GPFS object and the web-console text. Reading and applying a
// file's metadata are in KxFsACLLinux.cpp.
#include "filemeta/Unix/KxFsACL.h"

#include "config/PlatformInfo.h"
#include "foundation/ByteOrder.h"
#include "foundation/FXLock.h"
#include "foundation/FXPath.h"
#include "foundation/FXString.h"
#include "foundation/UtfPath.h"
#include "identity/KXSIDInfo.h"
#include "logging/LogWriter.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// The header fills offsets 0 to 11: type, mode, cnt and extra as 16-bit words, then size as a
// 32-bit word, each in network byte order. Bytes 12 to 15 are written as zeros and not read back.
const long long kRecordHeader = 16;

// An item's bytes on the wire: the length word and the bytes padded to 8.
long long ItemBytes(long long length) { return 4 + ((length + 7) / 8) * 8; }

// Stands in for a library handle after a failed dlopen. It is not null, so the LinuxHelper
// constructor sees that the load was tried and does not try again.
void* const kFailedLoad = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

const char* const kMarkerFile = "/tmp/ACLDEBUG_OFFHOOK";

// Whether the marker asks for the no-op helper. Anyone can create a file in
// the temporary folder, so only a plain file of root or of this user that no
// one else may change counts.
bool MarkerHonoured()
{
    // lstat, not stat: a symbolic link then fails the regular-file test, even where it points to a
    // file of root.
    struct stat st;
    if (lstat(kMarkerFile, &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || (st.st_uid != 0 && st.st_uid != geteuid()) ||
        (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        KXLOG(1, "ignoring %s: not a regular file of root or of this user, or writable by others", kMarkerFile);
        return false;
    }
    KXLOG(-1, "%s is present: ACLs, extended attributes and inode flags are neither backed up nor restored "
              "by this process", kMarkerFile);
    return true;
}

} // namespace

// Writes one item and returns the bytes it took. The destination must have room for
// ItemBytes(length): a length of 5 takes 4 + 8 = 12 bytes, 8 takes 12 as well, and 9 takes 20. The
// padding is zeroed, so no stale memory goes out. A length of zero or less writes the length word
// alone.
int serializeData(char* destination, const char* source, int length)
{
    uint32_t word = htonl(static_cast<uint32_t>(length));
    memcpy(destination, &word, 4);
    if (length <= 0) return 4;
    memcpy(destination + 4, source, length);
    int total = static_cast<int>(ItemBytes(length));
    memset(destination + 4 + length, 0, total - 4 - length);
    return total;
}

// For a source whose size the caller does not know: the item's own length serves as the bytes
// remaining, so just a negative length or one above capacity is refused. The caller must be sure
// that the source holds the whole item.
int deserializeData(char* source, char* destination, int* length, int capacity)
{
    uint32_t word = 0;
    memcpy(&word, source, 4);
    long long itemLength = static_cast<int32_t>(ntohl(word));
    return deserializeData(source, ItemBytes(itemLength < 0 ? 0 : itemLength), destination, length, capacity);
}

// Returns the bytes consumed, padding included, so that the caller can step to the next item, or
// -1. On -1 neither the destination nor the length has been touched.
int deserializeData(const char* source, long long remaining, char* destination, int* length, int capacity)
{
    if (remaining < 4) return -1;
    uint32_t word = 0;
    memcpy(&word, source, 4);
    // Read as signed, so that a word with its top bit set turns negative and is refused below
    // instead of passing for a huge size.
    long long itemLength = static_cast<int32_t>(ntohl(word));
    // Capacity guards the destination, remaining guards the source. The padding must be there too:
    // an item of 5 bytes needs 12 remaining, and with 9 it is refused although its 5 bytes are
    // present.
    if (itemLength < 0 || itemLength > capacity || ItemBytes(itemLength) > remaining) return -1;
    *length = static_cast<int>(itemLength);
    if (itemLength > 0) memcpy(destination, source + 4, itemLength);
    return static_cast<int>(ItemBytes(itemLength));
}

namespace KxACL {

// ---- Info

Info::~Info() { free(m_data); }

// A deep copy, since each record frees its own buffer. If the allocation fails, the copy keeps cnt
// and size but owns no bytes; addInfoToBuffer writes zeros for such a record.
Info::Info(const Info& other)
    : type(other.type), mode(other.mode), cnt(other.cnt), size(other.size), extra(other.extra)
{
    setData(other.m_data, other.m_data != nullptr ? other.m_length : 0);
}

Info& Info::operator=(const Info& other)
{
    // setData frees the old buffer before it copies, so a self-assignment would read freed memory
    // without this test.
    if (this != &other) {
        type = other.type;
        mode = other.mode;
        cnt = other.cnt;
        size = other.size;
        extra = other.extra;
        setData(other.m_data, other.m_data != nullptr ? other.m_length : 0);
    }
    return *this;
}

Info::Info(Info&& other) noexcept
    : type(other.type), mode(other.mode), cnt(other.cnt), size(other.size), extra(other.extra),
      m_data(other.m_data), m_length(other.m_length)
{
    // The source must let go of the buffer, or both destructors would free it. Its cnt and size
    // stay as they were, so a moved-from record announces bytes it no longer owns and must be
    // reset before it is used again.
    other.m_data = nullptr;
    other.m_length = 0;
}

Info& Info::operator=(Info&& other) noexcept
{
    if (this != &other) {
        // The target's old buffer goes first, as its pointer is overwritten below.
        free(m_data);
        type = other.type;
        mode = other.mode;
        cnt = other.cnt;
        size = other.size;
        extra = other.extra;
        m_data = other.m_data;
        m_length = other.m_length;
        other.m_data = nullptr;
        other.m_length = 0;
    }
    return *this;
}

// The record's data bytes in the block, rounded up to 8: cnt 3 and size 5 give 15, hence 16. The
// product is formed in 64 bits, and a negative one, or one that could pass INT_MAX once rounded,
// gives 0, which the block writer takes as nothing to write.
int Info::dataSize() const
{
    long long bytes = static_cast<long long>(cnt) * size;
    if (bytes < 0 || bytes > INT_MAX - 7) return 0;
    return static_cast<int>((bytes + 7) / 8 * 8);
}

// Replaces the buffer with one of the given length. With a null source the new bytes are left
// uninitialised for the caller to fill; a length of zero or less just empties the record and
// succeeds. False means that memory ran out and the record is now empty. The source must not lie
// in the record's own buffer, which is freed first.
bool Info::setData(const void* buffer, int length)
{
    free(m_data);
    m_data = nullptr;
    m_length = 0;
    if (length <= 0) return true;
    m_data = static_cast<char*>(malloc(length));
    if (m_data == nullptr) return false;
    m_length = length;
    if (buffer != nullptr) memcpy(m_data, buffer, length);
    return true;
}

// ---- Helper: process-wide values

std::atomic<void*> Helper::_acl_handle{nullptr};
// Shared by the whole process. LinuxHelper sets it once all the libacl functions are found, and
// DummpyHelper clears it. The block and ACL conversions test it first and do nothing while it is
// false.
std::atomic<bool> Helper::_isAclSupported{false};
bool Helper::_isEndUserAccessSupported = false;
int Helper::multipleOptions = 0;

// Filled by the first LinuxHelper and null until then, so a call through one of these must come
// after a test of _isAclSupported.
int (*LinuxHelper::_acl_set_file)(const char*, int, acl_t) = nullptr;
int (*LinuxHelper::_acl_set_fd)(int, acl_t) = nullptr;
acl_t (*LinuxHelper::_acl_get_file)(const char*, int) = nullptr;
acl_t (*LinuxHelper::_acl_get_fd)(int) = nullptr;
ssize_t (*LinuxHelper::_acl_size)(acl_t) = nullptr;
int (*LinuxHelper::_acl_free)(void*) = nullptr;
acl_t (*LinuxHelper::_acl_copy_int)(const void*) = nullptr;
ssize_t (*LinuxHelper::_acl_copy_ext)(void*, acl_t, ssize_t) = nullptr;

// Without this overload, adding an int to a string would convert it to a single character: 65
// would append "A", where this appends "65". The result is a copy of the text, not a reference to
// it.
std::string operator+=(std::string& text, int number)
{
    text += std::to_string(number);
    return text;
}

// ---- Helper: factory and defaults

Helper* Helper::getInstance()
{
    // Checked once per process: a marker made or removed later changes nothing, so one process
    // does not mix the two kinds of helper.
    static const bool offHook = MarkerHonoured();
    if (offHook) return new DummpyHelper();
    return new LinuxHelper();
}

// The requested type is ignored; the marker alone decides which helper is made.
Helper* Helper::getInstance(Type) { return getInstance(); }

Helper::Helper() : debug(new EvDebug(nullptr)) { debugLevel = debug->getDebugLevel(); }

Helper::~Helper() { delete debug; }

// Called before a read or a load, so that records of the previous file cannot end up among those
// of the next.
void Helper::clearRecordSet()
{
    accessAclInfo = Info();
    defaultAclInfo = Info();
    infoVector.clear();
}

// The base versions of set, get and PostSet touch no file and report success. A helper that does
// not override them lets a backup or restore go on without metadata.
int Helper::set(const char*, bool)
{
    errorCode = 0;
    return 0;
}

int Helper::set(int)
{
    errorCode = 0;
    return 0;
}

int Helper::get(const char*, bool, struct stat*)
{
    // Even a get that reads nothing empties the record set; the block size computed afterwards is
    // then 0 and not that of an earlier file.
    clearRecordSet();
    errorCode = 0;
    return 0;
}

int Helper::get(int)
{
    clearRecordSet();
    errorCode = 0;
    return 0;
}

// These three codes say that the call, the attribute or the file system's support is absent, which
// need not stop the work on a file. Any other value counts as critical, 0 included, so the
// question makes sense only after a failure.
bool Helper::isCritical() { return errorCode != ENOSYS && errorCode != ENODATA && errorCode != EOPNOTSUPP; }

int Helper::set(const char*, const std::string&, bool)
{
    errorCode = 0;
    return 0;
}

int Helper::set(int, const std::string&)
{
    errorCode = 0;
    return 0;
}

int Helper::get(const char*, std::string& text, bool, struct stat*)
{
    text.clear();
    errorCode = 0;
    return 0;
}

int Helper::get(int, std::string& text)
{
    text.clear();
    errorCode = 0;
    return 0;
}

int Helper::setOneXATTR(const char*, const char*, const char*, size_t)
{
    errorCode = 0;
    return 0;
}

int Helper::getOneXATTR(const char*, const char*, char*, size_t)
{
    // The caller's value buffer stays as it was: success here does not mean that a value was read.
    errorCode = 0;
    return 0;
}

int Helper::truncateOneXATTR(const char*, const char*)
{
    errorCode = 0;
    return 0;
}

bool Helper::isXATTRSupported(const char*) { return true; }

int Helper::PostSet(const char*, bool)
{
    errorCode = 0;
    return 0;
}

int Helper::PostSet(int)
{
    errorCode = 0;
    return 0;
}

int Helper::DoesBackupHaveACL()
{
    errorCode = 0;
    return 0;
}

// ---- Helper: the block

char* Helper::addInfoToBuffer(char* position, Info& record)
{
    // Writes the record at position and returns where the next one starts. There is no bound to
    // check against, so the buffer must have been sized by getNetworkBufferSize beforehand.
    int total = record.dataSize();
    // The same records must be skipped here as in getNetworkBufferSize, or the bytes written would
    // no longer match the size it announced.
    if (record.cnt <= 0 || total <= 0) return position;
    KXLOG(3, "added buffer: mode:%d type:%d cnt:%d size:%d", record.mode, record.type, record.cnt, record.size);
    // Clears the whole header first, so that the four bytes no field uses go out as zeros and not
    // as leftover memory.
    memset(position, 0, kRecordHeader);
    uint16_t u16 = htons(record.type);
    memcpy(position, &u16, 2);
    u16 = htons(record.mode);
    memcpy(position + 2, &u16, 2);
    // cnt and extra travel in 16 bits, so values from 0 to 65535 come back unchanged.
    u16 = htons(static_cast<uint16_t>(record.cnt));
    memcpy(position + 4, &u16, 2);
    u16 = htons(static_cast<uint16_t>(record.extra));
    memcpy(position + 6, &u16, 2);
    uint32_t u32 = htonl(static_cast<uint32_t>(record.size));
    memcpy(position + 8, &u32, 4);
    // A record built by hand may own fewer bytes than it announces: the rest
    // goes out as zeros, like the padding.
    long long announced = static_cast<long long>(record.cnt) * record.size;
    long long copied = record.data() != nullptr ? std::min<long long>(announced, record.bufferSize()) : 0;
    if (copied > 0) memcpy(position + kRecordHeader, record.data(), copied);
    // Covers both the missing bytes and the padding. With cnt 1 and size 13 the total is 16: a
    // record that owns all 13 bytes gets 3 zeros, one that owns 10 gets 6.
    memset(position + kRecordHeader + copied, 0, total - copied);
    return position + kRecordHeader + total;
}

char* Helper::fillInfoFromBuffer(char* position, Info& record)
{
    return fillInfoFromBuffer(position, nullptr, record);
}

// With end null the buffer is trusted to hold the record.
char* Helper::fillInfoFromBuffer(const char* position, const char* end, Info& record)
{
    // The header must be inside the block before any field is read. Pointers are subtracted, not
    // added to, so no address past the end is formed.
    if (end != nullptr && end - position < kRecordHeader) return nullptr;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    memcpy(&u16, position, 2);
    unsigned short type = ntohs(u16);
    memcpy(&u16, position + 2, 2);
    unsigned short mode = ntohs(u16);
    memcpy(&u16, position + 4, 2);
    int cnt = ntohs(u16);
    memcpy(&u16, position + 6, 2);
    int extra = ntohs(u16);
    memcpy(&u32, position + 8, 4);
    int size = static_cast<int32_t>(ntohl(u32));
    // In 64 bits the product of a 16-bit count and a 31-bit size cannot overflow, so the limit
    // below tests the true value.
    long long bytes = static_cast<long long>(cnt) * size;
    if (size < 0 || bytes > INT_MAX - 7) return nullptr;
    long long total = (bytes + 7) / 8 * 8;
    // The padding has to lie inside the block as well, as the returned position steps over it.
    if (end != nullptr && end - position - kRecordHeader < total) return nullptr;
    // The record is changed only from here on, after the checks, so a header that is refused
    // leaves it as it was.
    record.type = type;
    record.mode = mode;
    record.cnt = cnt;
    record.size = size;
    record.extra = extra;
    // Stores the padded total while cnt and size keep the announced values, so bufferSize may be
    // up to 7 bytes more than the data.
    if (!record.setData(position + kRecordHeader, static_cast<int>(total))) return nullptr;
    KXLOG(3, "loaded buffer: mode:%d type:%d cnt:%d size:%d", mode, type, cnt, size);
    return const_cast<char*>(position) + kRecordHeader + total;
}

// Counts what toNetworkBuffer will write: a header and the padded data for each record that has
// any. An access ACL of 44 bytes alone gives 16 + 48 = 64; an empty default ACL adds nothing.
int Helper::getNetworkBufferSize()
{
    errorCode = 0;
    long long total = 0;
    auto add = [&total](const Info& record) {
        if (record.cnt > 0 && record.dataSize() > 0) total += kRecordHeader + record.dataSize();
    };
    add(accessAclInfo);
    add(defaultAclInfo);
    for (const Info& record : infoVector) add(record);
    int size = total > INT_MAX ? INT_MAX : static_cast<int>(total);
    KXLOG(3, "network buffer size is %d", size);
    return size;
}

int Helper::toNetworkBuffer(void* buffer, size_t length)
{
    // Without ACL support this is a success of zero bytes, not an error.
    if (!_isAclSupported) return 0;
    int needed = getNetworkBufferSize();
    if (buffer == nullptr || static_cast<unsigned long long>(needed) > length) {
        // An empty block stored as a success would lose the file's metadata.
        errorCode = EINVAL;
        errorText = "The buffer for the ACL block is too small: " + std::to_string(length) + " bytes, " +
                    std::to_string(needed) + " needed.";
        return -1;
    }
    char* position = static_cast<char*>(buffer);
    // Access and default ACL are told apart by their mode when the block is read, not by their
    // place. The other records are read back in the order in which they are written here.
    position = addInfoToBuffer(position, accessAclInfo);
    position = addInfoToBuffer(position, defaultAclInfo);
    for (Info& record : infoVector) position = addInfoToBuffer(position, record);
    return needed;
}

// Drops the records loaded so far, so that a block refused halfway leaves no partial set to be
// applied. It returns -1 for the caller to pass on directly.
int Helper::refuseBlock(const char* why)
{
    clearRecordSet();
    errorCode = EINVAL;
    errorText = std::string("Malformed ACL block: ") + why + ".";
    KXLOG(-1, "%s", errorText.c_str());
    return -1;
}

namespace {

// Every item of an attribute-list record lies inside the record, in pairs.
bool AttributeItemsInside(const Info& record)
{
    // The announced bytes without the padding. fillInfoFromBuffer has already made sure that the
    // record owns at least this many.
    long long total = static_cast<long long>(record.cnt) * record.size;
    const char* data = record.data();
    long long offset = 0;
    int items = 0;
    // Walks the items by their length words. A name of 5 bytes and a value of 10 take 12 and 20,
    // so a record of 32 bytes goes 0, 12, 32 and ends exactly. Each step is at least 4 bytes, so
    // the loop ends even when the lengths are zero.
    while (offset < total) {
        if (total - offset < 4) return false;
        uint32_t word = 0;
        memcpy(&word, data + offset, 4);
        long long length = static_cast<int32_t>(ntohl(word));
        if (length < 0 || ItemBytes(length) > total - offset) return false;
        offset += ItemBytes(length);
        ++items;
    }
    // Names and values alternate, so an odd number of items means a name without its value.
    return items % 2 == 0;
}

} // namespace

int Helper::fromNetworkBuffer(void* buffer, size_t length, uint64_t flags)
{
    if (!_isAclSupported) return 0;
    errorCode = 0;
    clearRecordSet();
    // Bit 56 of the flags marks the record layout. Without it the block is taken for the older one
    // of two ACLs in a row.
    if ((flags & 0x0100000000000000ULL) == 0) return convertOld2New(buffer, length, static_cast<long long>(flags));
    // A null buffer of length zero passes and yields an empty record set.
    if (buffer == nullptr && length > 0) return refuseBlock("no buffer");
    const char* position = static_cast<const char*>(buffer);
    const char* end = position + length;
    // Each record moves the position on by at least its 16-byte header, so a record without data
    // cannot hold up the loop.
    while (position < end) {
        Info record;
        const char* next = fillInfoFromBuffer(position, end, record);
        if (next == nullptr) return refuseBlock("a record does not lie inside the block");
        // Checked once at loading, so that later walks over the items of this record do not run
        // past its end.
        if (record.type == 12 && !AttributeItemsInside(record))
            return refuseBlock("an attribute item does not lie inside its record");
        // Types below 10 are the ACLs: mode 0 is the access ACL, any other mode the default one. A
        // second record of the same kind replaces the first; the remaining types are collected in
        // infoVector.
        if (record.type < 10) {
            (record.mode == 0 ? accessAclInfo : defaultAclInfo) = std::move(record);
        } else {
            infoVector.push_back(std::move(record));
        }
        position = next;
    }
    KXLOG(3, "infoVector has %d items.", static_cast<int>(infoVector.size()));
    return 0;
}

// Adds a name and value pair to the first attribute-list record, or makes one when there is none,
// so that the pair goes out with the next block. The value must be a string ending in a null byte,
// as its length is taken with strlen.
int Helper::InjectOneXATTRInToBackupStream(const char*, const char* name, char* value)
{
    int nameLength = static_cast<int>(strlen(name));
    int valueLength = static_cast<int>(strlen(value));
    Info* target = nullptr;
    for (Info& record : infoVector) {
        if (record.type == 12 && record.cnt >= 1) {
            target = &record;
            break;
        }
    }
    long long kept = target != nullptr ? std::min(target->dataSize(), target->bufferSize()) : 0;
    // The 32 spare bytes cover what the two items add to their text: two length words (8), the
    // null byte of the name (1) and at most 7 bytes of padding each (14), 23 in all.
    long long capacity = kept + nameLength + valueLength + 32;
    if (capacity > INT_MAX) return -1;
    char* buffer = static_cast<char*>(calloc(1, capacity));
    if (buffer == nullptr) return -1;
    // The attribute's pairs end where the record's announced bytes do.
    long long used = target != nullptr ? std::min<long long>(static_cast<long long>(target->cnt) * target->size, kept) : 0;
    if (used > 0) memcpy(buffer, target->data(), used);
    // The name is stored with its null byte, the value without one. For "user.a" and "abc" that is
    // 7 and 3 bytes, so each item takes 12 and the pair 24.
    used += serializeData(buffer + used, name, nameLength + 1);
    used += serializeData(buffer + used, value, valueLength);
    Info fresh;
    Info& record = target != nullptr ? *target : fresh;
    bool stored = record.setData(buffer, static_cast<int>(used));
    free(buffer);
    if (!stored) return -1;
    record.size = static_cast<int>(used);
    if (target == nullptr) {
        record.type = 12;
        record.mode = 0;
        record.cnt = 1;
        record.extra = 0;
        infoVector.push_back(std::move(fresh));
    }
    return 0;
}

// ---- The web console

std::string GetPerms(const unsigned int& mode, const std::string& userClass)
{
    unsigned bits;
    // Moves the three bits of the class to the bottom, so that the tests below serve all three.
    // Mode 0754 gives "111" for U, "101" for G and "100" for O; an unknown class gives "000".
    if (userClass == "U") {
        bits = mode >> 6;
    } else if (userClass == "G") {
        bits = mode >> 3;
    } else if (userClass == "O") {
        bits = mode;
    } else {
        return "000";
    }
    std::string perms = "000";
    if (bits & 4) perms[0] = '1';
    if (bits & 2) perms[1] = '1';
    if (bits & 1) perms[2] = '1';
    return perms;
}

// Builds the text from the owner, group and mode bits of the file alone; no ACL is read. A caller
// that has the file's status already passes it and saves a stat call. The text is assigned at the
// very end, so a failure leaves the caller's string unchanged.
int Helper::getaclforwebconsole(const char* path, std::string& text, bool, struct stat* status,
                                unsigned long identityArgument)
{
    struct stat own;
    if (status == nullptr) {
        if (stat_utf(path, &own) != 0) {
            errorCode = errno;
            errorText = FXString::Format("stat(%s) failed, error=%s", path, strerror(errorCode));
            return -1;
        }
        status = &own;
    }
    unsigned int mode = status->st_mode;
    bool folder = S_ISDIR(status->st_mode);
    auto lookupFailed = [&](const CZuError& e) {
        errorCode = errno;
        errorText = std::string("GetSIDForUID() failed while getting SID information on file '") + "'(" + path +
                    "). " + strerror(errorCode);
        KXLOG(3, "GetSidFromId returned error [%s]", e.AsString().c_str());
        return -1;
    };
    std::string sid;
    CZuError e = KXSIDINFO::GetSIDForUID(status->st_uid, identityArgument, sid);
    if (e.IsError()) return lookupFailed(e);
    // The owner's entry is written even when its bits are "000", unlike those of the group and of
    // others.
    std::string entries = "A<" + sid + "|" + GetPerms(mode, "U") + ">";
    // A group gets an entry if it may read, or if it may enter a folder. For a file of mode 0640
    // that gives owner "110" and group "100" with nothing for others; execute permission alone on
    // a plain file gives none.
    if ((mode & S_IRGRP) != 0 || (folder && (mode & S_IXGRP) != 0)) {
        e = KXSIDINFO::GetSIDForGID(status->st_gid, identityArgument, sid);
        if (e.IsError()) return lookupFailed(e);
        entries += "A<" + sid + "|" + GetPerms(mode, "G") + ">";
    }
    // S-1-1-0 is the well-known SID of Everyone, so no lookup is needed here.
    if ((mode & S_IROTH) != 0 || (folder && (mode & S_IXOTH) != 0)) entries += "A<S-1-1-0|" + GetPerms(mode, "O") + ">";
    text = entries;
    return 0;
}

// ---- The variants

DummpyHelper::DummpyHelper()
{
    // The flag is static: clearing it turns the block conversions of the whole process into calls
    // that do nothing and return 0.
    _isAclSupported = false;
    errorText = "platform not supported";
}

namespace {

KxCriticalSection& LoaderLock()
{
    // Made on first use, so the lock exists even if a helper is constructed while static objects
    // are still being set up.
    static KxCriticalSection lock;
    return lock;
}

} // namespace

// The first construction in the process loads libacl and looks up its functions; later ones return
// at once. Only the helper that made the attempt carries the text of a failure, while the others
// show it through _isAclSupported.
LinuxHelper::LinuxHelper()
{
    errorCode = 0;
    if (_acl_handle.load() != nullptr) return;
    KxCriticalSectionLock hold(&LoaderLock());
    // Asked again under the lock, as another thread may have finished the load while this one
    // waited.
    if (_acl_handle.load() != nullptr) return;
    void* handle = dlopen("libacl.so.1", RTLD_LAZY);
    if (handle == nullptr) {
        errorCode = errno;
        const char* why = dlerror();
        errorText = std::string("ACL support library not found.") + (why != nullptr ? why : "");
        _acl_handle = kFailedLoad;
        errorText += " Verify if ACL library has version 1.0.3 or newer, and file system supports ACL.";
        return;
    }
    struct Lookup {
        const char* name;
        void** slot;
    };
    const Lookup lookups[] = {
        {"acl_set_file", reinterpret_cast<void**>(&_acl_set_file)},
        {"acl_set_fd", reinterpret_cast<void**>(&_acl_set_fd)},
        {"acl_get_file", reinterpret_cast<void**>(&_acl_get_file)},
        {"acl_get_fd", reinterpret_cast<void**>(&_acl_get_fd)},
        {"acl_size", reinterpret_cast<void**>(&_acl_size)},
        {"acl_free", reinterpret_cast<void**>(&_acl_free)},
        {"acl_copy_ext", reinterpret_cast<void**>(&_acl_copy_ext)},
        {"acl_copy_int", reinterpret_cast<void**>(&_acl_copy_int)},
    };
    bool all = true;
    for (const Lookup& lookup : lookups) {
        // Clears an older message, so that the text read after a failed lookup belongs to that
        // lookup.
        dlerror();
        void* address = dlsym(handle, lookup.name);
        if (address == nullptr) {
            errorCode = errno;
            const char* why = dlerror();
            errorText = std::string("ACL support disable. ") + lookup.name + " not found. " + (why != nullptr ? why : "");
            all = false;
            break;
        }
        *lookup.slot = address;
    }
    _acl_handle = handle;
    // The handle is kept even when a function is missing, so the load is not repeated. Whether the
    // library can be used is told by _isAclSupported, not by the handle.
    if (all) {
        _isAclSupported = true;
    } else {
        errorText += " Verify if ACL library has version 1.0.3 or newer, and file system supports ACL.";
    }
}

// The library stays loaded: the function pointers are static, and other helpers may still call
// through them.
LinuxHelper::~LinuxHelper() {}

// The GPFS calls used here take a path and not a descriptor, so where that library is usable the
// file has to be reached by its name.
bool LinuxHelper::canUseHandle() { return !CGpfsHelper::GetGpfsHelper()->IsGpfsAclSupported(); }

// Reads the older layout: an 8-byte header and the access ACL, then another header and the default
// ACL. An access ACL of 44 bytes with an empty default makes 8 + 44 + 8 = 60 bytes. The ACLs
// become records of type 3, with mode 0 and 1, as a newer block would carry them.
int LinuxHelper::convertOld2New(void* buffer, size_t length, long long)
{
    if (!_isAclSupported) return 0;
    errorCode = 0;
    clearRecordSet();
    if (length == 0) return 0;
    if (buffer == nullptr || length < 8) return refuseBlock("the older layout's first header is cut short");
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
    // The length is the second word of a header; the first is not looked at. The caller must know
    // that 8 bytes are there.
    auto lengthAt = [bytes](size_t offset) {
        uint32_t word = 0;
        memcpy(&word, bytes + offset + 4, 4);
        return static_cast<unsigned long long>(ntohl(word));
    };
    unsigned long long first = lengthAt(0);
    // Compared with what is left after the header. The length is at least 8 by now, so the
    // subtraction cannot wrap, whereas a sum with an untested length would need more care.
    if (first > length - 8 || first > INT_MAX) return refuseBlock("the access ACL runs past the block's end");
    Info access;
    if (first != 0) {
        access.type = 3;
        access.mode = 0;
        access.cnt = 1;
        access.size = static_cast<int>(first);
        if (!access.setData(nullptr, access.dataSize())) return refuseBlock("no memory");
        // The buffer is rounded up to 8 while size stays exact: for 44 bytes it holds 48, and the
        // last 4 must be zero, not leftover memory.
        memset(access.data(), 0, access.dataSize());
        memcpy(access.data(), bytes + 8, first);
    }
    unsigned long long second = 8 + first;
    Info fallback;
    // Fewer than 8 bytes after the access ACL cannot hold a header: they are ignored, and the file
    // has no default ACL.
    if (length - second >= 8) {
        unsigned long long secondLength = lengthAt(second);
        if (secondLength > length - second - 8 || secondLength > INT_MAX)
            return refuseBlock("the default ACL runs past the block's end");
        if (secondLength != 0) {
            fallback.type = 3;
            fallback.mode = 1;
            fallback.cnt = 1;
            fallback.size = static_cast<int>(secondLength);
            if (!fallback.setData(nullptr, fallback.dataSize())) return refuseBlock("no memory");
            memset(fallback.data(), 0, fallback.dataSize());
            memcpy(fallback.data(), bytes + second + 8, secondLength);
        }
    }
    // Stored only when both parts have been accepted.
    accessAclInfo = std::move(access);
    defaultAclInfo = std::move(fallback);
    return 0;
}

// Turns the stored external form into a libacl object. A null result means that the record could
// not be converted; any other must be released with acl_free.
void LinuxHelper::Info2acl(Info& record, acl_t* out)
{
    *out = nullptr;
    if (!_isAclSupported || record.data() == nullptr || record.size < 4 || record.bufferSize() < record.size) return;
    // libacl trusts the size word at the head of its external form; it must
    // be the record's own size, or acl_copy_int reads past the record.
    int32_t sizeWord = 0;
    memcpy(&sizeWord, record.data(), 4);
    // Compared in host byte order, since the ACL bytes are kept as libacl wrote them; just the
    // record headers are swapped. The exact size counts here, not the padded buffer: 44 matches,
    // 48 does not.
    if (sizeWord != record.size) return;
    *out = _acl_copy_int(record.data());
}

// Fills in the bytes and the size alone; type, mode and cnt are left to the caller.
void LinuxHelper::acl2Info(Info& record, acl_t acl)
{
    if (!_isAclSupported) return;
    ssize_t bytes = _acl_size(acl);
    if (bytes <= 0 || bytes > INT_MAX || !record.setData(nullptr, static_cast<int>(bytes))) return;
    record.size = static_cast<int>(bytes);
    // A size of 0 makes dataSize 0, so a record whose copy failed is left out of the block instead
    // of going out with undefined bytes.
    if (_acl_copy_ext(record.data(), acl, bytes) < 0) record.size = 0;
}

// ---- GPFS

namespace {

// One helper object serves all threads, so the last error is kept per thread; otherwise one
// thread's failure could be reported for another's file.
thread_local int t_gpfsErrno = 0;
thread_local std::string t_gpfsError;

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

} // namespace

CGpfsHelper* CGpfsHelper::GetGpfsHelper()
{
    // Made once and kept, with its library, for the life of the process.
    static CGpfsHelper* helper = new CGpfsHelper();
    return helper;
}

int CGpfsHelper::getLastErrno() const { return t_gpfsErrno; }

// The pointer holds only until the next setLastError on the same thread, and get and set both
// begin with one.
const char* CGpfsHelper::getLastError() const { return t_gpfsError.c_str(); }

void CGpfsHelper::setLastError(int error, const std::string& text)
{
    t_gpfsErrno = error;
    t_gpfsError = text;
}

// Looks for the library at its usual place, then beside the folder that sGpfsBin names. Where
// neither is found it returns quietly with supported unset, as a machine without GPFS is no error.
// A real failure is recorded for the thread that made the object, and in the log.
CGpfsHelper::CGpfsHelper()
{
    std::string library = "/usr/lpp/mmfs/lib/libgpfs.so";
    if (!FileExists(library)) {
        std::string bin;
        KXPlatformInfo::getString("FileSystemAgent", "sGpfsBin", &bin);
        if (bin.empty()) return;
        std::string given = bin;
        FXString::TrimRight(bin, "/");
        // A relative folder would load whatever library the process's
        // current folder holds; so would "/" or "//", which trim to nothing.
        if (bin.empty() || bin[0] != '/') {
            std::string error = "GPFS ACL support disable. sGpfsBin '" + given + "' is not an absolute path.";
            setLastError(EINVAL, error);
            KXLOG(2, "%s", error.c_str());
            return;
        }
        // The folder above "bin": a trailing component named so, not every
        // trailing "b", "i" and "n".
        if (bin == "bin" || (bin.size() > 3 && bin.compare(bin.size() - 4, 4, "/bin") == 0))
            bin.erase(bin.size() - 3);
        // With "/opt/gpfs/bin/" the slash and then "bin" are cut, and the library is sought in lib
        // under "/opt/gpfs". A folder such as "/opt/sbin" is kept whole, since its last four
        // characters are not "/bin".
        library = bin;
        FXPath::Append(library, "lib/libgpfs.so", 0).IgnoreError(); // never fails
        if (!FileExists(library)) return;
    }
    m_handle = dlopen(library.c_str(), RTLD_LAZY);
    std::string error;
    int number = 0;
    if (m_handle == nullptr) {
        number = errno;
        const char* why = dlerror();
        error = std::string("GPFS ACL support library not found.") + (why != nullptr ? why : "");
        m_handle = kFailedLoad;
    } else {
        dlerror();
        m_putacl = reinterpret_cast<int (*)(const char*, int, void*)>(dlsym(m_handle, "gpfs_putacl"));
        if (m_putacl == nullptr) {
            number = errno;
            const char* why = dlerror();
            error = std::string("GPFC ACL support disable. gpfs_putacl not found") + (why != nullptr ? why : "");
        } else {
            m_getacl = reinterpret_cast<int (*)(const char*, int, void*)>(dlsym(m_handle, "gpfs_getacl"));
            if (m_getacl == nullptr) {
                number = errno;
                const char* why = dlerror();
                error = std::string("GPFS ACL support disable. gpfs_getacl not found. ") + (why != nullptr ? why : "");
            }
        }
    }
    // Both functions are needed: being able to read ACLs without writing them, or the reverse,
    // counts as no support.
    if (m_getacl != nullptr && m_putacl != nullptr) {
        supported = true;
        return;
    }
    error += " Verify if GPFS ACL library present, and file sysem supports ACL.";
    setLastError(number, error);
    KXLOG(2, "%s", error.c_str());
}

// Reads the file's GPFS ACL into a record of type 18. A return of -1 with a last errno of 0 means
// that there is no GPFS ACL to read here; -1 with another errno is a real failure. Callers have to
// look at both.
int CGpfsHelper::get(const char* path, Info& record)
{
    setLastError(0, "");
    if (!supported) return -1;
    uint32_t length = 100;
    // Two attempts: the first with 100 bytes, the second with the size that the library asked for.
    for (int attempt = 0; attempt < 2; ++attempt) {
        char* buffer = static_cast<char*>(calloc(1, length));
        if (buffer == nullptr) {
            setLastError(errno, " Failed to allocate memory for GPFS ACl buffer ");
            return -1;
        }
        uint16_t version = 0;
        unsigned char aclType = 1;
        // The buffer starts with its own length, so that the library knows how much it may write;
        // the version and the ACL type follow at offsets 4 and 6, in host byte order.
        memcpy(buffer, &length, 4);
        memcpy(buffer + 4, &version, 2);
        memcpy(buffer + 6, &aclType, 1);
        if (m_getacl(path, 0, buffer) == 0) {
            record.type = 18;
            record.mode = 0;
            record.cnt = 1;
            // The size is that of the whole buffer, not of the ACL in it. A first attempt that
            // succeeds stores 100 bytes, which take 104 in the block.
            record.size = static_cast<int>(length);
            record.extra = 0;
            bool stored = record.setData(buffer, static_cast<int>(length));
            free(buffer);
            if (!stored) {
                setLastError(ENOMEM, " Failed to allocate memory for GPFS ACl buffer ");
                return -1;
            }
            return 0;
        }
        // Saved at once, since logging and free may change errno.
        int error = errno;
        // Leaves the last error at 0, so that a file outside GPFS is not reported as a failure.
        if (error == EINVAL || error == ENOSYS) {
            KXLOG(7, "File %s, error %d. Either path name does not refer to a GPFS file or GPFA ACL is supported "
                     "under the current file system format", path, error);
            free(buffer);
            return -1;
        }
        if (error != ENOSPC) {
            setLastError(error, "gpfs_getacl failed");
            free(buffer);
            return -1;
        }
        uint32_t needed = 0;
        // After ENOSPC the first word of the buffer holds the size needed. It must be read before
        // the buffer is freed.
        memcpy(&needed, buffer, 4);
        free(buffer);
        KXLOG(7, "gpfs_getacl returned ENOSPC. Bufsize %d, Retry %d", static_cast<int>(needed), attempt);
        // A length the library cannot mean (below its own header, or beyond
        // what a record holds) is no reason to allocate it.
        if (needed < 8 || needed > INT_MAX - 7) break;
        length = needed;
    }
    // Reached when the second attempt was still too small, as when the ACL grew in between, or
    // when the size asked for was refused.
    setLastError(ENOSPC, " gpfs_getacl failed with ENOSPC ");
    return -1;
}

// As with get, -1 with a last errno of 0 means that the library is not usable, and a refused ACL
// leaves its errno behind.
int CGpfsHelper::set(const char* path, void* aclBuffer)
{
    setLastError(0, "");
    if (!supported) return -1;
    if (m_putacl(path, 0, aclBuffer) != 0) {
        int error = errno;
        setLastError(error, " gpfs_putacl failed ");
        KXLOG(3, "gpfs_putacl failed for file %s. Error %d", path, error);
        return -1;
    }
    return 0;
}

// ---- Names with special treatment

bool ShouldSkipThisAttributeOnGluster(const std::string& name)
{
    // Whole names are compared, so other attributes under the same prefixes are not skipped.
    return name == "trusted.glusterfs.cs.block_size" || name == "trusted.glusterfs.cs.num_blocks" ||
           name == "trusted.glusterfs.cs.object_size" || name == "trusted.glusterfs.cs.remote" ||
           name == "security.selinux";
}

// A null name is not filtered, and the null test has to come before strcmp.
bool isXattrFiltered(const char* name) { return name != nullptr && strcmp(name, "user.KxStubFile") == 0; }

} // namespace KxACL
