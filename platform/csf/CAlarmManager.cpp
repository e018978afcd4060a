/*
 * Turns changes of two-state condition variables into rows of the alarm list. The constructor
 * creates the list at ".0" and installs OnCondition as the engine's condition hook, and the
 * destructor removes it. OnCondition checks the new value, asks the functor registry for the
 * message and the source's display name, and writes one row per condition name and instance.
 */
#include "csf/CAlarmManager.h"

#include "csf/CCsfFunctor.h"
#include "csf/CParam.h"
#include "csf/CServerDataEngine.h"

#include <cctype>

namespace CSF {

CAlarmManager::CAlarmManager(CServerDataEngine& engine)
    : m_Log(log4cpp::Category::getInstance("csf.alarm")), m_Engine(engine)
{
    (void)m_Engine.CreateList(ALARM_LIST, ".0", nullptr);
    // The hook captures this, so the destructor must clear it before the object goes away.
    m_Engine.SetConditionHook([this](const std::string& name, const COid& inst, const std::string& oldVal,
                                     const std::string& newVal) { OnCondition(name, inst, oldVal, newVal); });
}

CAlarmManager::~CAlarmManager()
{
    m_Engine.SetConditionHook(nullptr);
}

std::string CAlarmManager::GroupOf(const std::string& name)
{
    size_t end = 0;
    // The scan stops at the first upper-case letter. "hdmiinputConnectionErrCond" stops at index 9
    // and gives "hdmiinput"; a name without capitals comes back whole, and one that starts with a
    // capital gives "".
    while (end < name.size() && !std::isupper(static_cast<unsigned char>(name[end]))) {
        ++end;
    }
    return name.substr(0, end);
}

COid CAlarmManager::AlarmInstance(const std::string& name, const COid& inst)
{
    // The condition name comes before the condition's own instance, so each name and instance pair
    // keys its own row.
    return COid::Format("v", name) + inst;
}

void CAlarmManager::OnCondition(const std::string& name, const COid& inst, const std::string& oldVal,
                                const std::string& newVal)
{
    // Text that is not a number becomes 0 and is rejected with the other values.
    const int64_t state = CParam(newVal).ToInt64(0);
    if (state != 1 && state != 2) {
        m_Log.warn("%s()%d: condition %s%s has no two-state value: \"%s\"", __func__, __LINE__, name.c_str(),
                   inst.c_str(), newVal.c_str());
        return;
    }
    CParam args = CParam::MakeObject();
    args["newVal"] = CParam::FromInt(state);
    args["oldVal"] = CParam::FromInt(CParam(oldVal).ToInt64(0));
    args["label"] = CParam(name);
    args["inst"] = CParam(inst.OidStr());

    std::string message;
    int64_t transition = 0;
    // If no builder answers, the message stays empty and the transition stays 0.
    CRet built = CCsfFunctorFactory::Call("sollwind.logmsg." + name, args, m_Engine);
    if (built.Ok()) {
        message = built.Val()["msg"].ToString("");
        transition = built.Val()["transition"].ToInt64(0);
    }
    const std::string group = GroupOf(name);
    std::string source = group;
    // An empty answer, like no answer, leaves the group name as the source.
    CRet named = CCsfFunctorFactory::Call("sollwind." + group, args, m_Engine);
    if (named.Ok() && !named.Val().ToString("").empty()) {
        source = named.Val().ToString("");
    }

    CParam row = CParam::MakeObject();
    row["alarmCondition"] = CParam(name);
    row["alarmInstance"] = CParam(inst.OidStr());
    row["alarmSource"] = CParam(source);
    row["alarmMessage"] = CParam(message);
    row["alarmTransition"] = CParam::FromInt(transition);
    // The variable's raised value 2 becomes STATE_RAISED (3), and its clear value 1 becomes
    // STATE_CLEAR (1).
    row["alarmState"] = CParam::FromUInt(state == 2 ? STATE_RAISED : STATE_CLEAR);
    (void)m_Engine.InsertRow(ALARM_LIST, ".0", AlarmInstance(name, inst), row);
    if (state == 2) {
        m_Log.warn("%s()%d: alarm raised by %s%s: %s", __func__, __LINE__, source.c_str(), inst.c_str(),
                   message.c_str());
    } else {
        m_Log.info("%s()%d: alarm cleared by %s%s: %s", __func__, __LINE__, source.c_str(), inst.c_str(),
                   message.c_str());
    }
}

} // namespace CSF
