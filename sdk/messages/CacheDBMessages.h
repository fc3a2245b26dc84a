// The FileScan record of one Caché instance as a backup hands it on: its
// name, installation directory, journal and database directories (each
// "name=directory") and its write-image journal path. Fields are keyed by the
// platform's tag numbers; the type number is of this framework's choosing.
#pragma once

#include "messages/GeneratedMessage.h"

#include <string>
#include <vector>

namespace FileScan {

class CacheDBSingleInstance : public CNMessageBase {
    ZU_GENERATED_MESSAGE(FileScan, CacheDBSingleInstance, 39, 30)
    enum {
        FIELD_INSTANCE_NAME = 1, // text
        FIELD_INSTALL_DIR = 5,   // text
        FIELD_JOURNALS = 9,      // list of texts "name=directory"
        FIELD_DBS = 10,          // list of texts "name=directory"
        FIELD_WIJ_PATH = 11      // text
    };
};

} // namespace FileScan
