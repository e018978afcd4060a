#pragma once
// The unit's image updater: CImageUpdate on the running system's version file, with the
// install step that publishes the stage and the completion code around one installation.
// Built once by the server on the parameter server's data engine; UpdateUnit runs on the
// updater's thread.
#include "services/CImageUpdate.h"

class SollwindUpdate : public CImageUpdate {
public:
    explicit SollwindUpdate(CSF::CServerDataEngine& engine);
    ~SollwindUpdate() override;

    // Publishes stage 0 and code 0, installs, then publishes the code and stage 3; returns the code.
    CompletionCode_e UpdateUnit() override;

private:
    log4cpp::Category& m_Log;
};
