#include "video/NdiOutput.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"

#include <log4cpp/Category.hh>

NdiOutput::NdiOutput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Inst(inst),
      m_Log(log4cpp::Category::getInstance("sw.NdiOutput" + inst.OidStr()))
{
    (void)m_Schedule;
    (void)m_Engine.CreateList(LIST, m_Inst, this);
    // The engine enters and removes the rows itself (saved with the list, undone with a refused
    // transaction): a record handler would have to do that instead, so none is registered.
    (void)m_Engine.RegRowCreateHandler(LIST, m_Inst, this);
    (void)m_Engine.RegRowDestroyHandler(LIST, m_Inst, this);
    (void)m_Engine.RegOpDependencyValidator(m_Validator);
}

NdiOutput::~NdiOutput()
{
    // The validator dies with this object: the engine must not ask it again.
    (void)m_Engine.UnregOpDependencyValidator(&m_Validator);
}

void NdiOutput::HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string&,
                            const CSF::CParam&)
{
}

CSF::CRet NdiOutput::ExecuteRowDestroy(CSF::COpS&, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    return CSF::CRet();
}

CSF::CRet NdiOutput::ExecuteRowCreate(CSF::CRowS&, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    return CSF::CRet();
}
