// The entry record of a file: the base fields plus an optional size and an
// optional checksum, each with its own validity flag so that a size of 0 and
// an empty checksum can still be written.
#pragma once

#include "collect/CollectFileEntry.h"

#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>

class CCollectFileFileEntry : public CCollectFileEntry {
public:
    // No size; the path is stored unchanged. The texts are taken by value
    // (one entry is made for every scanned file: a temporary moves in).
    CCollectFileFileEntry(std::string fullPath, const FXCodeLocation& location, std::string reason, bool notCounted);
    // Counted, with a valid size; a trailing "/" is removed from the path.
    CCollectFileFileEntry(std::string fullPath, const FXCodeLocation& location, std::string reason, uint64_t size);
    // Any other integer size (a literal, an off_t) takes the size form, not
    // the not-counted one.
    template <typename T, typename = typename std::enable_if<std::is_integral<T>::value && !std::is_same<T, bool>::value>::type>
    CCollectFileFileEntry(std::string fullPath, const FXCodeLocation& location, std::string reason, T size)
        : CCollectFileFileEntry(std::move(fullPath), location, std::move(reason), static_cast<uint64_t>(size))
    {
    }
    CCollectFileFileEntry(const CCollectFileFileEntry&) = default;
    CCollectFileFileEntry& operator=(const CCollectFileFileEntry&) = default;
    ~CCollectFileFileEntry() override;

    uint64_t GetSize() const { return m_size; }
    bool IsSizeValid() const { return m_sizeValid; }

    const std::string& GetCheckSum() const { return m_checkSum; }
    bool IsCheckSumValid() const { return m_checkSumValid; }
    // Stores the checksum text and marks it valid (or not).
    void SetCheckSum(const std::string& checkSum, bool valid = true)
    {
        m_checkSum = checkSum;
        m_checkSumValid = valid;
    }

private:
    uint64_t m_size;
    bool m_sizeValid;
    std::string m_checkSum;
    bool m_checkSumValid;
};
