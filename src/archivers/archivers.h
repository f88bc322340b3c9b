#pragma once
// The main routines of the archiver stand-ins (see applet.h for the
// contract). The command lines each one accepts are its forms in the
// applet table (applet_table.cc); each routine checks its words there.

#include <string>

#include "archivers/applet.h"

namespace dwv::cmd {

// Extraction of named members into the current directory.
int PkunpakMain(const Args& args);
int ArjMain(const Args& args);  // and arj's comment forms, below
int LhaMain(const Args& args);
int PakMain(const Args& args);
int PkunzipMain(const Args& args);
int ZooMain(const Args& args);
// The same for today's types, over libarchive alone (no host archiver).
int SevenZipMain(const Args& args);
int UnrarMain(const Args& args);
int TarMain(const Args& args);

// Archive comments.
int PkzipMain(const Args& args);  // the comment on standard input
// arj's comment forms, handed over by ArjMain: `commentFile` is the value
// of its -z word (NUL, in any case, removes the comment).
int ArjCommentMain(const std::string& commentFile, const std::string& archive);

}  // namespace dwv::cmd
