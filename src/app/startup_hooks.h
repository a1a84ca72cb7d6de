// Start-up steps that later subsystems fill in: the configuration upgrade, the sound player,
// plug-ins, extension command files and the server list.
#pragma once

#include <memory>

namespace orvane {

class OrvaneCmd;
class Player;
class ScriptContext;

// Returns a non-zero exit status when the program must end.
int startupUpgrade();
// Makes the program's sound player (delay and timeout 0.1 s, at most 50 waiting entries), whose
// "play" error output goes to the console through msg. Once only.
void startupSoundPlayer();
// The program's sound player; null before startupSoundPlayer.
Player* soundPlayer();
// Gives the plug-ins their Lua context and the program's folder; loads them when `load` is set
// (the program was started without arguments).
void startupLoadPlugins(const std::shared_ptr<ScriptContext>& scripting, bool load);
// Loads the extension command files beside the program into the application's commands. Returns
// a non-zero exit status when one of them fails (the program does not start).
int startupExtensions(OrvaneCmd& app);
void startupServers(OrvaneCmd& app);

}  // namespace orvane
