// The application manager's configuration of one file-system subclient, by
// subclient id: the subclient itself, its backup content
// (fssubclientcfg/ApplBackupContent.h) and its raw filter lists, answered
// from the central-server world (appmanager/CentralServerWorld.h).
#pragma once

#include "appmanager/Subclient.h"
#include "foundation/KXDate.h"
#include "fssubclientcfg/ApplBackupContent.h"

class SubclientConf : public Subclient, public ApplBackupContent {
public:
    explicit SubclientConf(unsigned long subclientId) : Subclient(subclientId), ApplBackupContent(subclientId) {}
    using Subclient::getSubclientId;

    // The date the filter reads are made for; recorded in the world's
    // requests. From then on the filter lists are those of the world's
    // configuration history as of that date (SCentralServerConfigAsOf).
    virtual void setDate(const KXDate& date);
    // The configuration's text as of its date, which FSSubclientConf::nodirs
    // accepts for the same subclient and date: "<subclient id>@<date>"
    // ("@-" before any date). 0, or 1168 for an unknown subclient.
    virtual int getConfigText(std::string& text, void* context);
    // Appends the raw filter list of a type (2 to 5): 0, the record's failure
    // for the type, or 1168 for an unknown subclient. The flags are accepted
    // and not used by this stand-in.
    virtual int getFilters(unsigned int filterType, BackupContent& content, void* context, bool flag1, bool flag2,
                           bool flag3);
    // The same list, as the content interface asks for it.
    virtual int getRawFilters(int kind, BackupContent& content, void* context, bool flag1, bool flag2, bool flag3);

private:
    bool m_dateSet = false;
    long long m_date = 0;
};
