// libquillon: the integration server as an in-process server with one class,
// StInterface, registered as "QUILLON.STINTERFACE". Its objects are created
// on and called from the host's main thread.
#include "contracts/st_interface.h"
#include "platform/automation/server_module.h"
#include "server/st_interface.h"

namespace {

const fewn::automation::ServerClass kClasses[] = {
    {fewn::contracts::st_interface::kClassId, fewn::contracts::st_interface::kProgId,
     fewn::automation::Threading::Main, [] { return fewn::server::MakeStInterface(); }},
};

}  // namespace

FEWN_INPROC_SERVER(kClasses)
