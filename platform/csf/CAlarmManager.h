#pragma once
// The alarm model. Condition variables (names ending in "Cond") are two-state: 1 clear,
// 2 raised. When one changes, the manager asks the functor registry for the text
// ("sollwind.logmsg." + condition name) and for the display name of the component
// ("sollwind." + its lower-case group), and publishes the alarm as a row of "Alarm" at the
// instance Format("v", condition name) + condition instance:
//   alarmState       3 while raised, 1 once cleared
//   alarmCondition   the condition variable's name
//   alarmInstance    the condition's instance
//   alarmSource      the display name (the group when no functor answers)
//   alarmMessage     the text (empty when no builder answers)
//   alarmTransition  the builder's transition code (2 cleared, 3 raised; 0 without builder)
#include "csf/COid.h"

#include <log4cpp/Category.hh>

#include <string>

namespace CSF {

class CServerDataEngine;

class CAlarmManager {
public:
    static constexpr const char* ALARM_LIST = "Alarm";
    static constexpr uint32_t STATE_CLEAR = 1;
    static constexpr uint32_t STATE_RAISED = 3;

    // Installs itself as the engine's condition hook; the destructor removes it.
    explicit CAlarmManager(CServerDataEngine& engine);
    ~CAlarmManager();
    CAlarmManager(const CAlarmManager&) = delete;
    CAlarmManager& operator=(const CAlarmManager&) = delete;

    // A condition variable changed (also callable directly).
    void OnCondition(const std::string& name, const COid& inst, const std::string& oldVal, const std::string& newVal);

    // "hdmiinputConnectionErrCond" -> "hdmiinput": parameter names are the lower-case group
    // followed by an upper-case field.
    static std::string GroupOf(const std::string& name);
    // The row of the alarm of a condition.
    static COid AlarmInstance(const std::string& name, const COid& inst);

private:
    log4cpp::Category& m_Log;
    CServerDataEngine& m_Engine;
};

} // namespace CSF
