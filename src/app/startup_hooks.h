// Start-up steps that later subsystems fill in: the configuration upgrade, the sound player,
// plug-ins, extension command files and the server list.
#pragma once

namespace orvane {

class OrvaneCmd;

// Returns a non-zero exit status when the program must end.
int startupUpgrade();
void startupSoundPlayer();
void startupLoadPlugins();
void startupExtensions(OrvaneCmd& app);
void startupServers(OrvaneCmd& app);

}  // namespace orvane
