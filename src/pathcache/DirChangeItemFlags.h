// The state word that change tracking keeps for every folder and file it
// knows: four groups of four bits (previous job, current job, current collect,
// activity, from the lowest bits up).
#pragma once

#include <cstdint>
#include <string>

class BDirChangeItemFlags {
public:
    enum PREVIOUS_JOB_FLAGS : unsigned int {
        PREVIOUSDIRCHANGE = 0x0001, // in the previous job's directory-change file
        PD_FILE = 0x0002,           // there as a file
    };
    enum CURRENT_JOB_FLAGS : unsigned int {
        CURRENTDIRCHANGE = 0x0010, // in the current job's directory change
        CD_FILE = 0x0020,          // there as a file
        CD_ANCESTOR = 0x0040,      // there as an ancestor of another item
        CD_INTERMEDIATE = 0x0080,  // an intermediate folder of the current directory change
    };
    enum CURRENT_COLLECT_FLAGS : unsigned int {
        CURRENTCOLLECT = 0x0100,  // in the current collect
        CC_FILE = 0x0200,         // there as a file
        CC_INTERMEDIATE = 0x0800, // an intermediate folder of the current collect
    };
    enum ACTIVITY_FLAGS : unsigned int {
        COLLECT_WRITTEN = 0x1000,   // its collect line has been written
        DIRCHANGE_WRITTEN = 0x2000, // its directory-change line has been written
    };
    enum MASKS : unsigned int {
        PREVIOUS_JOB_MASK = 0x000F,
        CURRENT_JOB_MASK = 0x00F0,
        CURRENT_COLLECT_MASK = 0x0F00,
        ACTIVITY_MASK = 0xF000,
    };

    // The constructors store their argument unmasked.
    constexpr BDirChangeItemFlags() : m_flags(0) {}
    constexpr BDirChangeItemFlags(PREVIOUS_JOB_FLAGS f) : m_flags(f) {}
    constexpr BDirChangeItemFlags(CURRENT_JOB_FLAGS f) : m_flags(f) {}
    constexpr BDirChangeItemFlags(CURRENT_COLLECT_FLAGS f) : m_flags(f) {}
    constexpr BDirChangeItemFlags(ACTIVITY_FLAGS f) : m_flags(f) {}
    constexpr BDirChangeItemFlags(unsigned int value) : m_flags(value) {}

    constexpr operator unsigned int() const { return m_flags; }

    // A flag argument is masked with its group's mask: bits of other groups
    // are never touched, and IsSet with such bits answers false.
    void Set(PREVIOUS_JOB_FLAGS f, bool on) { SetMasked(f & PREVIOUS_JOB_MASK, on); }
    void Set(CURRENT_JOB_FLAGS f, bool on) { SetMasked(f & CURRENT_JOB_MASK, on); }
    void Set(CURRENT_COLLECT_FLAGS f, bool on) { SetMasked(f & CURRENT_COLLECT_MASK, on); }
    void Set(ACTIVITY_FLAGS f, bool on) { SetMasked(f & ACTIVITY_MASK, on); }

    void Clear(CURRENT_JOB_FLAGS f) { m_flags &= ~(static_cast<unsigned int>(f) & CURRENT_JOB_MASK); }
    void Clear(ACTIVITY_FLAGS f) { m_flags &= ~(static_cast<unsigned int>(f) & ACTIVITY_MASK); }
    // Drops every bit of the mask (an item leaves the previous or current job).
    void Clear(MASKS m) { m_flags &= ~static_cast<unsigned int>(m); }

    constexpr bool IsSet(PREVIOUS_JOB_FLAGS f) const { return AllSet(f, PREVIOUS_JOB_MASK); }
    constexpr bool IsSet(CURRENT_JOB_FLAGS f) const { return AllSet(f, CURRENT_JOB_MASK); }
    constexpr bool IsSet(CURRENT_COLLECT_FLAGS f) const { return AllSet(f, CURRENT_COLLECT_MASK); }
    constexpr bool IsSet(ACTIVITY_FLAGS f) const { return AllSet(f, ACTIVITY_MASK); }
    constexpr bool IsClear(CURRENT_JOB_FLAGS f) const
    {
        return (m_flags & static_cast<unsigned int>(f) & CURRENT_JOB_MASK) == 0;
    }
    constexpr bool IsAnySet(MASKS m) const { return (m_flags & static_cast<unsigned int>(m)) != 0; }

    BDirChangeItemFlags& operator|=(PREVIOUS_JOB_FLAGS f)
    {
        m_flags |= static_cast<unsigned int>(f) & PREVIOUS_JOB_MASK;
        return *this;
    }
    // Only the four groups of the other word are taken (bits up to 0xFFFF).
    BDirChangeItemFlags& operator|=(BDirChangeItemFlags other)
    {
        m_flags |= other.m_flags & 0xFFFFu;
        return *this;
    }
    // Keeps all of this word, takes the four groups of the other.
    constexpr BDirChangeItemFlags operator|(BDirChangeItemFlags other) const
    {
        return BDirChangeItemFlags(m_flags | (other.m_flags & 0xFFFFu));
    }

    // Display text of a word (set flags by name, joined by "|"), for logs
    // and dumps only.
    static std::string AsString(unsigned int value);
    static std::wstring AsWstring(unsigned int value);
    std::string AsString() const { return AsString(m_flags); }

    // Common combinations. Constant-initialised, so the static initialisers of
    // other files may use them.
    static const BDirChangeItemFlags s_eCurrentCollectFolder;
    static const BDirChangeItemFlags s_eCurrentCollectFile;
    static const BDirChangeItemFlags s_eCurrentDirChangeFolder;
    static const BDirChangeItemFlags s_eCurrentDirChangeFile;
    static const BDirChangeItemFlags s_eCurrentCollectAndDirChangeFolder;
    static const BDirChangeItemFlags s_eCurrentCollectAndDirChangeFile;

private:
    void SetMasked(unsigned int bits, bool on)
    {
        m_flags &= ~bits;
        if (on) m_flags |= bits;
    }
    constexpr bool AllSet(unsigned int f, unsigned int mask) const { return (m_flags & f & mask) == f; }

    uint32_t m_flags;
};

constexpr BDirChangeItemFlags::CURRENT_JOB_FLAGS operator|(BDirChangeItemFlags::CURRENT_JOB_FLAGS a,
                                                           BDirChangeItemFlags::CURRENT_JOB_FLAGS b)
{
    return static_cast<BDirChangeItemFlags::CURRENT_JOB_FLAGS>((static_cast<unsigned int>(a) | b) &
                                                               BDirChangeItemFlags::CURRENT_JOB_MASK);
}

constexpr BDirChangeItemFlags::CURRENT_COLLECT_FLAGS operator|(BDirChangeItemFlags::CURRENT_COLLECT_FLAGS a,
                                                               BDirChangeItemFlags::CURRENT_COLLECT_FLAGS b)
{
    return static_cast<BDirChangeItemFlags::CURRENT_COLLECT_FLAGS>((static_cast<unsigned int>(a) | b) &
                                                                   BDirChangeItemFlags::CURRENT_COLLECT_MASK);
}

constexpr BDirChangeItemFlags BDirChangeItemFlags::s_eCurrentCollectFolder = BDirChangeItemFlags::CURRENTCOLLECT;
constexpr BDirChangeItemFlags BDirChangeItemFlags::s_eCurrentCollectFile =
    BDirChangeItemFlags::CURRENTCOLLECT | BDirChangeItemFlags::CC_FILE;
constexpr BDirChangeItemFlags BDirChangeItemFlags::s_eCurrentDirChangeFolder = BDirChangeItemFlags::CURRENTDIRCHANGE;
constexpr BDirChangeItemFlags BDirChangeItemFlags::s_eCurrentDirChangeFile =
    BDirChangeItemFlags::CURRENTDIRCHANGE | BDirChangeItemFlags::CD_FILE;
constexpr BDirChangeItemFlags BDirChangeItemFlags::s_eCurrentCollectAndDirChangeFolder =
    BDirChangeItemFlags::s_eCurrentCollectFolder | BDirChangeItemFlags::s_eCurrentDirChangeFolder;
constexpr BDirChangeItemFlags BDirChangeItemFlags::s_eCurrentCollectAndDirChangeFile =
    BDirChangeItemFlags::s_eCurrentCollectFile | BDirChangeItemFlags::s_eCurrentDirChangeFile;
