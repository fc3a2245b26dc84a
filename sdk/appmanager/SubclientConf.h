// The application manager's configuration of one subclient, by subclient id:
// here only its backup content (fssubclientcfg/ApplBackupContent.h).
#pragma once

#include "fssubclientcfg/ApplBackupContent.h"

class SubclientConf : public ApplBackupContent {
public:
    explicit SubclientConf(unsigned long subclientId) : ApplBackupContent(subclientId) {}
};
