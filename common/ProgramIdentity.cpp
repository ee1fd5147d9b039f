#include "common/ProgramIdentity.h"

#include <atomic>

const ProgramIdentity kServerIdentity = {
    u"Kestrum",
    u"Global\\VELMORAWEBSRVLOG",
    u"Global\\VelmoraDesktopOnDemandMutex",
    50,
    u"Kestrum -  %s - %s - %s . Message from process %d, thread %d. File %s. Function %s. Line %i.\n",
    {u"Software\\Brannoch\\Velmora4", u""},
    false,
};

const ProgramIdentity kConnectorIdentity = {
    u"Grisholt",
    u"Global\\VELMORALOGSVC",
    u"Global\\VelmoraOnDemandMutex",
    144,
    u"Grisholt %s - %s - %s. Message from process %d, thread %d. File %s. Function %s. Line %i.\n",
    {u"Software\\Brannoch\\VelmoraConnector4", u"Software\\Brannoch\\Velmora4"},
    true,
};

static std::atomic<const ProgramIdentity*> g_identity{&kServerIdentity};

const ProgramIdentity& CurrentProgram() { return *g_identity.load(std::memory_order_acquire); }

void SetProgramIdentity(const ProgramIdentity& identity) { g_identity.store(&identity, std::memory_order_release); }
