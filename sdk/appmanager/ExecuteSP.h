// The platform's client of the central server's stored procedures, answered
// from the central-server world (appmanager/CentralServerWorld.h): a test
// installs a handler per procedure number, and every call is recorded.
#pragma once

#include "appmanager/AdaptersBase.h"

#include <string>

class App_ExecuteSP : public AdaptersBase {
public:
    App_ExecuteSP() {}
    // Sends the request's XML text to the procedure and fills the reply's
    // XML text: 0 for success, the procedure's failure otherwise (1168 for a
    // procedure the server does not have). The context is not used.
    int executeStoredProcedure(unsigned long procedure, const std::string& request, std::string& reply, void* context);
};
