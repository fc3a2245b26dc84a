/*
 * Builds a mutex name from the focus alone, whatever the subclient; a null focus gives
 * syncrestore__.
 */
#include "replication/SyncMisc.h"

#include "config/PlatformAccessors.h"
#include "foundation/FXString.h"

std::string SXSyncMisc::syncSubClientMutexName(int subclient)
{
    (void)subclient;
    const char* focus = KXPI_Focus::getFocus();
    return FXString::Format("syncrestore_%s_", focus != nullptr ? focus : "");
}
