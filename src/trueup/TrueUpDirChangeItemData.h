// The true-up record of one file or folder: what the backup index held for it
// (the TrueUp DirChange) or what the scan saw (the Comparison DirChange). It
// extends the directory-change record with times, size, stub state and the
// flags the comparison rules read; the values live in
// CTrueUpDirChangeItemDataImpl, this class only declares them. Records travel
// as FVBasePtr and are recognised by a dynamic cast to this class.
//
// A record is filled by the thread that makes it and only read afterwards; it
// carries no lock.
#pragma once

#include "dirchange/DirChangeItemData.h"
#include "foundation/TimeStamp.h"

#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid.hpp>

#include <cstdint>
#include <string>
#include <vector>

class CTrueUpDirChangeItemData : public CDirChangeItemData {
public:
    ~CTrueUpDirChangeItemData() override {}

    // The base tags first, then the true-up tags of a flat line, each by its
    // start without regard to case, the later of two equal tags winning:
    // "<LWT>" and "<CTIME>" (Unix seconds; 0 is clear, a value beyond the
    // range of a time stamp is held at the nearest end, the largest one being
    // the filled stamp), "<SIZE>", "<SCF>" (not 0), "<CI>" (32 bits),
    // "<SDG>" (a GUID text; one that does not read gives the nil GUID and an
    // error line), "<STUB>" and "<ACL>" (a '1' first). Never fails.
    CZuError ParseFields(const std::vector<std::string>& fields) override;

    virtual CTimeStamp GetLastWriteTime() const = 0;
    virtual void SetLastWriteTime(CTimeStamp time) = 0;
    virtual CTimeStamp GetChangeTime() const = 0;
    virtual void SetChangeTime(CTimeStamp time) = 0;
    virtual uint64_t GetSize() const = 0;
    virtual void SetSize(uint64_t size) = 0;
    virtual boost::uuids::uuid GetDataGuid() const = 0;
    virtual void SetDataGuid(boost::uuids::uuid guid) = 0;
    virtual int GetCollectField() const = 0;
    virtual void SetCollectField(int collectField) = 0;
    virtual bool GetIsSubclientFile() const = 0;
    virtual void SetIsSubclientFile(bool subclientFile) = 0;
    virtual bool GetIsStub() const = 0;
    virtual void SetIsStub(bool stub) = 0;
    virtual bool IsACLOnly() const = 0;
    virtual void SetACLOnly(bool aclOnly) = 0;

    // A flat line's seconds as a time stamp: 0 is clear; seconds whose ticks
    // do not fit are held at the nearest end (the largest is the filled
    // stamp, which is what a filled time writes), never wrapped.
    static CTimeStamp TimeFromUnixSeconds(long long seconds);
};
typedef boost::shared_ptr<CTrueUpDirChangeItemData> CTrueUpDirChangeItemDataPtr;
