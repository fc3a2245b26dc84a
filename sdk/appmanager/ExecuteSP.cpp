/*
 * Passes the procedure number, request and reply straight to the central-server world and returns
 * its result unchanged.
 */
#include "appmanager/ExecuteSP.h"

#include "appmanager/CentralServerWorld.h"

int App_ExecuteSP::executeStoredProcedure(unsigned long procedure, const std::string& request, std::string& reply,
                                          void* context)
{
    (void)context;
    return CCentralServerWorld::Get().AnswerStoredProcedure(procedure, request, reply);
}
