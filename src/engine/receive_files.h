#pragma once
// Receive files: the body of a reply spooled to disk while it arrives ("htt<hex>.tmp").
//
// They live in the receive folder: the "Temp" subfolder of the data folder, made owner-only
// (0700), unless the user chose a temporary folder of their own in the options (then that one).
// Never the system's shared temporary folder, where other local users could list them.
// Each file is made new (an existing name or a link there is never opened), owner-only
// (0600), and deleted when its record is done with it; the body's size is bounded by the
// client's body cap. Files a killed run left behind are deleted when the next program takes
// the data folder (SweepReceiveFiles), the user's own folder is swept by age only, since other
// programs may share it (CleanStaleTempFiles).
#include <cstdint>
#include <string>
#include <string_view>

namespace tw {

// The receive folder in the program's spelling, with a trailing "\" ("" when neither a data
// folder nor a temporary folder is known).
std::string ReceiveFolder();
// True when the receive folder is the data folder's own (not a folder the user chose).
bool ReceiveFolderIsPrivate();
// Makes a new receive file and opens it for reading and writing; its name, "" on failure
// (Handle -1).
std::string CreateReceiveFile(int& Handle);
// The same, numbering the opening among the files whose descriptors reach the download store
// (Opened, 0 on failure): the store flushes the file through that descriptor.
std::string CreateReceiveFile(int& Handle, std::uint64_t& Opened);
// True for a receive file name: "htt*.tmp" directly inside the receive folder. Names read back
// from a queue file are outside input: anything else is never deleted as a receive file.
bool IsReceiveFile(std::string_view Name);
// Deletes every receive file in the data folder's own receive folder, whatever its age: called
// by the program that holds the data folder's lock, before any transfer starts. Answers the
// count deleted. Does nothing when the receive folder is one the user chose.
int SweepReceiveFiles();

}  // namespace tw
