// The application manager's application id of a subclient, made from its
// text form. In this stand-in the text is the subclient id in decimal digits
// (nothing else, not 0), optionally after a deployment number and ":" ("2:57"),
// and every answer comes from the central-server world
// (appmanager/CentralServerWorld.h), as the real class asks the server.
#pragma once

#include "appmanager/KXClient.h"
#include "appmanager/Subclient.h"

#include <memory>
#include <string>

// The platform's application type (13: a NAS file-system subclient).
typedef unsigned long KXAppType;

// An application id's numbers. The last five are what a backup-set content
// request names.
struct AppIdInfo {
    unsigned long long plexonId = 0;
    unsigned long long reserved1 = 0;
    unsigned long long reserved2 = 0;
    unsigned long long clientId = 0;
    unsigned long long appType = 0;
    unsigned long long instanceId = 0;
    unsigned long long backupsetId = 0;
    unsigned long long subclientId = 0;
};

class ApplicationId {
public:
    // The file-system configuration (SubclientConf) lives in the layer above
    // this one, which registers how to make it when the library loads.
    typedef Subclient* (*FileSystemSubclientMaker)(unsigned long subclientId);
    static void SetFileSystemSubclientMaker(FileSystemSubclientMaker maker);

    // A null text is taken as the empty text.
    explicit ApplicationId(const char* idString);
    ApplicationId(const ApplicationId&) = delete;
    ApplicationId& operator=(const ApplicationId&) = delete;

    // 0 when the id is valid and the server knows it; 87 for text that is no
    // subclient id, 1168 for an id the server does not know.
    int getApplicationId(void* context);
    // 0 with the application type, or the server's failure (type unchanged);
    // 1168 for an id that getApplicationId refuses.
    int getAppType(unsigned long& appType, void* context);
    // The subclient, owned by this object; null when the id is refused or
    // the server cannot give the subclient's configuration. A file-system
    // subclient's object is a SubclientConf.
    Subclient* getSubclient(void* context);
    // The client record of the subclient's client (KXClient by the record's
    // client id), owned by this object; null when the id is refused or the
    // world marks the client unreadable.
    KXClient* getClient(void* context);
    // The numbers of the id as the world's record gives them (only the
    // subclient id for an id the world does not know).
    AppIdInfo getAppIdInfo() const;

    unsigned long getSubclientId() const { return m_subclientId; }

private:
    std::string m_text;
    unsigned long m_subclientId; // 0 when the text is no subclient id
    std::unique_ptr<Subclient> m_subclient;
    std::unique_ptr<KXClient> m_client;
};
