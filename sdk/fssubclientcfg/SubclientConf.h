// The application manager's configuration of one subclient, by subclient id:
// here only its backup content (fssubclientcfg/ApplBackupContent.h). It sits
// here rather than in appmanager/ because the content it derives from asks
// appmanager's central-server world.
#pragma once

#include "fssubclientcfg/ApplBackupContent.h"

class SubclientConf : public ApplBackupContent {
public:
    explicit SubclientConf(unsigned long subclientId) : ApplBackupContent(subclientId) {}
};
