#include "services/SollwindUpdate.h"

#include <log4cpp/Category.hh>

SollwindUpdate::SollwindUpdate(CSF::CServerDataEngine& engine)
    : CImageUpdate(engine, VERSION_FILE), m_Log(log4cpp::Category::getInstance("SollwindUpdate"))
{
}

SollwindUpdate::~SollwindUpdate()
{
    // The update thread calls UpdateUnit: it must end while this part of the object exists.
    StopThreads();
}

CImageUpdate::CompletionCode_e SollwindUpdate::UpdateUnit()
{
    m_Log.debug("%s()", "UpdateUnit");
    Publish("updateStage", std::to_string(UPDATE_STAGE_BEGIN));
    Publish("updateCompletionCode", std::to_string(COMPLETION_BEGUN));
    const CompletionCode_e code = PerformUpdate();
    Publish("updateCompletionCode", std::to_string(code));
    Publish("updateStage", std::to_string(UPDATE_STAGE_ENDED));
    return code;
}
