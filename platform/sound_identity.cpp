// SPDX-License-Identifier: GPL-3.0-or-later
#include "sound_identity.h"

#include <QByteArray>
#include <QtGlobal>

#include <utility>

namespace platform {

// Fills in the client properties that the environment leaves open: announceToSoundServer walks a
// table of keys and values and exports a pair only when userSets finds no setting for that key.
const char* const SoundIconName = AURELIX_ICON_NAME;

namespace {

// Whether the user's environment already says something about this property.
bool userSets(const QByteArray& key)
{
    if (qEnvironmentVariableIsSet("PULSE_PROP_" + key) || qEnvironmentVariableIsSet("PULSE_PROP_OVERRIDE_" + key))
        return true;
    for (const char* list : {"PULSE_PROP", "PULSE_PROP_OVERRIDE"}) // "key=value key='value' …"
        if (qgetenv(list).contains(key + '='))
            return true;
    return false;
}

} // namespace

void announceToSoundServer()
{
    const std::pair<QByteArray, QByteArray> properties[] = {
        {"application.name", SoundAppName},
        {"application.icon_name", SoundIconName},
        {"media.role", SoundRole},
    };
    // A second call changes nothing, since the variables written by the first then count as set.
    for (const auto& [key, value] : properties)
        if (!userSets(key))
            qputenv("PULSE_PROP_OVERRIDE_" + key, value);
}

} // namespace platform
