// Naming rules of file transfers. The transfers themselves are TeamtalkServer::getFile and
// TeamtalkServer::sendFile (file_transfer.cpp): a transfer is registered on the main connection
// with a numbered command, then a raw duplicate of the connection carries a short line dialogue
// and the file's bytes in chunks of kTransferChunk, so no file is ever held whole in memory.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace orvane {

// Bytes moved at a time, in both directions.
inline constexpr std::size_t kTransferChunk = 32768;

// A download is written under its local name plus this ending and renamed once it is complete,
// so an interrupted one never looks like the whole file.
inline constexpr std::string_view kPartialSuffix = ".part";

// The name a remote file gets here when nothing usable is left of it.
inline constexpr std::string_view kFallbackLocalName = "download";

// Stem and extension of a file name, split at its last dot; the extension keeps the dot. Dots at
// the very start do not begin an extension (".profile" has none, "a.b.txt" gives "a.b", ".txt").
std::pair<std::string, std::string> splitExtension(const std::string& name);

// `wanted` when it is not taken, else the first free stem + "_" + n + extension for n = 1, 2, ...
std::string freeName(const std::string& wanted, const std::function<bool(const std::string&)>& taken);

// A name chosen by a server (or by whoever uploaded to it) made into a plain base name for the local
// folder: control characters go, only the last part after any "/" or "\" stays ("." and ".." parts
// are passed over), and leading dots that would hide the file are dropped. kFallbackLocalName when
// nothing is left.
std::string safeLocalName(std::string_view remoteName);

}  // namespace orvane
