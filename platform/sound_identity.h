// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// How the program introduces itself to the sound server, so that mixers (pavucontrol, the desktop's
// sound settings) show its recording stream by name and icon: application.name, its icon name
// and media.role on the PulseAudio client, which the server copies to the client's streams
// (PulseAudio and PipeWire's pipewire-pulse alike).
//
// Qt's sound layer names its client "QtPulseAudio:<pid>" and offers no way to set properties, so
// they go through libpulse's environment variables PULSE_PROP_OVERRIDE_<key>, read when Qt
// connects. A property the user set in the environment (PULSE_PROP, PULSE_PROP_<key>,
// PULSE_PROP_OVERRIDE…) is left as the user set it.

namespace platform {

inline constexpr const char* SoundAppName = "Aurelix";
// The icon of the desktop entry (its Icon= key, read when the build is configured), so that the
// mixer shows the same icon as the menu.
extern const char* const SoundIconName;
// "production": a program that records sound to work on it. The server then applies no policy of
// the communication roles ("phone": echo cancelling, ducking of other streams) that would change
// what is measured, and PipeWire's stream-restore keeps its own settings for this role.
inline constexpr const char* SoundRole = "production";

// Sets the variables; call before anything in the process connects to the sound server, while no
// other thread reads the environment.
void announceToSoundServer();

} // namespace platform
