/*
 * Answers the management client's lookups from one process-wide store, and holds the password
 * encoding. KXMMSnapAPI keeps no entries: a failed entry lookup copies the store's configured
 * error into the client, where getErrCodeAndString reads it. The configuration getters report a
 * missing value by their result alone and leave that error as it was. Each store method that
 * touches the data takes the lock itself and copies results out, so no reference to guarded data
 * leaves it.
 */
#include "snapmgmt/KXMMSnapAPI.h"

#include "snapmgmt/KXPassword.h"
#include "snapmgmt/SnapManagementWorld.h"

#include <cstdio>
#include <cstring>
#include <tuple>

KXMMSnapAPI::KXMMSnapAPI(int flavour) : KXMMbase(flavour)
{
    CSnapManagementWorld::Get().RecordFlavour(flavour);
}

bool KXMMSnapAPI::getControlHostInfoByArrayId(const std::string& arrayName, SMControlHostInfo& entry)
{
    if (CSnapManagementWorld::Get().FindByArrayId(arrayName, entry)) return true;
    // A later successful lookup does not clear this error, so it is meaningful only right after a
    // false result.
    std::tie(m_lastCode, m_lastText) = CSnapManagementWorld::Get().LookupError();
    return false;
}

bool KXMMSnapAPI::getControlHostInfo(int type, SMControlHostInfo& entry)
{
    const int kClusterOfVserver = 0x10000;
    // The entry is both input and output: its control-host id names the vserver, and on success
    // the whole entry, id included, is overwritten with the cluster's. Any other type fails
    // without a search.
    if (type == kClusterOfVserver && CSnapManagementWorld::Get().FindCluster(entry.getControlHostId(), entry)) return true;
    std::tie(m_lastCode, m_lastText) = CSnapManagementWorld::Get().LookupError();
    return false;
}

void KXMMSnapAPI::getErrCodeAndString(int& code, std::string& text) const
{
    code = m_lastCode;
    text = m_lastText;
}

int KXMMSnapAPI::getArrayConfigValueInt(int controlHostId, const std::string& name, int& value)
{
    return CSnapManagementWorld::Get().ConfigInt(controlHostId, name, value) ? 1 : 0;
}

int KXMMSnapAPI::getArrayConfigValueStr(int controlHostId, const std::string& name, std::string& value)
{
    return CSnapManagementWorld::Get().ConfigStr(controlHostId, name, value) ? 1 : 0;
}

namespace {
const unsigned char kMask = 0xA5;
const char kPrefix[] = "enc:";

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}
} // namespace

int KXPassword::decrypt(const char* encrypted, char* buffer, unsigned long* size)
{
    // sizeof counts the array's terminating zero, so one is taken off: 5 - 1 = 4 characters to
    // compare and skip.
    const size_t prefix = sizeof(kPrefix) - 1;
    if (encrypted == nullptr || buffer == nullptr || size == nullptr || strncmp(encrypted, kPrefix, prefix) != 0 ||
        strlen(encrypted + prefix) % 2 != 0) {
        m_lastError = 13;
        return 0;
    }
    const char* hex = encrypted + prefix;
    const size_t length = strlen(hex) / 2;
    // Room for the terminating zero is needed too: "enc:" with six digits gives length 3 and needs
    // 4 bytes. *size keeps its old value on failure.
    if (length + 1 > *size) {
        m_lastError = 122;
        return 0;
    }
    for (size_t i = 0; i < length; ++i) {
        const int high = HexDigit(hex[2 * i]), low = HexDigit(hex[2 * i + 1]);
        // A bad digit can turn up after earlier bytes were written, so the buffer may then hold
        // part of the text with no terminating zero.
        if (high < 0 || low < 0) {
            m_lastError = 13;
            return 0;
        }
        // The digits "E4" give 14 * 16 + 4 = 0xE4, and 0xE4 ^ 0xA5 = 0x41, the letter A. XOR with
        // the same mask undoes what encrypt did.
        buffer[i] = static_cast<char>(static_cast<unsigned char>(high * 16 + low) ^ kMask);
    }
    buffer[length] = '\0';
    *size = length;
    m_lastError = 0;
    return 1;
}

std::string KXPassword::encrypt(const std::string& password)
{
    std::string text = kPrefix;
    char pair[3];
    // Taking each byte as unsigned keeps values above 0x7F from being sign-extended, which would
    // print more than two digits.
    for (unsigned char c : password) {
        snprintf(pair, sizeof(pair), "%02X", static_cast<unsigned>(c ^ kMask));
        text += pair;
    }
    return text;
}

CSnapManagementWorld& CSnapManagementWorld::Get()
{
    // Built on first use; the language makes this initialisation thread-safe, so it needs no lock.
    static CSnapManagementWorld world;
    return world;
}

void CSnapManagementWorld::Reset()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.clear();
    m_clusters.clear();
    m_ints.clear();
    m_strings.clear();
    // These repeat the member initialisers in the class; change both together, or a reset world
    // differs from a new one.
    m_errorCode = 2;
    m_errorText = "Entry not found";
    m_flavours.clear();
}

void CSnapManagementWorld::DefineEntry(const SMControlHostInfo& entry)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries[entry.getControlHostId()] = entry;
}

void CSnapManagementWorld::DefineCluster(int vserverControlHostId, int clusterControlHostId)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_clusters[vserverControlHostId] = clusterControlHostId;
}

void CSnapManagementWorld::DefineConfigInt(int controlHostId, const std::string& name, int value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Integers and texts live in separate maps, so one name can hold a value of each kind for the
    // same host, and neither getter sees the other's.
    m_ints[std::make_pair(controlHostId, name)] = value;
}

void CSnapManagementWorld::DefineConfigStr(int controlHostId, const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_strings[std::make_pair(controlHostId, name)] = value;
}

void CSnapManagementWorld::SetLookupError(int code, const std::string& text)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_errorCode = code;
    m_errorText = text;
}

std::vector<int> CSnapManagementWorld::Flavours() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_flavours;
}

void CSnapManagementWorld::RecordFlavour(int flavour)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_flavours.push_back(flavour);
}

bool CSnapManagementWorld::FindByArrayId(const std::string& arrayId, SMControlHostInfo& entry) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The map is keyed by control-host id, so an array id needs a scan. If several entries share
    // it, the one with the lowest control-host id is returned.
    for (const auto& e : m_entries) {
        if (e.second.getSMArrayId() == arrayId) {
            entry = e.second;
            return true;
        }
    }
    return false;
}

bool CSnapManagementWorld::FindCluster(int controlHostId, SMControlHostInfo& entry) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto cluster = m_clusters.find(controlHostId);
    if (cluster == m_clusters.end()) return false;
    // DefineCluster does not check that the cluster's entry exists, so this second step can fail
    // as well; the caller's entry is then untouched.
    auto found = m_entries.find(cluster->second);
    if (found == m_entries.end()) return false;
    entry = found->second;
    return true;
}

bool CSnapManagementWorld::ConfigInt(int controlHostId, const std::string& name, int& value) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_ints.find(std::make_pair(controlHostId, name));
    if (found == m_ints.end()) return false;
    value = found->second;
    return true;
}

bool CSnapManagementWorld::ConfigStr(int controlHostId, const std::string& name, std::string& value) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto found = m_strings.find(std::make_pair(controlHostId, name));
    if (found == m_strings.end()) return false;
    value = found->second;
    return true;
}

std::pair<int, std::string> CSnapManagementWorld::LookupError() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Code and text are copied under one lock, so they belong to the same SetLookupError call.
    return std::make_pair(m_errorCode, m_errorText);
}
