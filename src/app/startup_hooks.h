// Start-up steps that later subsystems fill in: the configuration upgrade, the sound player,
// plug-ins, extension command files and the server list.
#pragma once

namespace orvane {

class OrvaneCmd;
class Player;

// Returns a non-zero exit status when the program must end.
int startupUpgrade();
// Makes the program's sound player (delay and timeout 0.1 s, at most 50 waiting entries), whose
// "play" error output goes to the console through msg. Once only.
void startupSoundPlayer();
// The program's sound player; null before startupSoundPlayer.
Player* soundPlayer();
void startupLoadPlugins();
void startupExtensions(OrvaneCmd& app);
void startupServers(OrvaneCmd& app);

}  // namespace orvane
