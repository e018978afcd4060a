#include "video/NdiInput.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"

#include <log4cpp/Category.hh>

NdiInput::NdiInput(CSF::CCsfServer& server, const CSF::COid& inst, XP::CSchedule& schedule)
    : m_Engine(server.GetDataEngine()),
      m_Schedule(schedule),
      m_Inst(inst),
      m_Log(log4cpp::Category::getInstance("sw.NdiInput" + inst.OidStr()))
{
    (void)m_Schedule;
    (void)m_Engine.CreateList(LIST, m_Inst, this);
    // The engine enters and removes the rows itself (saved with the list, undone with a refused
    // transaction): a record handler would have to do that instead, so none is registered.
    (void)m_Engine.RegRowCreateHandler(LIST, m_Inst, this);
    (void)m_Engine.RegRowDestroyHandler(LIST, m_Inst, this);
    (void)m_Engine.RegOpDependencyValidator(m_Validator);
}

NdiInput::~NdiInput()
{
    // The validator dies with this object: the engine must not ask it again.
    (void)m_Engine.UnregOpDependencyValidator(&m_Validator);
}

void NdiInput::HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string&,
                           const CSF::CParam&)
{
}

CSF::CRet NdiInput::ExecuteRowDestroy(CSF::COpS&, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    return CSF::CRet();
}

CSF::CRet NdiInput::ExecuteRowCreate(CSF::CRowS&, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    return CSF::CRet();
}
